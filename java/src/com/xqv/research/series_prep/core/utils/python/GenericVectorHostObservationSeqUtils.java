package com.xqv.research.series_prep.core.utils.python;

import java.nio.LongBuffer;
import java.util.List;

/**
 * Vector values of any kind kept flat in a list, n elements per observation. A
 * view names its window as for GenericHostObservationSeqUtils, in list elements.
 */
public final class GenericVectorHostObservationSeqUtils extends HostObservationSeqUtils<Object[]> {
    private final List<Object> values;
    private final int vectorLength;
    private final int base;
    private final int limit;

    public GenericVectorHostObservationSeqUtils(LongBuffer ticks, List<Object> values, int vectorLength) {
        this(ticks, values, vectorLength, ticks.position() * vectorLength, values.size());
    }

    public GenericVectorHostObservationSeqUtils(
            LongBuffer ticks, List<Object> values, int vectorLength, int position, int limit) {
        super(ticks);
        if (vectorLength < 0) {
            throw new IllegalArgumentException("vector length must not be negative, got " + vectorLength);
        }
        if (position < 0 || limit < position || limit > values.size()) {
            throw new IndexOutOfBoundsException(
                "window " + position + " to " + limit + " of a list of " + values.size());
        }
        this.values = values;
        this.vectorLength = vectorLength;
        this.base = position - ticks.position() * vectorLength;
        this.limit = limit;
    }

    /** Values with no element per observation. */
    public GenericVectorHostObservationSeqUtils(LongBuffer ticks, List<Object> values) {
        this(ticks, values, 0);
    }

    /** Values with no element per observation, over a window of the list. */
    public GenericVectorHostObservationSeqUtils(LongBuffer ticks, List<Object> values, int position, int limit) {
        this(ticks, values, 0, position, limit);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    public Object[] valueAt(int index) {
        int from = base + index * vectorLength;
        if (from + vectorLength > limit) {
            throw new IndexOutOfBoundsException("buffer index " + index + " lies after the window");
        }
        return values.subList(from, from + vectorLength).toArray();
    }
}
