package com.xqv.research.series_prep.core.utils.python;

import java.nio.LongBuffer;

/** Scalar Long values read in place from a direct buffer (element i is buffer index i). */
public final class LongHostObservationSeqUtils extends HostObservationSeqUtils<Long> {
    private final LongBuffer values;

    public LongHostObservationSeqUtils(LongBuffer ticks, LongBuffer values) {
        super(ticks);
        this.values = values;
    }

    /** The primitive value at a buffer index, without boxing. */
    public long get(int index) {
        return values.get(index);
    }

    @Override
    public Long valueAt(int index) {
        return values.get(index);
    }
}
