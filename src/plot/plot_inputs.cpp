/*
 * Reads a result directory into one PlotInputs while a fit may be rewriting it. read_plot_inputs
 * checks the directory, then takes the seal before and after each pass of read_sealed_inputs and
 * returns only when the two match. A failed pass is repeated only if the seal has changed. Within
 * a pass LAM comes first, because Z and EX are checked against its factor count.
 */
#include "plot/plot_inputs.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "plot/plot_error.h"
#include "plot/row_names.h"
#include "plot/run_record.h"

namespace {

constexpr double kMaxIteration = std::numeric_limits<int>::max();

bool exists(const std::string& path) {
  std::error_code ignored;
  // The error_code overload returns false where the other would throw a filesystem_error, which
  // nothing here catches.
  return std::filesystem::exists(path, ignored);
}

void check_factor_columns(const ResultMatrix& matrix,
                          const std::string& path,
                          const ResultMatrix& LAM,
                          const std::string& lam_path) {
  // Factors are lines in LAM but columns in the other matrix, so 5 lines in LAM require 5 values
  // per line here.
  if (matrix.cols != LAM.rows) {
    throw PlotError(path + ": " + std::to_string(matrix.cols) + " values per line, but " +
                    lam_path + " has " + std::to_string(LAM.rows) + " lines (one per factor)");
  }
}

// The seal "itr" as it stands: its file's identity and its content. The
// fit writes it last and removes it before it replaces any other file, so
// an unchanged seal around the reading means the files read are one
// snapshot.
struct Seal {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  std::string content;

  // Content alone would not do: a rewritten seal may hold the same number, and then only the
  // file's identity or modification time tells the two apart.
  bool operator==(const Seal& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           content == other.content;
  }
};

Seal read_seal(const std::string& result_dir) {
  const std::string path = result_dir + "/itr";
  struct stat info;
  // The identity is taken before the content: if the file is replaced in between, the old identity
  // stays in this seal and a later reading compares unequal.
  if (::stat(path.c_str(), &info) != 0) {
    throw PlotError(result_dir +
                    ": holds no whole snapshot: \"itr\" is missing (a run stopped while it "
                    "replaced the files, or is replacing them now); run the fit again, or wait "
                    "for its next snapshot");
  }
  Seal seal;
  seal.device = info.st_dev;
  seal.inode = info.st_ino;
  seal.modified = info.st_mtim;
  seal.content = read_result_file(path);
  return seal;
}

// The seal as read_seal gives it, or an empty one once it has gone.
Seal read_seal_or_empty(const std::string& result_dir) {
  // Turns a vanished seal into a value to compare, so that the caller sees a change instead of an
  // exception that would end its retries.
  try {
    return read_seal(result_dir);
  } catch (const PlotError&) {
    return Seal();
  }
}

int read_iteration(const std::string& path) {
  const ResultMatrix itr = read_result_matrix(path);
  // Any shape but 1 x 1 becomes -1, which the range check rejects. That check is negated as a
  // whole so that a NaN fails it too; 12.5 is in range but differs from its floor, 12.
  const double value = itr.rows == 1 && itr.cols == 1 ? itr.at(0, 0) : -1.0;
  // The range check comes first: converting a double outside int's range is
  // undefined.
  if (!(value >= 0.0 && value <= kMaxIteration) || value != std::floor(value)) {
    throw PlotError(path + ": expected one whole number of iterations");
  }
  return static_cast<int>(value);
}

void check_result_directory(const std::string& result_dir) {
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(result_dir, status_error);
  if (!std::filesystem::exists(status)) {
    throw PlotError(result_dir + ": no such result directory");
  }
  if (!std::filesystem::is_directory(status)) {
    throw PlotError(result_dir + ": not a directory (expected a result directory)");
  }
}

PlotInputs read_sealed_inputs(const std::string& result_dir) {
  const std::string lam_path = result_dir + "/LAM";
  const std::string z_path = result_dir + "/Z";
  const std::string ex_path = result_dir + "/EX";
  PlotInputs inputs;
  inputs.LAM = read_result_matrix(lam_path);
  // Tested before the other files are read, so that an empty fit is reported as such and not as a
  // mismatch of shapes.
  if (inputs.LAM.rows == 0) {
    throw PlotError(lam_path + ": no factors left in this fit, nothing to draw");
  }
  inputs.Z = read_result_matrix(z_path);
  if (inputs.Z.rows != 2) {
    throw PlotError(z_path + ": " + std::to_string(inputs.Z.rows) +
                    " lines, expected 2 (one per prior component)");
  }
  check_factor_columns(inputs.Z, z_path, inputs.LAM, lam_path);
  inputs.EX = read_result_matrix(ex_path);
  check_factor_columns(inputs.EX, ex_path, inputs.LAM, lam_path);

  inputs.gene_names =
      read_row_names(result_dir + "/loadings.tsv",
                     inputs.LAM.cols,
                     "gene",
                     lam_path + " has " + std::to_string(inputs.LAM.cols) + " columns");
  inputs.sample_names =
      read_row_names(result_dir + "/scores.tsv",
                     inputs.EX.rows,
                     "sample",
                     ex_path + " has " + std::to_string(inputs.EX.rows) + " lines");
  inputs.input_name = recorded_input_name(result_dir + "/command.txt");
  inputs.itr = read_iteration(result_dir + "/itr");
  inputs.converged = exists(result_dir + "/final");
  return inputs;
}

}  // namespace

PlotInputs read_plot_inputs(const std::string& result_dir) {
  check_result_directory(result_dir);
  // A run that replaces the snapshot meanwhile changes the seal: read again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    // This call stands outside the try: a seal missing at the start of a pass ends the reading at
    // once, even with attempts left.
    const Seal before = read_seal(result_dir);
    // Declared inside the loop so that nothing from an abandoned pass carries over into the next.
    PlotInputs inputs;
    try {
      inputs = read_sealed_inputs(result_dir);
    } catch (const PlotError&) {
      // A file half replaced is the run's doing, not the file's fault.
      if (attempt < kAttempts && !(read_seal_or_empty(result_dir) == before)) continue;
      // Reached when the seal is unchanged, so that the run does not explain the error, or on the
      // third attempt; the original message is kept.
      throw;
    }
    if (read_seal_or_empty(result_dir) == before) return inputs;
    if (attempt == kAttempts) {
      throw PlotError(result_dir + ": a run replaced its snapshot " + std::to_string(kAttempts) +
                      " times while it was read; try again");
    }
  }
}
