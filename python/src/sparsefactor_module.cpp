// The Python module's native part, sparsefactor._sparsefactor: one call that
// hands a float64 array to fit_matrix as the fit's P x N matrix (in place
// where its memory order allows, copied otherwise), runs the fit with
// the GIL released, and returns the fit as a dict of numpy arrays and plain
// values; and the library's tables of a fit, the associations of the
// factors with annotations of the samples and the factors' order by share. The Python package
// around it turns the inputs people hold (data frames, AnnData, other dtypes) into that array and
// builds the result object.
//
// The GIL is taken back only for moments: after each iteration to call the
// progress callable and to let Python see a pending signal. A Python error
// raised there (KeyboardInterrupt included) is left set on this thread, the
// fit stops between iterations, and the error is raised once the fit has
// unwound.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/fit_matrix.h"
#include "app/fitted_data_text.h"
#include "app/forked_child.h"
#include "base/allocate_matrix.h"
#include "base/run_error.h"
#include "io/factor_table_text.h"
#include "model/data_units.h"
#include "model/factor_associations.h"
#include "model/share_order.h"

namespace py = pybind11;

namespace {

// The message whole, a NUL byte included, and bytes that are not UTF-8
// (from a file's text) escaped.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

// Y (P x N) from an array of genes x samples or samples x genes. An array
// whose memory is already the fit's column-major P x N matrix (C order
// samples x genes, or Fortran order genes x samples) is read where it lies,
// without a copy: the fit only reads it, and the caller's array outlives
// the call. Any other strides are copied once.
DataMatrix data_matrix(const py::array_t<double>& array, bool genes_in_rows) {
  const auto values = array.unchecked<2>();
  const py::ssize_t P = genes_in_rows ? values.shape(0) : values.shape(1);
  const py::ssize_t N = genes_in_rows ? values.shape(1) : values.shape(0);
  if (P > INT_MAX || N > INT_MAX) {
    raise(PyExc_ValueError, "the matrix has more than 2147483647 genes or samples");
  }
  const int fit_order = genes_in_rows ? py::array::f_style : py::array::c_style;
  if ((array.flags() & fit_order) != 0) return DataMatrix(array.data(), P, N);
  Eigen::MatrixXd Y;
  try {
    Y.resize(P, N);
  } catch (const std::bad_alloc&) {
    throw AllocationError(allocation_failure_text("Y", P, N));
  }
  for (py::ssize_t j = 0; j < N; ++j) {
    for (py::ssize_t i = 0; i < P; ++i) Y(i, j) = genes_in_rows ? values(i, j) : values(j, i);
  }
  return DataMatrix(std::move(Y));
}

py::list factor_records(const FitMatrixResult& result, const std::vector<std::string>& genes) {
  py::list records;
  for (std::size_t k = 0; k < result.factors.size(); ++k) {
    const FactorRow& row = result.factors[k];
    py::dict record;
    record["factor"] = k + 1;
    record["nonzero"] = row.nonzero;
    record["Z0"] = row.z0;
    record["phi_floor"] = row.phi_at_floor;
    record["share"] = row.share;
    record["matches"] = row.match >= 0 ? py::object(py::int_(row.match + 1)) : py::none();
    record["top_genes"] = top_genes_text(row, genes);
    if (row.found >= 0.0) record["found"] = row.found;
    records.append(std::move(record));
  }
  return records;
}

// Every quantity in the data's units, as the result files hold them.
py::dict result_dict(const FitMatrixResult& result, const std::vector<std::string>& genes) {
  const ModelState& s = result.state;
  const int k = s.data_scale_exponent;
  py::dict fit;
  fit["loadings"] = in_data_units(s.LAM, QuantityUnit::kLoading, k);
  fit["scores"] = Eigen::MatrixXd(s.EX.transpose());
  fit["z"] = s.Z;
  fit["psi"] = in_data_units(s.PSI, QuantityUnit::kVariance, k);
  fit["phi"] = in_data_units(s.PHI, QuantityUnit::kVariance, k);
  fit["tau"] = in_data_units(s.TAU, QuantityUnit::kInverseVariance, k);
  fit["theta"] = in_data_units(s.THETA, QuantityUnit::kVariance, k);
  fit["delta"] = in_data_units(s.DELTA, QuantityUnit::kInverseVariance, k);
  fit["exx"] = s.EXX;
  fit["scale_exponent"] = k;
  fit["gene_means"] = s.gene_means.size() > 0 ? py::object(py::cast(s.gene_means)) : py::none();
  fit["warnings"] = result.warnings;
  fit["logv"] = s.LOGV;
  fit["iterations"] = result.fit.last_itr;
  fit["converged"] = result.fit.end == FitEnd::kConverged;
  fit["nonzero"] = result.fit.nonzero_count;
  fit["seed"] = result.seed;
  fit["threads"] = py::make_tuple(result.fit.smallest_team, result.fit.largest_team);
  fit["factors"] = factor_records(result, genes);
  fit["restarts"] = result.restarts;
  fit["found"] = result.K_found;
  const FactorCounts& counts = result.factor_counts;
  fit["factor_kinds"] = py::dict(py::arg("sparse") = counts.sparse,
                                 py::arg("dense") = counts.dense,
                                 py::arg("phi_floor") = counts.phi_at_floor,
                                 py::arg("matching_groups") = counts.matching_groups);
  return fit;
}

py::dict fit(const py::array_t<double>& array,
             bool genes_in_rows,
             int nf,
             std::optional<std::uint64_t> seed,
             int threads,
             bool prune_underflow,
             bool centre,
             const std::string& start,
             int restarts,
             const std::string& out,
             std::vector<std::string> genes,
             std::vector<std::string> samples,
             const std::vector<std::string>& symbols,
             const py::object& progress,
             bool progress_line) {
  if (array.ndim() != 2) raise(PyExc_ValueError, "the matrix must have two dimensions");
  FitMatrixOptions options;
  options.nf = nf;
  options.seed = seed;
  options.threads = threads;
  options.prune_underflow = prune_underflow;
  options.centre = centre;
  options.centre_option = "centre=True";
  options.restarts = restarts;
  options.out = out;
  options.caller = "sparsefactor.fit";
  options.names.genes = std::move(genes);
  options.names.samples = std::move(samples);
  // Python counts from 0, as its arrays and frames do.
  options.first_number = 0;
  options.progress_line = progress_line;
  bool python_error = false;
  if (!progress.is_none()) {
    options.on_iteration = [&](int itr, int K, long long nonzero_count) {
      if (python_error) return;
      py::gil_scoped_acquire gil;
      try {
        progress(itr, K, nonzero_count);
      } catch (py::error_already_set& error) {
        error.restore();
        python_error = true;
      }
    };
  }
  options.stop_requested = [&] {
    if (python_error) return true;
    py::gil_scoped_acquire gil;
    python_error = PyErr_CheckSignals() != 0;
    return python_error;
  };
  try {
    options.start = convert_start("start", start);
    FitMatrixResult result;
    {
      DataMatrix Y = data_matrix(array, genes_in_rows);
      py::gil_scoped_release release;
      result = fit_matrix(std::move(Y), options);
    }
    if (python_error) throw py::error_already_set();
    if (!result.fit.results_complete) {
      raise(PyExc_OSError,
            "the results in \"" + out + "\" are incomplete: see the errors on standard error");
    }
    py::dict fitted = result_dict(result, symbols.empty() ? options.names.genes : symbols);
    fitted["fitted_data"] = fitted_data_text(result.state.N, result.state.P, options.names);
    fitted["empty_fit"] = empty_fit_text(result.state.N);
    return fitted;
  } catch (const OutputError& error) {
    raise(PyExc_OSError, error.what());
  } catch (const AllocationError& error) {
    raise(PyExc_MemoryError, error.what());
  } catch (const RunError& error) {
    raise(PyExc_ValueError, error.what());
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, "out of memory while fitting");
  }
}

