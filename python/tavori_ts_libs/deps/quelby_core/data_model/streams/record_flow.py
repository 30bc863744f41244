"""Record flows for lazily loading, munging and passing data through multiple blocks or workflows."""
import collections.abc
import csv
import inspect
import itertools
import operator
import os
import random
from glob import glob

import ijson

from tavori_ts_libs.deps.quelby_core.toolkit import vrek, fileio
from tavori_ts_libs.deps.quelby_core.augmentors import AugmentorBase
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
from tavori_ts_libs.utils.overrides import is_own_method

__all__ = ["RecordFlow"]

log = vrek.use_channel("DATSTRM")
error = fault_reporter.get(log)

_BAD_PATH = "<COR83886276E>"


def _check_path(**path):
    """Refuse a folder argument that is not a path (str or path-like), naming it."""
    error.type_check(_BAD_PATH, str, os.PathLike, **path)


def _check_file_path(filename):
    """Refuse a file argument that is not a path (str, bytes or path-like); a
    descriptor number is refused too (each pass would close it)."""
    error.type_check(_BAD_PATH, str, bytes, os.PathLike, filename=filename)


class _SplitOutOfRange(AssertionError, ValueError):
    """A test split outside [0, 1]: raised explicitly, so it also holds when
    assertions are disabled; a ``ValueError`` as well, for bad arguments."""


# Inside the methods below the names `map`, `filter` and `zip` are the
# builtins: the class attributes of the same names are not in their scope.


