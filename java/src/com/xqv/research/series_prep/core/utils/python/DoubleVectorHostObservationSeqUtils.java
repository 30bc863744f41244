package com.xqv.research.series_prep.core.utils.python;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;

/** Vector double values read in place: buffer index i holds elements i * n to i * n + n - 1. */
public final class DoubleVectorHostObservationSeqUtils extends HostObservationSeqUtils<double[]> {
    private final DoubleBuffer values;
    private final int vectorLength;

    public DoubleVectorHostObservationSeqUtils(LongBuffer ticks, DoubleBuffer values, int vectorLength) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        this.values = values;
        this.vectorLength = vectorLength;
    }

    /** Values with no element per observation. */
    public DoubleVectorHostObservationSeqUtils(LongBuffer ticks, DoubleBuffer values) {
        this(ticks, values, 0);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public double[] valueAt(int index) {
        double[] value = new double[vectorLength];
        values.get(index * vectorLength, value);
        return value;
    }
}
