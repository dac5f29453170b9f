#pragma once

// The result files of a fit: a snapshot of every estimated quantity, written
// into the output directory when the fitting loop asks for one, and the
// marker "final" after the snapshot of a converged fit. Reads the model state
// only.
//
// A snapshot is thirteen files, in this order (K factors, P variables, N
// samples at the time of writing):
//   itr    the iteration number, in decimal
//   LAM    LAM transposed: line k holds the loadings of factor k (K x P)
//   Z      as stored (2 x K)
//   LOGV   as stored (2 x 1)
//   EX     EX transposed: line j holds the factor values of sample j (N x K)
//   EXX    as stored (K x K)
//   THETA  THETA transposed (K x P)
//   DELTA  DELTA transposed (K x P)
//   PHI    one value per line (K x 1)
//   TAU    one value per line (K x 1)
//   ETA    one value
//   GAMMA  one value, as set at the end of the same iteration
//   PSI    the residual variances, one value per line (P x 1)
// each in the matrix text format followed by one newline, and then the table
// "factors.tsv" that describes the factors (see io/factor_table_text.h) and
// the exact, named tables "loadings.tsv" and "scores.tsv"
// (io/named_tables.h).
//
// A run of hours must never lose its last good results: every file is
// written to "<name>.tmp" in the output directory, flushed to disk and then
// renamed over the old file, so a crash, a kill or a full disk mid-snapshot
// leaves each file holding either the previous snapshot or the new one,
// whole. "itr" goes first, so it already names the new iteration while the
// others are being replaced. A file that cannot be written is reported on
// standard error with its path and the reason, its temporary is removed, and
// the remaining files are still tried.

#include <string>

#include "io/table_names.h"
#include "model/model_state.h"

// Prints "Iteration <itr>" on standard output (flushed), then writes the
// thirteen result files and the three tables of iteration itr. The tables
// name the genes and samples by `names`, or number them where it is empty. Returns false if any
// file could not be written whole.
bool write_snapshot(const std::string& out_dir,
                    int itr,
                    const ModelState& state,
                    const TableNames& names = TableNames());

// Writes "final" holding "done"; false (reported) if it could not be written.
bool write_final_marker(const std::string& out_dir);

// Removes a "final" left in the output directory by an earlier run, before
// this run writes anything there: it would otherwise vouch for results that
// this run is about to replace, and stay behind if this run never converges.
// Throws RunError when an existing marker cannot be removed.
void remove_stale_final_marker(const std::string& out_dir);
