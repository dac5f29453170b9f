#include "io/result_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "io/factor_table_text.h"
#include "io/matrix_text.h"
#include "io/named_tables.h"
#include "model/data_units.h"
#include "model/factor_table.h"

namespace {

using ContentWriter = std::function<void(std::ostream&)>;

constexpr const char* kGeneMeansFileName = "gene_means.tsv";

// An unbuffered stream buffer over a file descriptor that keeps the errno of
// the first failed write, so the report can say why a file is incomplete.
// The matrix writer already hands over large blocks.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  int error() const { return error_; }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (error_ != 0) {
      return 0;
    }
    std::streamsize done = 0;
    while (done < count) {
      const ssize_t written = ::write(fd_, text + done, static_cast<std::size_t>(count - done));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        error_ = errno;
        break;
      }
      done += written;
    }
    return done;
  }

  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  int fd_;
  int error_ = 0;
};

// Plain decimal, formed by hand rather than through a stream, so no imbued
// locale can group the digits that scripts read back.
std::string decimal_text(int value) {
  char text[16];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void report(const std::string& line) { std::cerr << "sparsefactor: " << line << '\n'; }

void report_write_failure(const std::string& path, int error) {
  report("cannot write " + path + ": " + std::strerror(error));
}

// Writes "<name>.tmp" whole and puts it on disk, so that the rename that
// later gives it its name can never point the name at unwritten data, even
// after a machine crash. Reports a failure and removes what it wrote.
bool write_temporary(ResultDirectory& dir,
                     const std::string& name,
                     const ContentWriter& write_content) {
  const int cleared = dir.clear_temporary(name);
  if (cleared != 0) {
    report("cannot write " + dir.path_of(name) + ": " + dir.path_of(name + ".tmp") +
           " is in the way: " + std::strerror(cleared));
    return false;
  }
  const int fd = dir.create_temporary(name);
  if (fd < 0) {
    report_write_failure(dir.path_of(name), errno);
    return false;
  }

  int error = 0;
  {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    write_content(out);
    out.put('\n');
    error = buffer.error();
    if (error == 0 && !out) {
      error = EIO;
    }
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  // Linux releases the descriptor even when close fails, so it is never
  // retried; a failure here may be a deferred write error.
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    dir.discard_temporary(name);
    report_write_failure(dir.path_of(name), error);
    return false;
  }
  return true;
}

bool publish_file(ResultDirectory& dir, const std::string& name) {
  const int error = dir.publish(name);
  if (error != 0) report_write_failure(dir.path_of(name), error);
  return error == 0;
}

// Makes the temporaries of `names` the directory's files, "itr" last: it
// seals the snapshot. "itr" (and "final") go first, so that at no moment
// does an "itr" stand beside files of another iteration; the run's record
// joins its first snapshot, or an earlier run's record leaves with it.
bool publish_snapshot(ResultDirectory& dir, int itr, const std::vector<std::string>& names) {
  const auto discard_from = [&](std::size_t first) {
    for (std::size_t n = first; n < names.size(); ++n) dir.discard_temporary(names[n]);
  };
  const bool drop_record = dir.record() == ResultDirectory::Record::kNone;
  // An earlier run's means must not stand beside the results of data that
  // were not centred.
  const bool drop_means = std::find(names.begin(), names.end(), kGeneMeansFileName) == names.end();
  for (const char* name : {"final",
                           "itr",
                           drop_record ? kRecordFileName : nullptr,
                           drop_means ? kGeneMeansFileName : nullptr}) {
    if (name == nullptr) continue;
    const int error = dir.remove(name);
    if (error == 0) continue;
    report(std::string(name) == "final"
               ? "cannot remove the marker \"" + dir.path_of(name) +
                     "\" of an earlier run: " + std::strerror(error)
               : "cannot remove " + dir.path_of(name) + ": " + std::strerror(error));
    discard_from(0);
    report("the snapshot of iteration " + decimal_text(itr) + " is not written");
    return false;
  }
  dir.sync();
  if (dir.record() == ResultDirectory::Record::kPending && publish_file(dir, kRecordFileName)) {
    dir.set_record(ResultDirectory::Record::kPublished);
  }
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (!publish_file(dir, names[n])) {
      discard_from(n);
      report("the snapshot of iteration " + decimal_text(itr) + " is written only in part: \"" +
             dir.path() + "\" holds no whole snapshot (no \"itr\") until the next one");
      return false;
    }
  }
  if (drop_record) dir.set_record(ResultDirectory::Record::kPublished);
  dir.sync();
  return true;
}

void write_scalar(std::ostream& out, double value) {
  char text[kNumberTextCapacity];
  out.write(text, format_number(value, text));
}

}  // namespace

