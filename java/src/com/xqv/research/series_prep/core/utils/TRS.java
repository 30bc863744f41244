package com.xqv.research.series_prep.core.utils;

import java.time.Instant;

/** Time reference system: tick t stands for the instant start + t * granularity (milliseconds). */
public final class TRS {
    private final long granularity;
    private final long startTime;

    public TRS(long granularity, long startTime) {
        if (granularity <= 0) {
            throw new IllegalArgumentException("granularity must be positive, got " + granularity);
        }
        this.granularity = granularity;
        this.startTime = startTime;
    }

    public long getGranularity() {
        return granularity;
    }

    public long getStartTime() {
        return startTime;
    }

    /**
     * The tick that an instant (milliseconds since the epoch) lies in.
     *
     * @throws ArithmeticException when the distance from the start does not fit in 64 bits
     */
    public long toTimeTick(long millis) {
        return Math.floorDiv(Math.subtractExact(millis, startTime), granularity);
    }

    /**
     * The instant of a tick, as ISO-8601 text; a tick whose instant lies beyond the
     * 64-bit millisecond range is shown as the plain tick number.
     */
    public String format(long timeTick) {
        try {
            return Instant.ofEpochMilli(Math.addExact(startTime, Math.multiplyExact(timeTick, granularity)))
                .toString();
        } catch (ArithmeticException beyondRange) {
            return Long.toString(timeTick);
        }
    }

    @Override
    public String toString() {
        return "TRS(granularity=" + granularity + "ms, start=" + Instant.ofEpochMilli(startTime) + ")";
    }
}
