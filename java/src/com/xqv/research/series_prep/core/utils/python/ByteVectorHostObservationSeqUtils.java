package com.xqv.research.series_prep.core.utils.python;

import java.nio.ByteBuffer;
import java.nio.LongBuffer;

/** Vector byte values read in place: buffer index i holds elements i * n to i * n + n - 1. */
public final class ByteVectorHostObservationSeqUtils extends HostObservationSeqUtils<byte[]> {
    private final ByteBuffer values;
    private final int vectorLength;

    public ByteVectorHostObservationSeqUtils(LongBuffer ticks, ByteBuffer values, int vectorLength) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        this.values = values;
        this.vectorLength = vectorLength;
    }

    /** Values with no element per observation. */
    public ByteVectorHostObservationSeqUtils(LongBuffer ticks, ByteBuffer values) {
        this(ticks, values, 0);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public byte[] valueAt(int index) {
        byte[] value = new byte[vectorLength];
        values.get(index * vectorLength, value);
        return value;
    }
}