class RecordFlow:
    """An iterable container of data items that can be iterated over multiple times.

    The data items may be any object.  They are generated lazily, every time
    the flow is iterated, unless ``eager`` is called.  The ``stream`` method of
    blocks and workflows also processes record flows (``flow | block``).

    A record flow is a generic wrapper around a function that produces an
    iterator or a generator: each iteration (a *pass*) calls
    ``generator_func(*generator_args, **generator_kwargs)`` afresh and hands
    out what the returned iterator yields.  Operations return new flows that
    wrap this one; nothing is read until some code iterates.

    A JSON-lines file is read as ``RecordFlow.from_txt(path).map(json.loads)``.

    ``len(flow)`` counts the records with a pass of its own, once, and keeps
    the count; the truth value of a flow is that count.  A flow over files
    reads them again to count.  A flow that reads a one-shot iterator is
    counted only once that iterator is seen to be used up (a generator that
    has finished, a list or range iterator with nothing left), which loses
    nothing; otherwise it has no length, as counting would use up the
    iterator, and ``len`` raises ``TypeError``.  Count such a flow with
    ``sum(1 for _ in flow)`` or ``eager`` it.

    Parameters
    ----------
    generator_func : callable
        Called once per pass; must return an iterable over the records.
    *args, **kwargs
        Passed to ``generator_func`` on every pass, as the same objects.

    Raises
    ------
    TypeError
        ``generator_func`` is not callable ("<COR83886275E>").
    """

    # Whether a pass reads a one-shot iterator (which it may use up) or files;
    # the flows derived from a flow inherit both.
    _one_shot = False
    _reads_files = False
    # The one-shot iterators that a pass reads, as far as they are known.
    _one_shot_sources = ()

    def __init__(self, generator_func, *args, **kwargs):
        if not callable(generator_func):
            error("<COR83886275E>", TypeError("Record flow `generator_func` is not callable."))
        self.generator_func = generator_func
        self.generator_args = args
        self.generator_kwargs = kwargs
        self._length = None

    # ------------------------------------------------------------------ sources

    @classmethod
    def from_iterable(cls, data):
        """Return a flow over ``data``, asked for a new iterator on every pass.

        A container gives a re-iterable flow; a one-shot iterator is consumed
        by the first pass, and later passes yield nothing.

        Raises
        ------
        TypeError
            ``data`` is not iterable ("<COR88684982E>").
        """
        error.type_check("<COR88684982E>", collections.abc.Iterable, data=data)

        def generator_func():
            return iter(data)

        return _derived(cls, generator_func, (data,))

    @classmethod
    def from_json_array(cls, filename):
        """Return a flow of the elements of the top-level JSON array in ``filename``.

        The file is parsed incrementally on every pass, one element at a time.

        Raises
        ------
        TypeError
            ``filename`` is not a str, bytes or path-like ("<COR83886276E>").
        FileNotFoundError
            ``filename`` is missing or not a regular file ("<COR39609575E>").
        ValueError
            During a pass, on malformed JSON: "Invalid JSON object in `...`"
            ("<COR85596551E>").
        """
        error.file_check("<COR39609575E>", filename)
        _check_file_path(filename)

        def generator_func():
            with open(filename, "rb") as f:
                log.debug2("Loading JSON array file: {}".format(filename))
                try:
                    for index, item in enumerate(ijson.items(f, "item")):
                        log.debug2("Loading object index %d", index)
                        yield item
                except ijson.JSONError:
                    error("<COR85596551E>", ValueError("Invalid JSON object in `{}`".format(filename)))

        return _reading_files(cls(generator_func))

    @classmethod
    def from_csv(cls, filename, *args, skip=0, **kwargs):
        """Return a flow of the rows (lists of str) of the CSV file ``filename``.

        Parameters
        ----------
        filename : str, bytes or path-like
        *args, **kwargs
            Passed to ``csv.reader`` after the file on every pass (dialect,
            ``delimiter``...).
        skip : int, default 0
            Raw lines passed over at the start of every pass.  Skipping past
            the end of the file gives an empty pass.

        Raises
        ------
        TypeError
            ``filename`` is not a str, bytes or path-like ("<COR83886276E>").
        FileNotFoundError
            ``filename`` is missing or not a regular file ("<COR82308234E>").
        """
        if not os.path.exists(filename) or not os.path.isfile(filename):
            error(
                "<COR82308234E>",
                FileNotFoundError("csv filename `{}` does not exist or is not a regular file.".format(filename)),
            )
        _check_file_path(filename)

        def generator_func(*csv_args, **csv_kwargs):
            with open(filename, "r", encoding="utf8") as f:
                for _ in range(skip):
                    if next(f, None) is None:
                        return
                yield from csv.reader(f, *csv_args, **csv_kwargs)

        return _reading_files(cls(generator_func, *args, **kwargs))

    @classmethod
    def from_txt(cls, filename):
        """Return a flow of the lines of the UTF-8 text file ``filename``.

        Each record is one line without its trailing "\\n" and "\\r".

        Raises
        ------
        TypeError
            ``filename`` is not a str, bytes or path-like ("<COR83886276E>").
        FileNotFoundError
            ``filename`` is missing or not a regular file ("<COR79693043E>").
        """
        error.file_check("<COR79693043E>", filename)
        _check_file_path(filename)

        def generator_func():
            with open(filename, "r", encoding="utf8") as f:
                yield from map(str.rstrip, f, itertools.repeat("\n\r"))

        return _reading_files(cls(generator_func))

    @classmethod
    def from_file(cls, filename: str) -> "RecordFlow":
        """Return a plain ``RecordFlow`` over ``filename``, read by its extension.

        ".json" (any case) is read with ``from_json_array``, ".csv" with
        ``from_csv`` and anything else with ``from_txt``.

        Raises
        ------
        TypeError
            ``filename`` is not a str.
        """
        if type(filename) is not str:
            raise TypeError(
                "from_file: `filename` must be a str, not `{}`".format(type(filename).__name__)
            )
        extension = os.path.splitext(filename)[1].lower()
        if extension == ".json":
            log.debug2("Detected .json extension, loading {} as a json file".format(filename))
            return RecordFlow.from_json_array(filename)
        if extension == ".csv":
            log.debug2("Detected .csv extension, loading {} as a csv file".format(filename))
            return RecordFlow.from_csv(filename)
        log.debug2("Loading {} as a raw text file".format(filename))
        return RecordFlow.from_txt(filename)

    @classmethod
    def _from_collection(cls, dirname, extension, file_opener):
        """Return a flow of ``file_opener(path)`` for every ``*.extension`` file in ``dirname``.

        The directory is listed anew on every pass, in listing order.

        Raises
        ------
        TypeError
            ``dirname`` is not a str or path-like ("<COR83886276E>").
        FileNotFoundError
            ``dirname`` does not exist ("<COR82306771E>").
        NotADirectoryError
            ``dirname`` is not a directory ("<COR82306849E>").
        """
        if not os.path.exists(dirname):
            error(
                "<COR82306771E>",
                FileNotFoundError("Could not find text collection directory `{}`".format(dirname)),
            )
        if not os.path.isdir(dirname):
            error(
                "<COR82306849E>",
                NotADirectoryError("Text collection path `{}` is not a directory".format(dirname)),
            )
        _check_path(dirname=dirname)  # after the existence tests, which a descriptor number passes

        def generator_func():
            for path in glob(os.path.join(dirname, "*." + extension)):
                yield file_opener(path)

        return _reading_files(cls(generator_func))

    @classmethod
    def from_txt_collection(cls, dirname, extension="txt"):
        """Return a flow of the whole texts of the ``*.extension`` files in ``dirname``."""
        return cls._from_collection(dirname, extension, fileio.load_txt)

    @classmethod
    def from_json_collection(cls, dirname, extension="json"):
        """Return a flow of the JSON documents of the ``*.extension`` files in ``dirname``."""
        return cls._from_collection(dirname, extension, fileio.load_json)

    # --------------------------------------------------------------- operations

    def train_test_split(self, test_split=0.25, seed=None):
        """Divide the records between a training flow and a test flow.

        Every pass over either flow seeds a private generator with ``seed`` and
        draws one number r in [0, 1) per source record: the record goes to the
        test flow when r <= ``test_split``, else to the training flow.  Both
        flows keep the source order and every pass repeats the division.

        Parameters
        ----------
        test_split : float, default 0.25
            Share of records meant for the test flow, in [0, 1].
        seed : optional
            Seed of the draws; None draws one from the process-wide generator
            now.

        Returns
        -------
        (train, test) : tuple of two flows of this flow's class

        Raises
        ------
        TypeError
            ``test_split`` does not compare with numbers (the comparison's
            own error).
        AssertionError
            ``test_split`` is outside [0, 1] ("<COR61520377E>"); also a
            ``ValueError``, and raised whether or not assertions are enabled.
        """
        if not 0.0 <= test_split <= 1.0:  # a value that does not compare with numbers fails here
            error("<COR61520377E>", _SplitOutOfRange("Test split must be in [0, 1], got {}".format(test_split)))
        if seed is None:
            seed = random.randint(0, 10000)
        source = self

        def train_generator_func():
            draw = random.Random(seed).random
            for data_item in source:
                if draw() > test_split:
                    yield data_item

        def test_generator_func():
            draw = random.Random(seed).random
            for data_item in source:
                if draw() <= test_split:
                    yield data_item

        return (_derived(self.__class__, train_generator_func, (source,)),
                _derived(self.__class__, test_generator_func, (source,)))

    def chain(*args):
        """Return a flow of the records of every argument, one argument after another.

        Called on the class, every argument is a flow (or any iterable); called
        on a flow, that flow comes first.
        """

        def generator_func():
            return itertools.chain(*args)

        return _derived(RecordFlow, generator_func, args)

    def filter(self, func=lambda data_item: data_item, *args, **kwargs):
        """Return a flow of the records for which ``func(record, *args, **kwargs)`` is true.

        The default ``func`` keeps the records that are true themselves.

        Raises
        ------
        ValueError
            ``func`` is not callable ("<COR59884427E>").
        """
        error.value_check("<COR59884427E>", callable(func), "filter function is not callable")
        source = self

        def generator_func():
            for data_item in source:
                if func(data_item, *args, **kwargs):
                    yield data_item

        return _derived(self.__class__, generator_func, (source,))

    def shuffle(self, buffer_size, seed=None):
        """Return a flow of the records in a pseudo-random order, through a bounded buffer.

        Each pass fills a buffer of ``buffer_size`` records, then for every
        further record emits a randomly chosen buffered one and puts the new
        record in its slot, and at the end shuffles and emits the buffer.  The
        draws come from a generator private to the pass, seeded with ``seed``,
        so every pass repeats the same order and no other randomness in the
        process is touched.

        Parameters
        ----------
        buffer_size : int
            Records held at most, > 0.  1 keeps the source order.
        seed : optional
            None draws one from the process-wide generator now.

        Raises
        ------
        TypeError
            ``buffer_size`` is not an int ("<COR06395206E>").
        ValueError
            ``buffer_size`` <= 0 ("<COR78471251E>").
        """
        error.type_check("<COR06395206E>", int, buffer_size=buffer_size)
        error.value_check("<COR78471251E>", buffer_size > 0, "Buffer size must be an int > 0")
        if seed is None:
            seed = random.randint(0, 10000)
        source = self

        def generator_func():
            rng = random.Random(seed)
            if source._length is not None and source._length <= buffer_size:
                buffer = list(itertools.islice(source, buffer_size))
            else:
                records = iter(source)
                buffer = list(itertools.islice(records, buffer_size))
                randint = rng.randint
                last = buffer_size - 1
                for e in records:
                    idx = randint(0, last)
                    item = buffer[idx]
                    buffer[idx] = e
                    yield item
            rng.shuffle(buffer)
            yield from buffer

        return _derived(self.__class__, generator_func, (source,))

    def eager(self):
        """Return a flow over an in-memory list of the records of one pass."""
        # list() of the flow itself would ask len() first, a pass of its own
        return self.__class__.from_iterable(list(iter(self)))

    def map(self, func, *args, **kwargs):
        """Return a flow of ``func(record, *args, **kwargs)`` for every record."""
        source = self
        if args or kwargs:

            def generator_func():
                for data_item in source:
                    yield func(data_item, *args, **kwargs)

        else:

            def generator_func():
                yield from map(func, source)

        return _derived(self.__class__, generator_func, (source,))

    def flatten(self):
        """Return a flow of the elements of every record (one level removed)."""
        source = self

        def generator_func():
            return itertools.chain.from_iterable(source)

        return _derived(RecordFlow, generator_func, (source,))

    def zip(*args):
        """Return a flow of tuples, one record of every argument flow each.

        Called on a flow, that flow is the first argument.  A pass that finds
        the flows of different lengths raises ``ValueError`` "Failed to zip
        record flows with different lengths." ("<COR83794589E>") where the
        shortest runs out.

        Raises
        ------
        TypeError
            An argument is not a ``RecordFlow`` ("<COR19533030E>").
        """
        error.type_check_all("<COR19533030E>", RecordFlow, args=args)

        def generator_func():
            sentinel = object()
            for zipped_data_items in itertools.zip_longest(*args, fillvalue=sentinel):
                # By identity only: records such as arrays compare element-wise.
                for data_item in zipped_data_items:
                    if data_item is sentinel:
                        error(
                            "<COR83794589E>",
                            ValueError("Failed to zip record flows with different lengths."),
                        )
                yield zipped_data_items

        return _derived(RecordFlow, generator_func, args)

    def peek(self):
        """Return the first record of a new pass, and close that pass.

        On a flow over a one-shot iterator the record is taken from the
        iterator, which is left open for the rest.

        Raises
        ------
        IndexError
            The flow is empty ("<COR48484123E>").
        """
        first, rest = self._open_pass()
        if not self._one_shot:
            _close_pass(rest)
        return first

    def _open_pass(self):
        """Start a pass and read its first record; return (record, rest of the pass)."""
        records = iter(self)
        for first in records:
            return first, records
        error.log_raise("<COR48484123E>", IndexError("Cannot peek empty stream"))

    def augment(self, augmentor, aug_cycles, *, post_augment_func=None, augment_index=None,
                enforce_determinism=True):
        """Return a flow of the records followed by ``aug_cycles`` augmented copies of them.

        Each pass runs ``aug_cycles`` + 1 cycles over the source: cycle 0
        yields the records as they are, every later cycle what
        ``augmentor.augment`` makes of each.  Records that are lists or tuples
        have only their element at ``augment_index`` augmented and come out as
        tuples.  ``post_augment_func`` is applied to every value before it is
        yielded.

        The first record is read now (``peek``), to learn the kind of records;
        that pass is closed at once, so the flow holds no open file.  Over a
        one-shot iterator the pass is kept instead and serves cycle 0 of the
        first pass over the result, so the source loses no record to the check
        (its later cycles are empty, as for every pass after the first;
        ``eager`` it to augment it).

        Parameters
        ----------
        augmentor : AugmentorBase
            Its ``augment`` returns the augmented value, or None when it makes
            nothing for a record (allowed only with a true ``produces_none``:
            the record is left out of that cycle).
        aug_cycles : int
            Number of augmenting cycles, > 0.
        post_augment_func : callable, optional
        augment_index : int, optional
            Position of the element to augment inside list or tuple records;
            required for them, refused otherwise.  Negative positions count
            from the end.
        enforce_determinism : bool, default True
            Call ``augmentor.reset()`` at the end of every complete pass.

        Returns
        -------
        RecordFlow

        Raises
        ------
        TypeError
            Wrong argument types ("<COR45851623E>", "<COR80001982E>",
            "<COR87701982E>"); ``post_augment_func`` not callable
            ("<COR32996115E>").
        ValueError
            ``aug_cycles`` <= 0 ("<COR56795914E>"); ``augment_index`` does not
            fit the first record ("<COR31116115E>", "<COR31316445E>"); during a
            pass, an unexpected None ("<COR34377515E>").
        IndexError
            The source is empty ("<COR48484123E>"); during a pass, a record too
            short for ``augment_index`` ("<COR31352545E>").
        """
        error.type_check("<COR45851623E>", int, aug_cycles=aug_cycles)
        error.type_check("<COR80001982E>", AugmentorBase, augmentor=augmentor)
        error.type_check("<COR87701982E>", bool, enforce_determinism=enforce_determinism)
        error.value_check("<COR56795914E>", aug_cycles > 0, "Augmentation cycles must be an int > 0")
        if post_augment_func is not None and not callable(post_augment_func):
            error("<COR32996115E>", TypeError("Post augmentation operation is not callable"))
        if self._one_shot and is_own_method(self, "peek", RecordFlow):
            first, rest = self._open_pass()
            opened = [itertools.chain((first,), rest)]
        else:
            first, opened = self.peek(), []
        contains_iterables = isinstance(first, (list, tuple))
        if not contains_iterables and augment_index is not None:
            error(
                "<COR31116115E>",
                ValueError("augment_index cannot be used unless stream contains lists/tuples"),
            )
        if contains_iterables and augment_index is None:
            error(
                "<COR31316445E>",
                ValueError("augment_index must be given to augment a stream of lists/tuples"),
            )
        source = self

        def generator_func():
            for cycle_num in range(aug_cycles + 1):
                records = opened.pop() if cycle_num == 0 and opened else source
                for obj in records:
                    if augment_index is None:
                        augmentable = obj
                    else:
                        position = augment_index + len(obj) if augment_index < 0 else augment_index
                        if not 0 <= position < len(obj):
                            error(
                                "<COR31352545E>",
                                IndexError("augment_index is out of bounds of obj in stream"),
                            )
                        augmentable = obj[position]
                    augmented = augmentable if cycle_num == 0 else augmentor.augment(augmentable)
                    if augmented is None:
                        if not augmentor.produces_none:
                            error("<COR34377515E>", ValueError("Augmentor produced [None] unexpectedly"))
                        continue
                    if post_augment_func is not None:
                        augmented = post_augment_func(augmented)
                    if augment_index is None:
                        yield augmented
                    else:
                        rebuilt = list(obj)
                        rebuilt[position] = augmented
                        yield tuple(rebuilt)
            if enforce_determinism:
                augmentor.reset()

        return _derived(RecordFlow, generator_func, (source,))

    # ---------------------------------------------------------------- protocol

    def __add__(self, other):
        """Return a flow of this flow's records followed by those of ``other``."""
        return self.chain(other)

    def __getitem__(self, idx):
        """Return a flow of ``record[idx]`` for every record (not the idx-th record)."""
        source = self

        def generator_func():
            for data_item in source:
                yield data_item[idx]

        return _derived(self.__class__, generator_func, (source,))

    def __iter__(self):
        """Start a new pass: call the generator function and return its iterator.

        Raises
        ------
        RuntimeError
            The generator function did not return an iterable ("<COR35849950E>").
        """
        result = self.generator_func(*self.generator_args, **self.generator_kwargs)
        if not isinstance(result, collections.abc.Iterable):
            error("<COR35849950E>", RuntimeError("`generator_func` did not return an iterable"))
        if not isinstance(result, collections.abc.Iterator):
            # a container (list, tuple...) is accepted and iterated
            return iter(result)
        return result

    def __len__(self):
        """Return the number of records, counted by one pass the first time and kept.

        A flow over files reads them again for the count.

        Raises
        ------
        TypeError
            The flow reads a one-shot iterator that may still have records,
            which the count would use up.
        """
        if self._length is None:
            if self._one_shot and not all(map(_used_up, self._one_shot_sources)):
                raise TypeError(
                    "a record flow over a one-shot iterator has no length: count a pass with "
                    "`sum(1 for _ in flow)` or call `eager()` first"
                )
            count = 0
            for _ in self:
                count += 1
            self._length = count
        return self._length

    def __or__(self, module):
        """Hand the flow to ``module.stream`` and return its result."""
        return module.stream(self)


