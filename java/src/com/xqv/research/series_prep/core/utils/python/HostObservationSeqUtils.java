package com.xqv.research.series_prep.core.utils.python;

import com.xqv.research.series_prep.core.observation.Observation;
import com.xqv.research.series_prep.core.utils.TRS;
import java.nio.LongBuffer;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.Spliterator;
import java.util.function.Consumer;
import java.util.stream.Stream;
import java.util.stream.StreamSupport;

/**
 * Builds observations of a host-backed collection from its shared buffers.
 *
 * <p>Observations are addressed by buffer index: the index into the tick buffer
 * counted from its element 0. The collection covers the buffer indexes from the tick
 * buffer's position up to its limit, read when each call starts. Only absolute
 * reads are made, so one helper serves any number of threads.
 */
public abstract class HostObservationSeqUtils<T> {
    protected final LongBuffer ticks;

    protected HostObservationSeqUtils(LongBuffer ticks) {
        this.ticks = ticks;
    }

    /** The value of the observation at a buffer index. */
    public abstract T valueAt(int index);

    public LongBuffer getTimeTickBuffer() {
        return ticks;
    }

    public Observation<T> getObservation(int index) {
        return new Observation<>(ticks.get(index), valueAt(index));
    }

    public int size() {
        return ticks.limit() - ticks.position();
    }

    public Iterator<Observation<T>> iterator() {
        final int end = ticks.limit();
        return new Iterator<Observation<T>>() {
            private int next = ticks.position();

            @Override
            public boolean hasNext() {
                return next < end;
            }

            @Override
            public Observation<T> next() {
                if (next >= end) {
                    throw new NoSuchElementException();
                }
                return getObservation(next++);
            }
        };
    }

    public Iterator<Observation<T>> descendingIterator() {
        final int start = ticks.position();
        return new Iterator<Observation<T>>() {
            private int next = ticks.limit() - 1;

            @Override
            public boolean hasNext() {
                return next >= start;
            }

            @Override
            public Observation<T> next() {
                if (next < start) {
                    throw new NoSuchElementException();
                }
                return getObservation(next--);
            }
        };
    }

    public void forEach(Consumer<? super Observation<T>> action) {
        for (int i = ticks.position(), end = ticks.limit(); i < end; i++) {
            action.accept(getObservation(i));
        }
    }

    public Spliterator<Observation<T>> spliterator() {
        return new IndexSpliterator(ticks.position(), ticks.limit());
    }

    public Stream<Observation<T>> stream() {
        return StreamSupport.stream(spliterator(), false);
    }

    public Stream<Observation<T>> parallelStream() {
        return StreamSupport.stream(spliterator(), true);
    }

    public List<Observation<T>> toList() {
        List<Observation<T>> list = new ArrayList<>(size());
        forEach(list::add);
        return list;
    }

    public List<Observation<T>> toCollection() {
        return toList();
    }

    public Object[] toArray() {
        return toList().toArray();
    }

    public <A> A[] toArray(A[] array) {
        return toList().toArray(array);
    }

    /** The observations in order, each tick shown as an instant when a TRS is given. */
    public String toString(TRS trs) {
        StringBuilder text = new StringBuilder("[");
        for (int i = ticks.position(), end = ticks.limit(); i < end; i++) {
            text.append(i == ticks.position() ? "" : ", ").append(getObservation(i).toString(trs));
        }
        return text.append(']').toString();
    }

    @Override
    public String toString() {
        return toString(null);
    }

    private final class IndexSpliterator implements Spliterator<Observation<T>> {
        private int next;
        private final int end;

        IndexSpliterator(int next, int end) {
            this.next = next;
            this.end = end;
        }

        @Override
        public boolean tryAdvance(Consumer<? super Observation<T>> action) {
            if (next >= end) {
                return false;
            }
            action.accept(getObservation(next++));
            return true;
        }

        @Override
        public void forEachRemaining(Consumer<? super Observation<T>> action) {
            for (; next < end; next++) {
                action.accept(getObservation(next));
            }
        }

        @Override
        public Spliterator<Observation<T>> trySplit() {
            int middle = (next + end) >>> 1;
            if (middle <= next) {
                return null;
            }
            IndexSpliterator prefix = new IndexSpliterator(next, middle);
            next = middle;
            return prefix;
        }

        @Override
        public long estimateSize() {
            return end - next;
        }

        @Override
        public int characteristics() {
            return ORDERED | SIZED | SUBSIZED | NONNULL | IMMUTABLE;
        }
    }
}
