package com.xqv.research.series_prep.core.utils.python;

import java.nio.ByteBuffer;
import java.nio.LongBuffer;

/** Scalar Byte values read in place from a direct buffer (element i is buffer index i). */
public final class ByteHostObservationSeqUtils extends HostObservationSeqUtils<Byte> {
    private final ByteBuffer values;

    public ByteHostObservationSeqUtils(LongBuffer ticks, ByteBuffer values) {
        super(ticks);
        this.values = values;
    }

    /** The primitive value at a buffer index, without boxing. */
    public byte get(int index) {
        return values.get(index);
    }

    @Override
    public Byte valueAt(int index) {
        return values.get(index);
    }
}
