package com.xqv.research.series_prep.core.utils.python;

import java.nio.IntBuffer;
import java.nio.LongBuffer;

/** Scalar Integer values read in place from a direct buffer (element i is buffer index i). */
public final class IntHostObservationSeqUtils extends HostObservationSeqUtils<Integer> {
    private final IntBuffer values;

    public IntHostObservationSeqUtils(LongBuffer ticks, IntBuffer values) {
        super(ticks);
        this.values = values;
    }

    /** The primitive value at a buffer index, without boxing. */
    public int get(int index) {
        return values.get(index);
    }

    @Override
    public Integer valueAt(int index) {
        return values.get(index);
    }
}
