// The R package's native part: .Call entries over fit_matrix. The matrix
// arrives as genes x samples (R's fit() has turned every input into that),
// is copied once, and is fitted; the result comes back as a list the R code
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
  return Rcpp::DataFrame::create(Rcpp::Named("factor") = factor,
                                 Rcpp::Named("nonzero") = nonzero,
                                 Rcpp::Named("Z0") = z0,
                                 Rcpp::Named("phi_floor") = phi_floor,
                                 Rcpp::Named("share") = share,
                                 Rcpp::Named("matches") = matches,
                                 Rcpp::Named("top_genes") = top_genes,
                                 Rcpp::Named("stringsAsFactors") = false);
}

Rcpp::List fit_list(const FitMatrixResult& result, const TableNames& names) {
  const std::vector<std::string>& genes = names.genes;
  const ModelState& s = result.state;
  const FactorCounts& counts = result.factor_counts;
  return Rcpp::List::create(Rcpp::Named("status") = "fitted",
                            Rcpp::Named("loadings") = matrix_of(s.LAM),
                            Rcpp::Named("scores") = matrix_of(s.EX.transpose()),
                            Rcpp::Named("z") = matrix_of(s.Z),
                            Rcpp::Named("psi") = vector_of(s.PSI),
                            Rcpp::Named("phi") = vector_of(s.PHI),
                            Rcpp::Named("tau") = vector_of(s.TAU),
                            Rcpp::Named("theta") = matrix_of(s.THETA),
                            Rcpp::Named("delta") = matrix_of(s.DELTA),
                            Rcpp::Named("exx") = matrix_of(s.EXX),
                            Rcpp::Named("logv") = vector_of(s.LOGV),
                            Rcpp::Named("iterations") = result.fit.last_itr,
                            Rcpp::Named("converged") = result.fit.end == FitEnd::kConverged,
                            Rcpp::Named("nonzero") = result.fit.nonzero_count,
                            Rcpp::Named("seed") = std::to_string(result.seed),
                            Rcpp::Named("threads") = Rcpp::IntegerVector::create(
                                result.fit.smallest_team, result.fit.largest_team),
                            Rcpp::Named("factors") = factor_frame(result, genes),
                            Rcpp::Named("factor_kinds") = Rcpp::IntegerVector::create(
                                Rcpp::Named("sparse") = counts.sparse,
                                Rcpp::Named("dense") = counts.dense,
                                Rcpp::Named("phi_floor") = counts.phi_at_floor,
                                Rcpp::Named("matching_groups") = counts.matching_groups),
                            Rcpp::Named("fitted_data") = fitted_data_text(s.N, s.P, names),
                            Rcpp::Named("empty_fit") = empty_fit_text(s.N));
}

std::vector<std::string> names_of(SEXP names) {
  if (Rf_isNull(names)) return {};
  return Rcpp::as<std::vector<std::string>>(names);
}

}  // namespace

// y: a double matrix, genes x samples; seed: "" or its decimal digits;
// threads: 0 for a team that follows the free cores; start: "pca" or "random";
// out: "" for no files.
extern "C" SEXP sparsefactor_fit(SEXP y,
                                 SEXP nf,
                                 SEXP seed,
                                 SEXP threads,
                                 SEXP prune_underflow,
                                 SEXP start,
                                 SEXP out,
                                 SEXP genes,
                                 SEXP samples) {
  BEGIN_RCPP
  FitMatrixOptions options;
  options.nf = Rcpp::as<int>(nf);
  const std::string seed_text = Rcpp::as<std::string>(seed);
  if (!seed_text.empty()) options.seed = std::stoull(seed_text);
  options.threads = Rcpp::as<int>(threads);
  options.prune_underflow = Rcpp::as<bool>(prune_underflow);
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
    Eigen::MatrixXd Y;
    try {
      Y.resize(P, N);
    } catch (const std::bad_alloc&) {
      throw AllocationError(allocation_failure_text("Y", P, N));
    }
    std::copy(REAL(y), REAL(y) + Y.size(), Y.data());
    const FitMatrixResult result = fit_matrix(std::move(Y), options);
    if (interrupted) return outcome("interrupted", "");
    if (!result.fit.results_complete) {
      return outcome("file",
                     "the results in \"" + options.out +
                         "\" are incomplete: see the errors on standard error");
    }
    return fit_list(result, options.names);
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

// The program's version, which the package's DESCRIPTION repeats.
extern "C" SEXP sparsefactor_version() { return Rf_mkString(SPARSEFACTOR_VERSION); }

// Raises R's interrupt, once no C++ frame is left to unwind.
extern "C" SEXP sparsefactor_interrupt() {
  Rf_onintr();
  return R_NilValue;
}

extern "C" void R_init_sparsefactor(DllInfo* info) {
  static const R_CallMethodDef entries[] = {
      {"sparsefactor_fit", reinterpret_cast<DL_FUNC>(&sparsefactor_fit), 9},
      {"sparsefactor_interrupt", reinterpret_cast<DL_FUNC>(&sparsefactor_interrupt), 0},
      {"sparsefactor_version", reinterpret_cast<DL_FUNC>(&sparsefactor_version), 0},
      {nullptr, nullptr, 0}};
  R_registerRoutines(info, nullptr, entries, nullptr, nullptr);
  R_useDynamicSymbols(info, FALSE);
}
