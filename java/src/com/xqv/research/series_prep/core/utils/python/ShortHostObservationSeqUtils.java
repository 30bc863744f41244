package com.xqv.research.series_prep.core.utils.python;

import java.nio.ShortBuffer;
import java.nio.LongBuffer;

/** Scalar Short values read in place from a direct buffer (element i is buffer index i). */
public final class ShortHostObservationSeqUtils extends HostObservationSeqUtils<Short> {
    private final ShortBuffer values;

    public ShortHostObservationSeqUtils(LongBuffer ticks, ShortBuffer values) {
        super(ticks);
        this.values = values;
    }

    /** The primitive value at a buffer index, without boxing. */
    public short get(int index) {
        return values.get(index);
    }

    @Override
    public Short valueAt(int index) {
        return values.get(index);
    }
}
