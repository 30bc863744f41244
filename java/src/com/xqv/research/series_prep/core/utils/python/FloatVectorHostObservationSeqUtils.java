package com.xqv.research.series_prep.core.utils.python;

import java.nio.FloatBuffer;
import java.nio.LongBuffer;

/** Vector float values read in place: buffer index i holds elements i * n to i * n + n - 1. */
public final class FloatVectorHostObservationSeqUtils extends HostObservationSeqUtils<float[]> {
    private final FloatBuffer values;
    private final int vectorLength;

    public FloatVectorHostObservationSeqUtils(LongBuffer ticks, FloatBuffer values, int vectorLength) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        this.values = values;
        this.vectorLength = vectorLength;
    }

    /** Values with no element per observation. */
    public FloatVectorHostObservationSeqUtils(LongBuffer ticks, FloatBuffer values) {
        this(ticks, values, 0);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public float[] valueAt(int index) {
        float[] value = new float[vectorLength];
        values.get(index * vectorLength, value);
        return value;
    }
}
