package com.xqv.research.series_prep.core.utils.python;

import java.nio.LongBuffer;

/** Vector long values read in place: buffer index i holds elements i * n to i * n + n - 1. */
public final class LongVectorHostObservationSeqUtils extends HostObservationSeqUtils<long[]> {
    private final LongBuffer values;
    private final int vectorLength;

    public LongVectorHostObservationSeqUtils(LongBuffer ticks, LongBuffer values, int vectorLength) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        this.values = values;
        this.vectorLength = vectorLength;
    }

    /** Values with no element per observation. */
    public LongVectorHostObservationSeqUtils(LongBuffer ticks, LongBuffer values) {
        this(ticks, values, 0);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public long[] valueAt(int index) {
        long[] value = new long[vectorLength];
        values.get(index * vectorLength, value);
        return value;
    }
}
