package com.xqv.research.series_prep.core.utils.python;

import java.nio.LongBuffer;
import java.util.List;

/**
 * Scalar values of any kind kept in a list. A list cannot carry a window, so a
 * view names its own: position is the list index of the view's first observation
 * (counted in the whole list) and limit the index after its last one.
 */
public final class GenericHostObservationSeqUtils extends HostObservationSeqUtils<Object> {
    private final List<Object> values;
    private final int base;
    private final int limit;

    public GenericHostObservationSeqUtils(LongBuffer ticks, List<Object> values) {
        super(ticks);
        this.values = values;
        this.base = 0;
        this.limit = values.size();
    }

    public GenericHostObservationSeqUtils(LongBuffer ticks, List<Object> values, int position, int limit) {
        super(ticks);
        if (position < 0 || limit < position || limit > values.size()) {
            throw new IndexOutOfBoundsException(
                "window " + position + " to " + limit + " of a list of " + values.size());
        }
        this.values = values;
        this.base = position - ticks.position();
        this.limit = limit;
    }

    @Override
    public Object valueAt(int index) {
        int at = base + index;
        if (at >= limit) {
            throw new IndexOutOfBoundsException("buffer index " + index + " lies after the window");
        }
        return values.get(at);
    }
}
