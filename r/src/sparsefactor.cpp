// The R package's native part: .Call entries over fit_matrix, and over the
// library's tables of a fit (the associations with the samples'
// annotations, the order by share). The matrix arrives as a double matrix
// of genes x samples (R's fit() has turned every input into that), is read
// in place, and is fitted; the result comes back as a list the R code
// dresses with names and a class.
//
// R's errors and interrupts jump (longjmp) out of the code that raises them,
// which would skip the destructors of the C++ frames in between. So no R
// error is raised here while C++ objects are alive: the fit's errors come
// back as a kind and a message, for the R code to signal; the interrupt is
// looked for inside R_ToplevelExec, which catches the jump; and the
// interrupt itself is raised by a separate entry, called by the R code once
// the fit has unwound.

#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "app/fit_matrix.h"
#include "app/fitted_data_text.h"
#include "base/allocate_matrix.h"
#include "base/run_error.h"
#include "io/factor_table_text.h"
#include "model/data_units.h"
#include "model/factor_associations.h"
#include "model/share_order.h"

// R's own interrupt (Rinterface.h, whose other declarations meet Rcpp's).
extern "C" void Rf_onintr(void);

namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// True when the user has asked to stop; the jump of R_CheckUserInterrupt
// ends inside R_ToplevelExec.
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

Rcpp::List outcome(const char* status, const std::string& message) {
  return Rcpp::List::create(Rcpp::Named("status") = status, Rcpp::Named("message") = message);
}

Rcpp::NumericMatrix matrix_of(const Eigen::MatrixXd& m) {
  Rcpp::NumericMatrix r(static_cast<int>(m.rows()), static_cast<int>(m.cols()));
  std::copy(m.data(), m.data() + m.size(), r.begin());
  return r;
}

Rcpp::NumericVector vector_of(const Eigen::VectorXd& v) {
  return Rcpp::NumericVector(v.data(), v.data() + v.size());
}

Rcpp::DataFrame factor_frame(const FitMatrixResult& result, const std::vector<std::string>& genes) {
  const int K = static_cast<int>(result.factors.size());
  Rcpp::IntegerVector factor(K), nonzero(K), matches(K);
  Rcpp::NumericVector z0(K), share(K);
  Rcpp::LogicalVector phi_floor(K);
  Rcpp::CharacterVector top_genes(K);
  for (int k = 0; k < K; ++k) {
    const FactorRow& row = result.factors[static_cast<std::size_t>(k)];
    factor[k] = k + 1;
    // At most P, which is an int.
    nonzero[k] = static_cast<int>(row.nonzero);
    z0[k] = row.z0;
    phi_floor[k] = row.phi_at_floor;
    share[k] = row.share;
    matches[k] = row.match >= 0 ? row.match + 1 : NA_INTEGER;
    top_genes[k] = top_genes_text(row, genes);
  }
  Rcpp::DataFrame frame = Rcpp::DataFrame::create(Rcpp::Named("factor") = factor,
                                                  Rcpp::Named("nonzero") = nonzero,
                                                  Rcpp::Named("Z0") = z0,
                                                  Rcpp::Named("phi_floor") = phi_floor,
                                                  Rcpp::Named("share") = share,
                                                  Rcpp::Named("matches") = matches,
                                                  Rcpp::Named("top_genes") = top_genes,
                                                  Rcpp::Named("stringsAsFactors") = false);
  if (result.restarts > 0) {
    Rcpp::NumericVector found(K);
    for (int k = 0; k < K; ++k) found[k] = result.factors[static_cast<std::size_t>(k)].found;
    frame["found"] = found;
  }
  return frame;
}

