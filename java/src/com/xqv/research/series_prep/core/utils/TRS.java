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

    /** The tick that an instant (milliseconds since the epoch) lies in. */
    public long toTimeTick(long millis) {
        return Math.floorDiv(millis - startTime, granularity);
    }

    /** The instant of a tick, as ISO-8601 text. */
    public String format(long timeTick) {
        return Instant.ofEpochMilli(startTime + timeTick * granularity).toString();
    }

    @Override
    public String toString() {
        return "TRS(granularity=" + granularity + "ms, start=" + Instant.ofEpochMilli(startTime) + ")";
    }
}
