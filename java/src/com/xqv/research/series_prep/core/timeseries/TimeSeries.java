package com.xqv.research.series_prep.core.timeseries;

import com.xqv.research.series_prep.core.observation.Observation;
import com.xqv.research.series_prep.core.utils.ObservationCollection;
import com.xqv.research.series_prep.core.utils.TRS;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Iterator;
import java.util.List;

/**
 * A time series over an observation collection. Made with copy false it reads the
 * collection in place (for a host-backed collection: the shared buffers); with copy
 * true it keeps its own list of the observations on the Java heap.
 */
public final class TimeSeries<T> implements Iterable<Observation<T>> {
    private final ObservationCollection<T> source;
    private final List<Observation<T>> copied;
    private final TRS trs;

    private TimeSeries(ObservationCollection<T> source, List<Observation<T>> copied, TRS trs) {
        this.source = source;
        this.copied = copied;
        this.trs = trs;
    }

    public static <T> TimeSeries<T> fromObservations(ObservationCollection<T> observations, boolean copy) {
        return fromObservations(observations, copy, observations.getTRS());
    }

    public static <T> TimeSeries<T> fromObservations(ObservationCollection<T> observations, boolean copy, TRS trs) {
        List<Observation<T>> copied = null;
        if (copy) {
            copied = new ArrayList<>(observations.size());
            for (Observation<T> o : observations) {
                copied.add(o);
            }
            copied = Collections.unmodifiableList(copied);
        }
        return new TimeSeries<>(observations, copied, trs);
    }

    /** The collection the series reads when it holds no copy. */
    public ObservationCollection<T> getSource() {
        return source;
    }

    public boolean isCopy() {
        return copied != null;
    }

    public TRS getTRS() {
        return trs;
    }

    public int size() {
        return copied != null ? copied.size() : source.size();
    }

    @Override
    public Iterator<Observation<T>> iterator() {
        return copied != null ? copied.iterator() : source.iterator();
    }

    /** The observations as a list of their own. */
    public List<Observation<T>> collect() {
        return copied != null ? new ArrayList<>(copied) : source.toList();
    }

    @Override
    public String toString() {
        StringBuilder text = new StringBuilder("TimeSeries[");
        boolean firstOne = true;
        for (Observation<T> o : this) {
            text.append(firstOne ? "" : ", ").append(o.toString(trs));
            firstOne = false;
        }
        return text.append(']').toString();
    }
}
