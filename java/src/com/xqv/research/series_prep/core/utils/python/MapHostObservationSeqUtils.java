package com.xqv.research.series_prep.core.utils.python;

import java.nio.LongBuffer;
import java.util.LinkedHashMap;
import java.util.Map;

/** Keyed values: one helper per key over the same ticks; a value maps each key to that key's value. */
public final class MapHostObservationSeqUtils extends HostObservationSeqUtils<Map<Object, Object>> {
    private final Map<Object, HostObservationSeqUtils<?>> utils;

    public MapHostObservationSeqUtils(LongBuffer ticks, Map<Object, HostObservationSeqUtils<?>> utils) {
        super(ticks);
        this.utils = utils;
    }

    public HostObservationSeqUtils<?> getValueUtil(Object key) {
        return utils.get(key);
    }

    @Override
    public Map<Object, Object> valueAt(int index) {
        Map<Object, Object> value = new LinkedHashMap<>();
        for (Map.Entry<Object, HostObservationSeqUtils<?>> entry : utils.entrySet()) {
            value.put(entry.getKey(), entry.getValue().valueAt(index));
        }
        return value;
    }
}
