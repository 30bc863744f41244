/*
 * Computes squared MMD values for two Python lists of sample sets under several gammas.
 * sample_sets turns each list into views and stores the arrays behind them in one shared keep
 * vector; rbf_mmd_squared then allocates the outputs, releases the GIL and passes the views to the
 * kernel. The views are built from raw data pointers, so keep must live until the kernel returns.
 */
#include <string>
#include <vector>

#include "bind.hpp"
#include "tavori/mmd/rbf_mmd.hpp"

namespace tavori::bindings {

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Contiguous float64 copies (or views) of a list of 2-D arrays, kept alive by
// `keep` while the kernel reads them without the GIL.
std::vector<tavori::mmd::SampleSet> sample_sets(const py::sequence& sets, const char* name,
                                                std::vector<FloatArray>& keep) {
  std::vector<tavori::mmd::SampleSet> views;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // ensure returns a null handle and clears the Python error when conversion fails, so the test
    // below can raise a ValueError that names the list position, such as X[2].
    FloatArray a = FloatArray::ensure(sets[i]);
    if (!a) {
      throw py::value_error(std::string(name) + "[" + std::to_string(i) +
                            "] must be a numeric 2-D array");
    }
    if (a.ndim() != 2) {
      throw py::value_error(std::string(name) + "[" + std::to_string(i) +
                            "] must be a 2-D array (samples by dimensions), got " +
                            std::to_string(a.ndim()) + " dimensions");
    }
    // The view is taken before the move. Moving the handle passes on ownership without relocating
    // the NumPy data, so the pointer stays valid, even when keep grows.
    views.push_back(
        {a.data(), static_cast<std::size_t>(a.shape(0)), static_cast<std::size_t>(a.shape(1))});
    keep.push_back(std::move(a));
  }
  return views;
}

py::object rbf_mmd_squared(const py::sequence& xs_arg, const py::sequence& ys_arg,
                           const FloatArray& gammas_arg, std::int64_t n_jobs, bool ret_x_within) {
  if (gammas_arg.ndim() != 1) throw py::value_error("gammas must be a 1-D array");
  std::vector<FloatArray> keep;
  const auto xs = sample_sets(xs_arg, "X", keep);
  const auto ys = sample_sets(ys_arg, "Y", keep);
  const auto ng = static_cast<py::ssize_t>(gammas_arg.size());
  const auto nx = static_cast<py::ssize_t>(xs.size()), ny = static_cast<py::ssize_t>(ys.size());
  // Row-major layout: 2 gammas, 3 X sets and 4 Y sets give a flat span of 24, with entry (g, i, j)
  // at (g * 3 + i) * 4 + j.
  py::array_t<double> out({ng, nx, ny});
  // When the within means are not requested this has length 0, and the kernel receives an empty
  // span.
  py::array_t<double> within =
      ret_x_within ? py::array_t<double>({ng, nx}) : py::array_t<double>(0);
  const std::span<const double> gammas(gammas_arg.data(), static_cast<std::size_t>(ng));
  const std::span<double> out_view(out.mutable_data(), static_cast<std::size_t>(out.size()));
  const std::span<double> within_view(within.mutable_data(),
                                      static_cast<std::size_t>(within.size()));
  {
    Released release;
    tavori::mmd::rbf_mmd_squared(xs, ys, gammas, tavori::mmd::thread_cap(n_jobs), out_view,
                                 within_view);
  }
  if (ret_x_within) return py::make_tuple(out, within);
  return out;
}

}  // namespace

void bind_mmd(py::module_ m) {
  m.def("rbf_mmd_squared", &rbf_mmd_squared, py::arg("X"), py::arg("Y"), py::arg("gammas"),
        py::arg("n_jobs") = 1, py::arg("ret_x_within") = false,
        "Unbiased squared MMD of every pair (X[i], Y[j]) of 2-D sample sets under the kernels\n"
        "exp(-gamma * |a - b|^2): an array (gammas, len X, len Y).  With ret_x_within, also\n"
        "the (gammas, len X) mean kernel value over distinct pairs within each X set.  Every\n"
        "set needs at least 2 rows of finite values and one width; n_jobs <= 0 uses every\n"
        "core, any other value is capped at the core count.");
}

}  // namespace tavori::bindings
