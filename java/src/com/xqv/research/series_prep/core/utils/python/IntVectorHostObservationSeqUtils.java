package com.xqv.research.series_prep.core.utils.python;

import java.nio.IntBuffer;
import java.nio.LongBuffer;

/** Vector int values read in place: buffer index i holds elements i * n to i * n + n - 1. */
public final class IntVectorHostObservationSeqUtils extends HostObservationSeqUtils<int[]> {
    private final IntBuffer values;
    private final int vectorLength;

    public IntVectorHostObservationSeqUtils(LongBuffer ticks, IntBuffer values, int vectorLength) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        this.values = values;
        this.vectorLength = vectorLength;
    }

    /** Values with no element per observation. */
    public IntVectorHostObservationSeqUtils(LongBuffer ticks, IntBuffer values) {
        this(ticks, values, 0);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public int[] valueAt(int index) {
        int[] value = new int[vectorLength];
        values.get(index * vectorLength, value);
        return value;
    }
}
