/*
 * Describes sliding windows over time-ordered rows as index arrays and copies the values they
 * select into new arrays. There are two routes: a plan spells out the row numbers of each window
 * in full, while taps are pairs of row offset and column relative to a window position, built once
 * and applied by gather to a run of consecutive positions. Per-series rows skip the taps and go
 * straight from data to model input. Python arguments are parsed and output sizes checked first,
 * then arrays are allocated, and the kernels fill them without the GIL. Nothing is kept between
 * calls.
 */
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/window/gather.hpp"
#include "tavori/window/plan.hpp"
#include "tavori/window/series_rows.hpp"
#include "tavori/window/sizes.hpp"

#include <Python.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavori::bindings {

namespace tw = tavori::window;

namespace {

// The three index blocks of every window of a series of n_rows rows.
py::dict window_plan(const py::object& n_rows_arg, const py::object& lookback_arg,
                     const py::object& pred_win_arg, const py::object& skip_arg) {
  const std::int64_t n_rows = int_arg(n_rows_arg, "n_rows");
  const tw::WindowShape shape{int_arg(lookback_arg, "lookback"), int_arg(pred_win_arg, "pred_win"),
                              int_arg(skip_arg, "skip")};
  // With 10 rows, a look-back of 3, a horizon of 2 and no skip the positions run from 3 to 8, so n
  // is 6; a skip of 1 moves the first to 4 and leaves 5.
  const std::int64_t n = tw::checked_elements(tw::count_windows(shape, n_rows),
                                              sizeof(std::int64_t), "window plan: windows");
  constexpr auto kIndexBytes = static_cast<std::int64_t>(sizeof(std::int64_t));
  // Both the product and its size in bytes are checked before anything is allocated, so an
  // oversized request ends in an error naming the block. For 6 windows and a look-back of 3 that
  // is 18 entries, or 144 bytes.
  tw::checked_elements(tw::checked_mul(n, shape.lookback, "window plan: look-back rows"),
                       kIndexBytes, "window plan: look-back rows");
  tw::checked_elements(tw::checked_mul(n, shape.pred_win, "window plan: target rows"),
                       kIndexBytes, "window plan: target rows");
  IndexArray positions(n), back({n, shape.lookback}), ahead({n, shape.pred_win});
  {
    // The views are taken while the GIL is held; after the release the kernels write only through
    // them and touch no Python object.
    auto p = view(positions), b = view(back), a = view(ahead);
    Released release;
    tw::fill_positions(shape, n_rows, p);
    tw::fill_lookback_rows(shape, n_rows, b);
    tw::fill_ahead_rows(shape, n_rows, a);
  }
  py::dict plan;
  plan["positions"] = positions;
  plan["lookback"] = back;
  plan["target"] = ahead;
  // Both keys refer to one array object, so an in-place change made through either is seen through
  // the other.
  plan["look_ahead"] = ahead;
  return plan;
}

// A list or array of integer indices; floats are refused rather than truncated.
std::vector<std::int64_t> to_vector(const py::object& obj) {
  py::array a = py::array::ensure(obj);
  if (!a) throw py::type_error("expected a list of integers");
  if (a.ndim() != 1) throw py::value_error("expected a one-dimensional list of integers");
  const char kind = a.dtype().kind();
  // An empty list arrives as a float64 array, so the type is only tested when there are elements,
  // and an empty list gives an empty vector.
  if (a.size() > 0 && kind != 'i' && kind != 'u') {
    throw py::type_error("indices and offsets must be integers");
  }
  using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
  // Asking for a C-contiguous array is what makes the pointer range below right: for a stepped
  // slice such as a[::2] the elements are not adjacent, and the range would read the skipped ones.
  const Ints ints = Ints::ensure(a);
  if (!ints) throw py::type_error("indices and offsets must fit in 64-bit integers");
  return {ints.data(), ints.data() + ints.size()};
}

// An integer (Python or NumPy), refusing floats and other types.
std::int64_t as_integer(py::handle value) {
  // __index__ is offered by Python and NumPy integers but not by floats, so numpy.int64(3) passes
  // and 3.0 is refused. A tuple of lags also ends here and is refused, as only a list counts as
  // lags.
  if (!PyIndex_Check(value.ptr())) {
    throw py::type_error("a look-back entry must be an integer or a list of integer lags, not " +
                         type_name(value));
  }
  return int_arg(value, "a look-back entry");
}

// Offsets and columns are parallel: element k of both together names one tap, so they must keep
// the same length and order.
py::tuple taps_to_python(const tw::Taps& taps) {
  const auto k = static_cast<py::ssize_t>(taps.size());
  IndexArray offsets(k), columns(k);
  std::copy(taps.row_offset.begin(), taps.row_offset.end(), offsets.mutable_data());
  std::copy(taps.column.begin(), taps.column.end(), columns.mutable_data());
  return py::make_tuple(offsets, columns);
}

py::tuple block_taps(const py::object& first_offset, const py::object& steps,
                     const py::object& columns) {
  // block_taps(-2, 2, [0, 3]) gives offsets -2, -2, -1, -1 and columns 0, 3, 0, 3: all columns of
  // one row come before the next row.
  const auto cols = to_vector(columns);
  return taps_to_python(tw::block_taps(int_arg(first_offset, "first_offset"),
                                       int_arg(steps, "steps"), cols));
}

// Entry j of `lookback` is an integer look-back or a list of lags of column j.
py::tuple feature_taps(const py::list& lookback, const py::object& columns) {
  std::vector<tw::FeatureLookback> entries;
  entries.reserve(lookback.size());
  for (py::handle entry : lookback) {
    tw::FeatureLookback e;
    // A lookback of [2, [1, 3]] over columns [0, 4] gives offsets -2, -1, -1, -3 and columns 0, 0,
    // 4, 4. The integer yields its rows oldest first, whereas the lags keep the order in which
    // they were listed.
    if (py::isinstance<py::list>(entry)) {
      e.is_lag_list = true;
      for (py::handle lag : entry) e.lags.push_back(as_integer(lag));
    } else {
      e.rows = as_integer(entry);
    }
    entries.push_back(std::move(e));
  }
  const auto cols = to_vector(columns);
  try {
    return taps_to_python(tw::feature_taps(entries, cols));
  } catch (const std::bad_alloc&) {
    // pybind11 would turn bad_alloc into a MemoryError by itself, but without saying what was too
    // large. Setting the Python error and throwing error_already_set carries this message to the
    // caller.
    PyErr_SetString(PyExc_MemoryError,
                    "feature_taps: the look-back entries ask for more rows than memory holds");
    throw py::error_already_set();
  }
}

// Values at the taps for windows first .. first + count - 1, as a (count, taps)
// array of the input's dtype.
// Refuses `count` windows from position `first` when they cannot all lie in
// the n_rows rows of the data, before any output is allocated for them.
void check_window_count(std::int64_t first, std::int64_t count, std::int64_t n_rows,
                        const char* what) {
  if (count < 0) {
    throw py::value_error(std::string(what) + ": the number of windows must not be negative");
  }
  // Each window has its own position, so there cannot be more windows than rows. This bounds the
  // output that callers allocate next, but it is a coarse test: whether the rows of each window
  // lie inside the data is not decided here.
  if (count > n_rows) {
    throw py::value_error(std::string(what) + ": count = " + std::to_string(count) +
                          " windows, but the data hold " + std::to_string(n_rows) +
                          " rows (one window per position at most)");
  }
  // Called only for its overflow check, the sum being dropped: a first near the largest int64
  // would otherwise wrap when the end of the run is computed.
  tw::checked_add(first, count, what);
}

py::array gather(const py::array& x, const py::object& first_arg, const py::object& count_arg,
                 const py::object& row_offsets, const py::object& columns) {
  const std::int64_t first = int_arg(first_arg, "first"), count = int_arg(count_arg, "count");
  if (x.ndim() != 2) throw py::value_error("gather needs a two-dimensional array");
  // hasobject is also true for structured types with an object field, which a comparison with the
  // plain object type would miss. Copying such values as raw bytes would duplicate pointers
  // without counting the references.
  if (x.dtype().attr("hasobject").cast<bool>()) {
    throw py::type_error("gather copies fixed-size values; arrays holding Python objects "
                         "are not supported");
  }
  tw::Taps taps{to_vector(row_offsets), to_vector(columns)};
  if (taps.row_offset.size() != taps.column.size()) {
    throw py::value_error("gather: row_offsets and columns differ in length");
  }
  // Without taps no data are read and the result has shape (count, 0), so count need not fit the
  // number of rows. A negative count still has to be refused, since it becomes a dimension of the
  // output.
  if (!taps.size()) {
    if (count < 0) throw py::value_error("gather: the number of windows must not be negative");
  } else {
    check_window_count(first, count, x.shape(0), "gather");
  }
  py::array out(x.dtype(), std::vector<py::ssize_t>{count, static_cast<py::ssize_t>(taps.size())});
  // Strides are passed in bytes and may be negative, so slices, transposed and reversed arrays are
  // read in place, without first making a contiguous copy.
  const tw::MatrixView view{static_cast<const std::byte*>(x.data()), x.shape(0), x.shape(1),
                            x.strides(0), x.strides(1), x.itemsize()};
  auto* dst = static_cast<std::byte*>(out.mutable_data());
  {
    Released release;
    // With first = 3, offsets -2, -1 and column 0 for both, row 0 of the result holds X[1, 0] and
    // X[2, 0], and row 1 holds X[2, 0] and X[3, 0].
    tw::gather(view, {first, count}, taps, dst);
  }
  return out;
}

py::tuple series_taps(const py::object& first_offset, const py::object& steps,
                      const py::object& columns) {
  // series_taps(-2, 2, [0, 3]) gives offsets -2, -1, -2, -1 and columns 0, 0, 3, 3. These are the
  // taps of block_taps in another order, with each column's steps kept together.
  const auto cols = to_vector(columns);
  return taps_to_python(tw::series_taps(int_arg(first_offset, "first_offset"),
                                        int_arg(steps, "steps"), cols));
}

using DoubleArray = py::array_t<double, py::array::c_style>;

// Per-series rows of windows first .. first + count - 1 (see series_rows.hpp).
py::dict series_rows(const py::object& X, const py::object& first_arg,
                     const py::object& count_arg, const py::object& lookback_arg,
                     const py::object& pred_win_arg, const py::object& features,
                     const py::object& targets, bool difference, bool standardize) {
  const std::int64_t first = int_arg(first_arg, "first"), count = int_arg(count_arg, "count"),
                     lookback = int_arg(lookback_arg, "lookback"),
                     pred_win = int_arg(pred_win_arg, "pred_win");
  using Doubles = py::array_t<double, py::array::forcecast>;
  // No memory layout is requested, so a float64 array is used as it is even when strided, and
  // other numeric types are converted into a copy. The view built below carries the strides for
  // that reason.
  const Doubles x = Doubles::ensure(X);
  if (!x) throw py::type_error("per-series rows need numeric data");
  if (x.ndim() != 2) throw py::value_error("per-series rows need a two-dimensional array");
  // Stands after the test for two dimensions because it reads the number of rows, which a
  // zero-dimensional array does not have.
  check_window_count(first, count, x.shape(0), "per-series rows");
  const auto fcols = to_vector(features);
  const auto tcols = to_vector(targets);
  const tw::SeriesRowsSpec spec{lookback, pred_win, difference, standardize};
  if (lookback < 1) throw py::value_error("per-series rows: lookback must be at least 1");
  if (pred_win < 1) throw py::value_error("per-series rows: pred_win must be at least 1");
  // Every output size, checked before anything is allocated.
  constexpr auto kDoubleBytes = static_cast<std::int64_t>(sizeof(double));
  // One output row per window and feature: 4 windows over 3 features make 12 rows, with the
  // features of one window next to each other.
  const std::int64_t R = tw::checked_mul(count, static_cast<std::int64_t>(fcols.size()),
                                         "per-series rows: number of rows");
  // The width counts as at least 1 here. A width of 0 would make the product 0 and let any R
  // through, although last still holds R values.
  tw::checked_elements(tw::checked_mul(R, std::max<std::int64_t>(spec.width(), 1),
                                       "per-series rows: rows"), kDoubleBytes,
                       "per-series rows: rows");
  tw::checked_elements(tw::checked_mul(R, pred_win, "per-series rows: targets"), kDoubleBytes,
                       "per-series rows: targets");
  DoubleArray rows({R, static_cast<py::ssize_t>(spec.width())});
  DoubleArray target_rows({R, static_cast<py::ssize_t>(pred_win)});
  DoubleArray last({R, py::ssize_t{1}});
  // Without standardize these arrays have no rows, so the kernel gets empty spans and the result
  // holds None in their place.
  DoubleArray mean({standardize ? R : 0, py::ssize_t{1}});
  DoubleArray scale({standardize ? R : 0, py::ssize_t{1}});
  const auto span_of = [](DoubleArray& a) {
    return std::span<double>(a.mutable_data(), static_cast<std::size_t>(a.size()));
  };
  // The five spans have the same type, so the compiler would not notice two of them swapped; their
  // order must follow the fields of SeriesRowsOut.
  const tw::SeriesRowsOut out{span_of(rows), span_of(target_rows), span_of(last), span_of(mean),
                              span_of(scale)};
  const tw::MatrixView view{reinterpret_cast<const std::byte*>(x.data()), x.shape(0),
                            x.shape(1), x.strides(0), x.strides(1), x.itemsize()};
  {
    Released release;
    // Take a look-back of 2 with values 1, 3 and a target of 5. With standardize alone the mean is
    // 2 and the scale 1, so the row becomes -1, 1 and the target 3. With difference alone the row
    // is 2 and the target 5 - 3 = 2.
    tw::series_rows(view, {first, count}, fcols, tcols, spec, out);
  }
  py::dict result;
  result["rows"] = rows;
  result["targets"] = target_rows;
  result["last"] = last;
  // Both branches of the conditional need a common type, hence the explicit py::object around the
  // array.
  result["mean"] = standardize ? py::object(mean) : py::none();
  result["scale"] = standardize ? py::object(scale) : py::none();
  return result;
}

}  // namespace