// The annotations come as (name, numeric, values): numbers as floats with
// NaN for missing, groups as one text per sample with "" for missing.
py::dict associate(const Eigen::MatrixXd& scores, const py::list& columns) {
  std::vector<Annotation> annotations;
  for (const py::handle column : columns) {
    const py::tuple entry = py::reinterpret_borrow<py::tuple>(column);
    const std::string name = entry[0].cast<std::string>();
    if (entry[1].cast<bool>()) {
      annotations.push_back(numeric_annotation(name, entry[2].cast<std::vector<double>>()));
    } else {
      annotations.push_back(group_annotation(name, entry[2].cast<std::vector<std::string>>()));
    }
  }
  std::vector<Association> rows;
  {
    py::gil_scoped_release release;
    rows = associate_factors(scores, annotations);
  }
  py::list annotation, group, test, factor, samples, in_group, effect, p, p_adjusted, best;
  for (const Association& row : rows) {
    const Annotation& a = annotations[static_cast<std::size_t>(row.annotation)];
    annotation.append(a.name);
    group.append(row.level < 0 ? py::object(py::none())
                               : py::str(a.names[static_cast<std::size_t>(row.level)]));
    test.append(row.level < 0 ? "rank correlation" : "groups");
    factor.append(row.factor + 1);
    samples.append(row.samples);
    in_group.append(row.in_group);
    effect.append(row.effect);
    p.append(row.p);
    p_adjusted.append(row.p_adjusted);
    best.append(row.best);
  }
  return py::dict(py::arg("annotation") = annotation,
                  py::arg("group") = group,
                  py::arg("test") = test,
                  py::arg("factor") = factor,
                  py::arg("samples") = samples,
                  py::arg("in_group") = in_group,
                  py::arg("effect") = effect,
                  py::arg("p_value") = p,
                  py::arg("p_adjusted") = p_adjusted,
                  py::arg("best") = best);
}

py::tuple share_order(const std::vector<double>& share) {
  const ShareOrder order = order_by_share(share);
  return py::make_tuple(order.order, order.cumulative);
}

}  // namespace

PYBIND11_MODULE(_sparsefactor, module) {
  module.doc() = "The native part of sparsefactor: use sparsefactor.fit.";
  module.attr("__version__") = SPARSEFACTOR_VERSION;
  module.def("forked_after_fit", &forked_after_fit);
  module.def("fit",
             &fit,
             py::arg("array"),
             py::arg("genes_in_rows"),
             py::arg("nf"),
             py::arg("seed"),
             py::arg("threads"),
             py::arg("prune_underflow"),
             py::arg("centre"),
             py::arg("start"),
             py::arg("restarts"),
             py::arg("out"),
             py::arg("genes"),
             py::arg("samples"),
             py::arg("symbols"),
             py::arg("progress"),
             py::arg("progress_line"));
  module.def("associate", &associate, py::arg("scores"), py::arg("columns"));
  module.def("order_by_share", &share_order, py::arg("share"));
}
