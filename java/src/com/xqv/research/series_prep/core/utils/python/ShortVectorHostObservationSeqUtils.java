package com.xqv.research.series_prep.core.utils.python;

import java.nio.ShortBuffer;
import java.nio.LongBuffer;

/** Vector short values read in place: buffer index i holds elements i * n to i * n + n - 1. */
public final class ShortVectorHostObservationSeqUtils extends HostObservationSeqUtils<short[]> {
    private final ShortBuffer values;
    private final int vectorLength;

    public ShortVectorHostObservationSeqUtils(LongBuffer ticks, ShortBuffer values, int vectorLength) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        this.values = values;
        this.vectorLength = vectorLength;
    }

    /** Values with no element per observation. */
    public ShortVectorHostObservationSeqUtils(LongBuffer ticks, ShortBuffer values) {
        this(ticks, values, 0);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public short[] valueAt(int index) {
        short[] value = new short[vectorLength];
        values.get(index * vectorLength, value);
        return value;
    }
}
