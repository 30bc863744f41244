package com.xqv.research.series_prep.core.utils.python;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;

/** Scalar Double values read in place from a direct buffer (element i is buffer index i). */
public final class DoubleHostObservationSeqUtils extends HostObservationSeqUtils<Double> {
    private final DoubleBuffer values;

    public DoubleHostObservationSeqUtils(LongBuffer ticks, DoubleBuffer values) {
        super(ticks);
        this.values = values;
    }

    /** The primitive value at a buffer index, without boxing. */
    public double get(int index) {
        return values.get(index);
    }

    @Override
    public Double valueAt(int index) {
        return values.get(index);
    }
}
