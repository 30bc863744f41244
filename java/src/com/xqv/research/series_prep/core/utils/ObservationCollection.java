package com.xqv.research.series_prep.core.utils;

import com.xqv.research.series_prep.core.observation.Observation;
import com.xqv.research.series_prep.core.timeseries.TimeSeries;
import java.nio.LongBuffer;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.Spliterator;
import java.util.function.Consumer;
import java.util.stream.Stream;

/**
 * A collection of observations sorted by time tick. Implementations may keep their
 * ticks and values outside the Java heap (isPythonBacked); then getTimeTickBuffer
 * and getValueBuffer give the shared buffers and getPythonUtil the helper that
 * builds observations from them.
 */
public interface ObservationCollection<T> extends Iterable<Observation<T>> {
    int getVectorLength();

    int getVectorLength(Object key);

    boolean contains(long timeTick);

    boolean containsAll(Collection<?> timeTicks);

    @Override
    Iterator<Observation<T>> iterator();

    @Override
    void forEach(Consumer<? super Observation<T>> action);

    Stream<Observation<T>> parallelStream();

    @Override
    Spliterator<Observation<T>> spliterator();

    Stream<Observation<T>> stream();

    Object[] toArray();

    <A> A[] toArray(A[] array);

    Observation<T> ceiling(long timeTick);

    Observation<T> floor(long timeTick);

    ObservationCollection<T> headSet(long toTimeTick, boolean toInclusive);

    ObservationCollection<T> tailSet(long fromTimeTick, boolean fromInclusive);

    Iterator<Observation<T>> descendingIterator();

    ObservationCollection<T> subSet(long fromTimeTick, boolean fromInclusive, long toTimeTick, boolean toInclusive);

    Observation<T> first();

    Observation<T> last();

    Observation<T> higher(long timeTick);

    Observation<T> lower(long timeTick);

    TimeSeries<T> toTimeSeries();

    TimeSeries<T> toTimeSeries(TRS trs);

    Collection<Observation<T>> toCollection();

    List<Observation<T>> toList();

    int size();

    boolean isEmpty();

    TRS getTRS();

    boolean isPythonBacked();

    boolean isDirectBuffer();

    boolean isDirectBuffer(Object key);

    boolean bufferIsDict();

    /** The value store: a typed direct buffer or a list (per key for keyed values). */
    Object getValueBuffer();

    Object getValueBuffer(Object key);

    Object getValueList();

    Object getValueList(Object key);

    LongBuffer getTimeTickBuffer();

    List<Object> getKeys();

    Object getPythonUtil();

    @Override
    String toString();
}
