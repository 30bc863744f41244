package com.xqv.research.series_prep.tools;

import com.xqv.research.series_prep.core.observation.Observation;
import com.xqv.research.series_prep.core.utils.ObservationCollection;
import java.nio.DoubleBuffer;
import java.nio.LongBuffer;
import java.util.Iterator;
import java.util.NoSuchElementException;

/** Reads host-backed collections from the Java side, for checks and timings. */
public final class SharedBufferProbe {
    private SharedBufferProbe() {
    }

    /** Tick i of the collection, read from its shared tick buffer. */
    public static long tickAt(ObservationCollection<?> collection, int i) {
        LongBuffer ticks = collection.getTimeTickBuffer();
        return ticks.get(ticks.position() + i);
    }

    /** Value i of a collection of scalar float64 values, read from its shared value buffer. */
    public static double doubleAt(ObservationCollection<?> collection, int i) {
        DoubleBuffer values = (DoubleBuffer) collection.getValueBuffer();
        return values.get(values.position() + i);
    }

    /** The sum of ticks and values over an iteration of numeric observations. */
    public static double sum(Iterable<? extends Observation<? extends Number>> observations) {
        double total = 0.0;
        for (Observation<? extends Number> o : observations) {
            total += o.getTimeTick() + o.getValue().doubleValue();
        }
        return total;
    }

    /** Observations over Java heap arrays, made one per step as a host-backed helper makes them. */
    public static Iterable<Observation<Double>> onHeap(long[] ticks, double[] values) {
        if (ticks.length != values.length) {
            throw new IllegalArgumentException(ticks.length + " ticks but " + values.length + " values");
        }
        return () -> new Iterator<Observation<Double>>() {
            private int next;

            @Override
            public boolean hasNext() {
                return next < ticks.length;
            }

            @Override
            public Observation<Double> next() {
                if (next >= ticks.length) {
                    throw new NoSuchElementException();
                }
                Observation<Double> o = new Observation<>(ticks[next], values[next]);
                next++;
                return o;
            }
        };
    }
}