// `genes` name the top genes of the factor table: the genes' names, or the
// symbols the caller gave for them.
Rcpp::List fit_list(const FitMatrixResult& result,
                    const TableNames& names,
                    const std::vector<std::string>& genes) {
  const ModelState& s = result.state;
  const FactorCounts& counts = result.factor_counts;
  // Every quantity in the data's units, as the result files hold them.
  const int k = s.data_scale_exponent;
  const auto units = [k](const Eigen::MatrixXd& m, QuantityUnit unit) {
    return in_data_units(m, unit, k);
  };
  Rcpp::List fit = Rcpp::List::create(
      Rcpp::Named("status") = "fitted",
      Rcpp::Named("loadings") = matrix_of(units(s.LAM, QuantityUnit::kLoading)),
      Rcpp::Named("scores") = matrix_of(s.EX.transpose()),
      Rcpp::Named("z") = matrix_of(s.Z),
      Rcpp::Named("psi") = vector_of(units(s.PSI, QuantityUnit::kVariance)),
      Rcpp::Named("phi") = vector_of(units(s.PHI, QuantityUnit::kVariance)),
      Rcpp::Named("tau") = vector_of(units(s.TAU, QuantityUnit::kInverseVariance)),
      Rcpp::Named("theta") = matrix_of(units(s.THETA, QuantityUnit::kVariance)),
      Rcpp::Named("delta") = matrix_of(units(s.DELTA, QuantityUnit::kInverseVariance)),
      Rcpp::Named("exx") = matrix_of(s.EXX));
  // Rcpp::List::create takes at most 20 entries.
  fit["logv"] = vector_of(s.LOGV);
  fit["iterations"] = result.fit.last_itr;
  fit["converged"] = result.fit.end == FitEnd::kConverged;
  fit["nonzero"] = result.fit.nonzero_count;
  fit["seed"] = std::to_string(result.seed);
  fit["threads"] = Rcpp::IntegerVector::create(result.fit.smallest_team, result.fit.largest_team);
  fit["factors"] = factor_frame(result, genes);
  fit["restarts"] = result.restarts;
  fit["found"] = result.K_found;
  fit["factor_kinds"] =
      Rcpp::IntegerVector::create(Rcpp::Named("sparse") = counts.sparse,
                                  Rcpp::Named("dense") = counts.dense,
                                  Rcpp::Named("phi_floor") = counts.phi_at_floor,
                                  Rcpp::Named("matching_groups") = counts.matching_groups);
  fit["scale_exponent"] = k;
  fit["gene_means"] = s.gene_means.size() > 0 ? Rcpp::wrap(vector_of(s.gene_means)) : R_NilValue;
  fit["warnings"] = Rcpp::wrap(result.warnings);
  fit["fitted_data"] = fitted_data_text(s.N, s.P, names);
  fit["empty_fit"] = empty_fit_text(s.N);
  return fit;
}

std::vector<std::string> names_of(SEXP names) {
  if (Rf_isNull(names)) return {};
  return Rcpp::as<std::vector<std::string>>(names);
}

}  // namespace

// y: a double matrix, genes x samples; seed: "" or its decimal digits;
// threads: 0 for a team that follows the free cores; start: "pca" or "random";
// restarts: 1 to 1000; out: "" for no files; symbols: NULL, or the names for
// the top genes.
extern "C" SEXP sparsefactor_fit(SEXP y,
                                 SEXP nf,
                                 SEXP seed,
                                 SEXP threads,
                                 SEXP prune_underflow,
                                 SEXP centre,
                                 SEXP start,
                                 SEXP restarts,
                                 SEXP out,
                                 SEXP genes,
                                 SEXP samples,
                                 SEXP symbols) {
  BEGIN_RCPP
  FitMatrixOptions options;
  options.nf = Rcpp::as<int>(nf);
  const std::string seed_text = Rcpp::as<std::string>(seed);
  if (!seed_text.empty()) options.seed = std::stoull(seed_text);
  options.threads = Rcpp::as<int>(threads);
  options.prune_underflow = Rcpp::as<bool>(prune_underflow);
  options.centre = Rcpp::as<bool>(centre);
  options.centre_option = "centre = TRUE";
  options.restarts = Rcpp::as<int>(restarts);
  const std::string start_text = Rcpp::as<std::string>(start);
  options.out = Rcpp::as<std::string>(out);
  options.caller = "sparsefactor::fit";
  options.names.genes = names_of(genes);
  options.names.samples = names_of(samples);
  bool interrupted = false;
  options.stop_requested = [&interrupted] {
    interrupted = interrupted || interrupt_pending();
    return interrupted;
  };
  const int P = Rf_nrows(y);
  const int N = Rf_ncols(y);
  try {
    options.start = convert_start("start", start_text);
    // R's matrix is column-major, the fit's own layout: the fit reads it in
    // place (never writing into it) while .Call keeps it alive.
    const FitMatrixResult result = fit_matrix(DataMatrix(REAL(y), P, N), options);
    if (interrupted) return outcome("interrupted", "");
    if (!result.fit.results_complete) {
      return outcome("file",
                     "the results in \"" + options.out +
                         "\" are incomplete: see the errors on standard error");
    }
    const std::vector<std::string> top_gene_names = names_of(symbols);
    return fit_list(
        result, options.names, top_gene_names.empty() ? options.names.genes : top_gene_names);
  } catch (const OutputError& error) {
    return outcome("file", error.what());
  } catch (const AllocationError& error) {
    return outcome("memory", error.what());
  } catch (const RunError& error) {
    return outcome("input", error.what());
  } catch (const std::bad_alloc&) {
    return outcome("memory", "out of memory while fitting");
  }
  END_RCPP
}

