#pragma once

// The result files of a fit: a snapshot of every estimated quantity, written
// into the output directory when the fitting loop asks for one, and the
// marker "final" after the snapshot of a converged fit. Reads the model state
// only.
//
// A snapshot is thirteen files (K factors, P variables, N samples at the
// time of writing):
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
// the exact, named tables "loadings.tsv" and "scores.tsv", with
// "gene_means.tsv" where the data were centred before the fit
// (io/named_tables.h). Every quantity is written in the data's units, also
// where the fit ran on the data times a power of two (model/data_units.h).
//
// A run of hours must never lose its last good results, and a reader must
// never take files of two snapshots for one. So every file is first written
// whole to "<name>.tmp" and put on disk; only when all of them are written
// are they renamed over the old files, "itr" last. "itr" is the seal: it is
// removed before the first rename and comes back with the new iteration
// after the last, so a directory with an "itr" holds one whole snapshot of
// that iteration, and one without holds none (a run was killed in those few
// renames, or a rename failed). A file that cannot be written is reported
// on standard error with its path and the reason; the snapshot is then
// given up, its temporaries removed, and the directory keeps the previous
// snapshot as it was. The files are reached through the run's
// ResultDirectory, which never writes through a link (result_directory.h).

#include <string>

#include "io/result_directory.h"
#include "io/table_names.h"
#include "model/model_state.h"

// Prints "Iteration <itr>" on standard output (flushed), then writes the
// thirteen result files and the three tables of iteration itr as one
// snapshot. The tables name the genes and samples by `names`, or number
// them where it is empty. The first snapshot of a run also removes an
// earlier run's "final" and publishes this run's record (or removes an
// earlier run's record where this run has none). Returns false, reported,
// if the snapshot could not be written whole.
bool write_snapshot(ResultDirectory& dir,
                    int itr,
                    const ModelState& state,
                    const TableNames& names = TableNames());
// The same into a directory that no run holds (ResultDirectory::open_unlocked).
bool write_snapshot(const std::string& out_dir,
                    int itr,
                    const ModelState& state,
                    const TableNames& names = TableNames());

// Writes "final" holding "done", after the converged fit's snapshot; false
// (reported) if it could not be written.
bool write_final_marker(ResultDirectory& dir);
bool write_final_marker(const std::string& out_dir);

// Opens and locks the run's output directory (ResultDirectory::open_locked)
// and removes the temporaries that a killed run left there. An earlier
// run's results, "final" and record stay until this run's first snapshot
// replaces them, so a run that ends before it leaves them as they were.
// Throws RunError.
ResultDirectory open_result_directory(const std::string& out);
