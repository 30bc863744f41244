package com.xqv.research.series_prep.core.observation;

import com.xqv.research.series_prep.core.utils.TRS;
import java.util.Arrays;
import java.util.Objects;

/** One time tick with its value. Vector values are primitive or object arrays. */
public final class Observation<T> implements Comparable<Observation<T>> {
    private final long timeTick;
    private final T value;

    public Observation(long timeTick, T value) {
        this.timeTick = timeTick;
        this.value = value;
    }

    public long getTimeTick() {
        return timeTick;
    }

    public T getValue() {
        return value;
    }

    @Override
    public int compareTo(Observation<T> other) {
        return Long.compare(timeTick, other.timeTick);
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Observation)) {
            return false;
        }
        Observation<?> o = (Observation<?>) other;
        return timeTick == o.timeTick && Objects.deepEquals(value, o.value);
    }

    @Override
    public int hashCode() {
        return 31 * Long.hashCode(timeTick) + Arrays.deepHashCode(new Object[] {value});
    }

    /** The text of the observation, its tick shown as an instant when a TRS is given. */
    public String toString(TRS trs) {
        String time = trs == null ? Long.toString(timeTick) : trs.format(timeTick);
        return "(" + time + ", " + valueText() + ")";
    }

    @Override
    public String toString() {
        return toString(null);
    }

    private String valueText() {
        String text = Arrays.deepToString(new Object[] {value});
        return text.substring(1, text.length() - 1);
    }
}