bool write_snapshot(ResultDirectory& dir,
                    int itr,
                    const ModelState& state,
                    const TableNames& names) {
  std::cout << "Iteration " << decimal_text(itr) << '\n' << std::flush;

  struct ResultFile {
    const char* name;
    ContentWriter write;
  };
  // In the data's units (model/data_units.h); as stored when the data were
  // fitted as they are.
  const int exponent = state.data_scale_exponent;
  const auto in_units = [exponent](const Eigen::MatrixXd& m, QuantityUnit unit) {
    return in_data_units(m, unit, exponent);
  };
  const auto scalar = [exponent](double value, QuantityUnit unit) {
    return in_data_units(value, unit, exponent);
  };
  std::vector<ResultFile> files = {
      {"LAM",
       [&](std::ostream& out) {
         write_matrix_text_transposed(out, in_units(state.LAM, QuantityUnit::kLoading));
       }},
      {"Z", [&](std::ostream& out) { write_matrix_text(out, state.Z); }},
      {"LOGV", [&](std::ostream& out) { write_matrix_text(out, state.LOGV); }},
      {"EX", [&](std::ostream& out) { write_matrix_text_transposed(out, state.EX); }},
      {"EXX", [&](std::ostream& out) { write_matrix_text(out, state.EXX); }},
      {"THETA",
       [&](std::ostream& out) {
         write_matrix_text_transposed(out, in_units(state.THETA, QuantityUnit::kVariance));
       }},
      {"DELTA",
       [&](std::ostream& out) {
         write_matrix_text_transposed(out, in_units(state.DELTA, QuantityUnit::kInverseVariance));
       }},
      {"PHI",
       [&](std::ostream& out) {
         write_matrix_text(out, in_units(state.PHI, QuantityUnit::kVariance));
       }},
      {"TAU",
       [&](std::ostream& out) {
         write_matrix_text(out, in_units(state.TAU, QuantityUnit::kInverseVariance));
       }},
      {"ETA",
       [&](std::ostream& out) { write_scalar(out, scalar(state.ETA, QuantityUnit::kVariance)); }},
      {"GAMMA",
       [&](std::ostream& out) {
         write_scalar(out, scalar(state.GAMMA, QuantityUnit::kInverseVariance));
       }},
      {"PSI",
       [&](std::ostream& out) {
         write_matrix_text(out, in_units(state.PSI, QuantityUnit::kVariance));
       }},
      {"factors.tsv",
       [&](std::ostream& out) { write_factor_table(out, describe_factors(state), names.genes); }},
      {"loadings.tsv",
       [&](std::ostream& out) {
         write_loadings_table(out, in_units(state.LAM, QuantityUnit::kLoading), names.genes);
       }},
      {"scores.tsv", [&](std::ostream& out) { write_scores_table(out, state.EX, names.samples); }},
  };
  if (state.gene_means.size() > 0) {
    files.push_back({kGeneMeansFileName, [&](std::ostream& out) {
                       write_gene_means_table(out, state.gene_means, names.genes);
                     }});
  }
  // The seal, published last.
  files.push_back({"itr", [&](std::ostream& out) { out << decimal_text(itr); }});

  std::vector<std::string> written;
  for (const ResultFile& file : files) {
    // One file that cannot be written costs the whole snapshot: the
    // directory keeps the previous one, whole, rather than a mixture.
    if (!write_temporary(dir, file.name, file.write)) {
      for (const std::string& name : written) dir.discard_temporary(name);
      report("the snapshot of iteration " + decimal_text(itr) + " is not written: the files in \"" +
             dir.path() + "\" are left as they were");
      return false;
    }
    written.push_back(file.name);
  }
  return publish_snapshot(dir, itr, written);
}

bool write_snapshot(const std::string& out_dir,
                    int itr,
                    const ModelState& state,
                    const TableNames& names) {
  ResultDirectory dir;
  try {
    dir = ResultDirectory::open_unlocked(out_dir);
  } catch (const RunError& error) {
    std::cout << "Iteration " << decimal_text(itr) << '\n' << std::flush;
    report(error.what());
    return false;
  }
  return write_snapshot(dir, itr, state, names);
}

bool write_final_marker(ResultDirectory& dir) {
  return write_temporary(dir, "final", [](std::ostream& out) { out << "done"; }) &&
         publish_file(dir, "final");
}

bool write_final_marker(const std::string& out_dir) {
  ResultDirectory dir;
  try {
    dir = ResultDirectory::open_unlocked(out_dir);
  } catch (const RunError& error) {
    report(error.what());
    return false;
  }
  return write_final_marker(dir);
}

ResultDirectory open_result_directory(const std::string& out) {
  ResultDirectory dir = ResultDirectory::open_locked(out);
  // A killed run leaves the temporaries it was writing; a stale one that
  // cannot be removed is reported when its file is next written.
  for (const char* name : {"itr",
                           "LAM",
                           "Z",
                           "LOGV",
                           "EX",
                           "EXX",
                           "THETA",
                           "DELTA",
                           "PHI",
                           "TAU",
                           "ETA",
                           "GAMMA",
                           "PSI",
                           "factors.tsv",
                           "loadings.tsv",
                           "scores.tsv",
                           kGeneMeansFileName,
                           "final",
                           kRecordFileName}) {
    dir.clear_temporary(name);
  }
  return dir;
}