void bind_window(py::module_ m) {
  m.def("count_windows",
        [](const py::object& n_rows, const py::object& lookback, const py::object& pred_win,
           const py::object& skip) {
          // The braces fill WindowShape in the order look-back, horizon, skip. All three are
          // integers, so a swap would compile and merely give wrong counts.
          return tw::count_windows({int_arg(lookback, "lookback"), int_arg(pred_win, "pred_win"),
                                    int_arg(skip, "skip")},
                                   int_arg(n_rows, "n_rows"));
        },
        py::arg("n_rows"), py::arg("lookback"), py::arg_v("pred_win", py::int_(1), "1"), py::arg_v("skip", py::int_(0), "0"),
        "Number of lag windows in a series of n_rows rows.");
  m.def("window_plan", &window_plan, py::arg("n_rows"), py::arg("lookback"),
        py::arg_v("pred_win", py::int_(1), "1"), py::arg_v("skip", py::int_(0), "0"),
        R"doc(Row indices of every lag window of a series of ``n_rows`` rows.

Returns a dict of int64 arrays: ``positions`` (windows,), the first predicted
row of each window; ``lookback`` (windows, lookback), rows ``i - lookback ..
i - 1``; ``target`` and ``look_ahead`` (windows, pred_win), rows ``i .. i +
pred_win - 1`` (the same array).  ``X.take(plan["lookback"], axis=0)`` gives
the windows.  Raises ValueError for a look-back or horizon below 1 or a
negative skip.)doc");

  m.def("window_positions",
        [](const py::object& n_rows, const py::object& lookback, const py::object& pred_win,
           const py::object& skip) {
          // The row count comes last in this call although it is the first Python argument. With
          // 10 rows, a look-back of 3 and a horizon of 0 the answer is (3, 8): position 10, just
          // past the last row, is included, which suits forecasting beyond the data.
          const auto p = tw::window_positions(int_arg(lookback, "lookback"),
                                              int_arg(pred_win, "pred_win"),
                                              int_arg(skip, "skip"), int_arg(n_rows, "n_rows"));
          return py::make_tuple(p.first, p.count);
        },
        py::arg("n_rows"), py::arg("lookback"), py::arg_v("pred_win", py::int_(1), "1"), py::arg_v("skip", py::int_(0), "0"),
        R"doc(First window position and number of windows, as ``(first, count)``.

Positions run from ``lookback + skip`` to ``n_rows - pred_win``; ``pred_win`` may
be 0.  Raises ValueError for a look-back below 1 or a negative horizon or skip.)doc");
  m.def("block_taps", &block_taps, py::arg("first_offset"), py::arg("steps"), py::arg("columns"),
        R"doc(Taps ``(row_offsets, columns)`` of a block of ``steps`` rows.

The rows are ``first_offset .. first_offset + steps - 1`` from the window
position, each over all ``columns``, step by step.  ``block_taps(-L, L, F)`` is
the look-back block of an integer look-back, ``block_taps(0, p, T)`` a target
block.)doc");
  // lookback is bound as a Python list, so a tuple is refused by pybind11 before the function
  // runs, while columns may be any integer sequence NumPy can read.
  m.def("feature_taps", &feature_taps, py::arg("lookback"), py::arg("columns"),
        R"doc(Taps ``(row_offsets, columns)`` of a per-feature look-back.

Entry j of ``lookback`` reads ``columns[j]``: an integer k takes the last k rows
of the window (oldest first), a list of lags takes the row ``lag`` rows before the
window position for each lag in order.  Raises ValueError for a look-back or lag
below 1, IndexError for more entries than columns, TypeError for an entry that
is neither an integer nor a list.)doc");
  m.def("series_taps", &series_taps, py::arg("first_offset"), py::arg("steps"),
        py::arg("columns"),
        R"doc(Taps ``(row_offsets, columns)`` of a series-major block.

For each column in order, the rows ``first_offset .. first_offset + steps - 1``
from the window position.  Gathering ``series_taps(-L, L, F)`` gives a
``(windows, len(F) * L)`` array that reshapes to one row per window and series.)doc");
  m.def("series_rows", &series_rows, py::arg("X"), py::arg("first"), py::arg("count"),
        py::arg("lookback"), py::arg("pred_win"), py::arg("features"), py::arg("targets"),
        py::arg("difference") = false, py::arg("standardize") = false,
        R"doc(Per-series rows of the windows at positions ``first .. first + count - 1``.

Row ``w * S + j`` holds the ``lookback`` values of ``features[j]`` before window
w (or their first differences when ``difference``), its targets the values of
``targets[j]`` from the window position on for ``pred_win`` steps (less the last
window value when ``difference``).  With ``standardize`` both are centred on the
row's mean and divided by its population standard deviation (1 for a row of
equal values).  ``X`` is read as float64.  Returns a dict of float64 arrays:
``rows`` (R, width), ``targets`` (R, pred_win), ``last``, ``mean`` and ``scale``
(R, 1; the last two None without ``standardize``).  Raises ValueError for a
look-back or horizon below 1 or column lists of different lengths, IndexError
for a column or window outside ``X``.)doc");
  // X is bound as a NumPy array and nested lists are refused, since the result takes over the
  // dtype of the input. series_rows differs here: it accepts any object that converts to float64.
  m.def("gather", &gather, py::arg("X"), py::arg("first"), py::arg("count"),
        py::arg("row_offsets"), py::arg("columns"),
        R"doc(Gather the taps of windows ``first .. first + count - 1`` from ``X``.

Returns a new C-contiguous ``(count, len(columns))`` array of ``X``'s dtype whose
row w holds ``X[first + w + row_offsets[k], columns[k]]`` for each k; negative
columns count from the end.  Values are copied bit for bit and the GIL is
released while copying.  Raises IndexError when a tap falls outside ``X`` and
TypeError for object arrays.)doc");
}

}  // namespace tavori::bindings
