package com.xqv.research.series_prep.core.utils.python;

import java.nio.FloatBuffer;
import java.nio.LongBuffer;

/** Scalar Float values read in place from a direct buffer (element i is buffer index i). */
public final class FloatHostObservationSeqUtils extends HostObservationSeqUtils<Float> {
    private final FloatBuffer values;

    public FloatHostObservationSeqUtils(LongBuffer ticks, FloatBuffer values) {
        super(ticks);
        this.values = values;
    }

    /** The primitive value at a buffer index, without boxing. */
    public float get(int index) {
        return values.get(index);
    }

    @Override
    public Float valueAt(int index) {
        return values.get(index);
    }
}
