"""Reading the time texts of a time column and the gaps between time values, for `FrameAssist`."""
import datetime
import functools
import re

import numpy as np
import pandas as pd

from tavori_ts_libs.utils._frame_checks import _error, _texts


# Plain date-time texts: a date "YYYY-MM-DD" (then a space or "T") or
# "MM/DD/YYYY" (then a space), alone or followed by "HH:MM", "HH:MM:SS" or
# "HH:MM:SS.f" (up to six digits). dateutil's general parser reads each such
# text exactly as its fields say (month before day), so a column of one plain
# form is read at once by its format; a text whose fields make no date (month
# 13, hour 24) is left to the parsers.
_PLAIN_DATES = (("[0-9]{4}-[0-9]{2}-[0-9]{2}", "%Y-%m-%d", (" ", "T")),
                ("[0-9]{2}/[0-9]{2}/[0-9]{4}", "%m/%d/%Y", (" ",)))
_PLAIN_TIMES = (("[0-9]{2}:[0-9]{2}", "%H:%M"),
                ("[0-9]{2}:[0-9]{2}:[0-9]{2}", "%H:%M:%S"),
                ("[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{1,6}", "%H:%M:%S.%f"))
_PLAIN_FORMS = [(re.compile(date), fmt) for date, fmt, _ in _PLAIN_DATES] + [
    (re.compile(date + sep + clock), fmt + sep + clock_fmt)
    for date, fmt, seps in _PLAIN_DATES for sep in seps for clock, clock_fmt in _PLAIN_TIMES]

# The fields a time text leaves out (month, day, time of day) are those of the
# start of the period it names; the year is never left out.
_PERIOD_START = datetime.datetime(1970, 1, 1)

# An offset from UTC at the end of a text, as "+hh:mm" or "+hhmm".
_END_OFFSET = re.compile(r"[+-]([0-9]{2}):?([0-9]{2})\s*$")


def _parse_time_texts(column, time_col):
    """UTC date-times of a text time column (no missing values).

    Quotes at both ends are stripped. Each text is read by dateutil's general
    parser, else by its ISO parser (see `_read_time_text`); offsets are
    converted to UTC, texts without one are read as UTC. The first text that
    neither reads raises ``TAVORITSLIBS0076E`` naming its value.
    """
    raw = column.to_numpy(dtype=object)
    texts = pd.Series(_texts(column), dtype=object).str.strip('"')
    parsed = _plain_texts_to_utc(texts)
    rest = np.flatnonzero(parsed.isna().to_numpy())
    if len(rest):
        codes, uniques = pd.factorize(texts.iloc[rest])  # in order of first appearance
        stamps = []
        for k, text in enumerate(uniques):
            stamp = _parse_time_text(text)
            if stamp is None:
                first = rest[np.argmax(codes == k)]
                raise _error("TAVORITSLIBS0076E", time_col, raw[first])
            stamps.append(stamp)
        parsed.iloc[rest] = pd.DatetimeIndex(stamps).take(codes)
    return parsed.array


def _plain_texts_to_utc(texts):
    """UTC date-times of the texts in the plain form of the first text, read at
    once by its format; NaT for the others."""
    first = texts.iat[0] if len(texts) else ""
    form = next((f for f in _PLAIN_FORMS if f[0].fullmatch(first)), None)
    if form is None:
        return pd.Series(pd.NaT, index=texts.index, dtype="datetime64[ns, UTC]")
    pattern, fmt = form
    plain = texts.str.fullmatch(pattern.pattern).to_numpy(dtype=bool)
    if plain.all():
        return pd.to_datetime(texts, format=fmt, utc=True, errors="coerce")
    parsed = pd.Series(pd.NaT, index=texts.index, dtype="datetime64[ns, UTC]")
    parsed.iloc[np.flatnonzero(plain)] = pd.to_datetime(
        texts[plain], format=fmt, utc=True, errors="coerce").array
    return parsed


def _parse_time_text(text):
    """One time text as a UTC stamp, None when it is no date-time a column can hold."""
    try:
        value = _read_time_text(text)
    except Exception:  # the parsers' own errors, whatever their type
        return None
    try:
        stamp = pd.Timestamp(value)
    except (ValueError, OverflowError):  # outside the date-times a column can hold
        return None
    return stamp.tz_localize("UTC") if stamp.tzinfo is None else stamp.tz_convert("UTC")


def _read_time_text(text):
    """The date-time of one time text: dateutil's general parser, else its ISO parser.

    A text is refused (``ValueError``) when the parsers would read it as some
    other time than it says: it holds a control character (NUL is skipped by
    the general parser) or a lone surrogate, it starts with a minus sign (which
    the general parser drops), it leaves out its year or gives a two-digit one
    outside a whole date (the general parser completes them from the current
    date; "3/1/21" is 2021-03-01), it
    names a time zone other than UTC without an offset (read as local time or
    ignored), or its offset from UTC is a day or more or has minutes past 59.
    The fields it leaves out below the year are those of `_PERIOD_START`.
    """
    from dateutil import parser

    if not text.isprintable() and not all(c.isprintable() or c.isspace() for c in text):
        raise ValueError("a time text holds a control character or a lone surrogate")
    if text.lstrip().startswith("-"):
        raise ValueError("a time text starts with a minus sign")
    try:
        value = _general_parser().parse(text, default=_PERIOD_START, tzinfos=_time_zone, fuzzy=False)
    except Exception:
        value = parser.isoparse(text)
    if value.tzinfo is not None:
        value.utcoffset()  # ValueError for an offset of a day or more
        offset = _END_OFFSET.search(text)
        if offset is not None and int(offset.group(2)) > 59:
            raise ValueError(f"the offset of {text!r} has more than 59 minutes")
    return value


@functools.lru_cache(maxsize=None)
def _general_parser():
    """dateutil's general parser, refusing texts without a year, and a two-digit
    year that is not part of a whole date (a lone "32" is no date)."""
    from dateutil import parser

    class _YearRequired(parser.parserinfo):
        def validate(self, res):
            if res.year is None or (res.year < 100 and not res.century_specified
                                    and (res.month is None or res.day is None)):
                return False  # the parser would take the year from the clock
            return super().validate(res)

    return parser.parser(_YearRequired())


def _time_zone(name, offset):
    """Time zone of a parsed text: UTC, a fixed offset, or none; other names are refused."""
    from dateutil import tz

    if offset is None:
        if name is None:
            return None
        raise ValueError(f"unknown time zone {name!r}")
    return tz.UTC if offset == 0 else tz.tzoffset(name, offset)


def _time_gaps(column):
    """Gaps between consecutive time values: seconds for date-times, the column's units otherwise."""
    if pd.api.types.is_datetime64_any_dtype(column.dtype):
        stamps = column.to_numpy(dtype="datetime64[ns]")
        return np.diff(stamps) / np.timedelta64(1, "s")
    values = column.to_numpy()
    if values.dtype.kind == "i":
        return np.diff(values).astype(np.float64)  # exact for large integer stamps
    if values.dtype.kind == "O":
        # Python dates and times differ by time spans, counted in seconds
        diffs = [later - earlier for earlier, later in zip(values[:-1], values[1:])]
        return np.array([d.total_seconds() if isinstance(d, datetime.timedelta) else d for d in diffs],
                        dtype=np.float64)
    return np.diff(values.astype(np.float64))