def _derived(cls, generator_func, sources):
    """Return ``cls(generator_func)``, reading one-shot iterators or files when ``sources`` do."""
    flow = cls(generator_func)
    one_shot_sources = []
    for source in sources:
        if isinstance(source, RecordFlow):
            flow._one_shot = flow._one_shot or source._one_shot
            flow._reads_files = flow._reads_files or source._reads_files
            one_shot_sources.extend(source._one_shot_sources)
        elif isinstance(source, collections.abc.Iterator):
            flow._one_shot = True
            one_shot_sources.append(source)
    if one_shot_sources:
        flow._one_shot_sources = tuple(one_shot_sources)
    return flow


def _used_up(iterator):
    """Whether ``iterator`` is known to have nothing left, found without reading it:
    a generator that has finished, or an iterator whose length hint is 0 (a list,
    tuple or range iterator at its end)."""
    if inspect.isgenerator(iterator):
        return inspect.getgeneratorstate(iterator) == inspect.GEN_CLOSED
    try:
        return operator.length_hint(iterator, -1) == 0
    except Exception:
        return False


def _reading_files(flow):
    flow._reads_files = True
    return flow


def _close_pass(records):
    """Close an abandoned pass now, so that a file it opened is not held until collected."""
    close = getattr(records, "close", None)
    if close is not None:
        close()