// scores: a double matrix, samples x factors; names: the annotations'
// names; numeric: which are numbers; values: per annotation, a double
// vector (NaN missing) or a character vector ("" missing). The R code has
// checked the shapes.
extern "C" SEXP sparsefactor_associate(SEXP scores, SEXP names, SEXP numeric, SEXP values) {
  BEGIN_RCPP
  const Rcpp::NumericMatrix matrix(scores);
  const Eigen::Map<const Eigen::MatrixXd> scores_of(matrix.begin(), matrix.nrow(), matrix.ncol());
  const std::vector<std::string> annotation_names = Rcpp::as<std::vector<std::string>>(names);
  const std::vector<bool> is_numeric = Rcpp::as<std::vector<bool>>(numeric);
  const Rcpp::List columns(values);
  std::vector<Annotation> annotations;
  for (std::size_t a = 0; a < annotation_names.size(); ++a) {
    const int n = static_cast<int>(a);
    annotations.push_back(
        is_numeric[a]
            ? numeric_annotation(annotation_names[a], Rcpp::as<std::vector<double>>(columns[n]))
            : group_annotation(annotation_names[a],
                               Rcpp::as<std::vector<std::string>>(columns[n])));
  }
  const std::vector<Association> rows = associate_factors(scores_of, annotations);
  const int R = static_cast<int>(rows.size());
  Rcpp::CharacterVector annotation(R), group(R), test(R);
  Rcpp::IntegerVector factor(R), samples(R), in_group(R);
  Rcpp::NumericVector effect(R), p(R), p_adjusted(R);
  Rcpp::LogicalVector best(R);
  for (int r = 0; r < R; ++r) {
    const Association& row = rows[static_cast<std::size_t>(r)];
    const Annotation& a = annotations[static_cast<std::size_t>(row.annotation)];
    annotation[r] = a.name;
    group[r] = row.level < 0 ? Rcpp::String(NA_STRING)
                             : Rcpp::String(a.names[static_cast<std::size_t>(row.level)]);
    test[r] = row.level < 0 ? "rank correlation" : "groups";
    factor[r] = row.factor + 1;
    samples[r] = row.samples;
    in_group[r] = row.in_group;
    effect[r] = row.effect;
    p[r] = row.p;
    p_adjusted[r] = row.p_adjusted;
    best[r] = row.best;
  }
  return Rcpp::DataFrame::create(Rcpp::Named("annotation") = annotation,
                                 Rcpp::Named("group") = group,
                                 Rcpp::Named("test") = test,
                                 Rcpp::Named("factor") = factor,
                                 Rcpp::Named("samples") = samples,
                                 Rcpp::Named("in_group") = in_group,
                                 Rcpp::Named("effect") = effect,
                                 Rcpp::Named("p_value") = p,
                                 Rcpp::Named("p_adjusted") = p_adjusted,
                                 Rcpp::Named("best") = best,
                                 Rcpp::Named("stringsAsFactors") = false);
  END_RCPP
}

// The factors by share, largest first (numbers from 1), and the running
// total of their shares.
extern "C" SEXP sparsefactor_order_by_share(SEXP share) {
  BEGIN_RCPP
  const ShareOrder order = order_by_share(Rcpp::as<std::vector<double>>(share));
  Rcpp::IntegerVector factors(order.order.begin(), order.order.end());
  return Rcpp::List::create(Rcpp::Named("order") = factors + 1,
                            Rcpp::Named("cumulative") = Rcpp::wrap(order.cumulative));
  END_RCPP
}

// The program's version, which the package's DESCRIPTION repeats.
extern "C" SEXP sparsefactor_version() { return Rf_mkString(SPARSEFACTOR_VERSION); }

// Raises R's interrupt, once no C++ frame is left to unwind.
extern "C" SEXP sparsefactor_interrupt() {
  Rf_onintr();
  return R_NilValue;
}

extern "C" void R_init_sparsefactor(DllInfo* info) {
  static const R_CallMethodDef entries[] = {
      {"sparsefactor_fit", reinterpret_cast<DL_FUNC>(&sparsefactor_fit), 12},
      {"sparsefactor_associate", reinterpret_cast<DL_FUNC>(&sparsefactor_associate), 4},
      {"sparsefactor_order_by_share", reinterpret_cast<DL_FUNC>(&sparsefactor_order_by_share), 1},
      {"sparsefactor_interrupt", reinterpret_cast<DL_FUNC>(&sparsefactor_interrupt), 0},
      {"sparsefactor_version", reinterpret_cast<DL_FUNC>(&sparsefactor_version), 0},
      {nullptr, nullptr, 0}};
  R_registerRoutines(info, nullptr, entries, nullptr, nullptr);
  R_useDynamicSymbols(info, FALSE);
}
