#include "io/result_files.h"

#include <fcntl.h>
#include <unistd.h>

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

#include "base/run_error.h"
#include "io/factor_table_text.h"
#include "io/matrix_text.h"
#include "io/named_tables.h"
#include "io/output_path.h"
#include "model/factor_table.h"

namespace {

using ContentWriter = std::function<void(std::ostream&)>;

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

void report_write_failure(const std::string& path, int error) {
  std::cerr << "sparsefactor: cannot write " << path << ": " << std::strerror(error) << '\n';
}

// Writes one file by way of "<path>.tmp", which replaces the file only once
// it is complete and on disk; fsync comes before the rename so that even a
// machine crash cannot leave the new name pointing at unwritten data.
bool write_result_file(const std::string& out_dir,
                       const std::string& name,
                       const ContentWriter& write_content) {
  const std::string path = output_path(out_dir, name);
  const std::string temporary = path + ".tmp";

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_write_failure(path, errno);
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
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    report_write_failure(path, error);
    return false;
  }
  return true;
}

// Plain decimal, formed by hand rather than through a stream, so no imbued
// locale can group the digits that scripts read back.
std::string decimal_text(int value) {
  char text[16];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void write_scalar(std::ostream& out, double value) {
  char text[kNumberTextCapacity];
  out.write(text, format_number(value, text));
}

}  // namespace

bool write_snapshot(const std::string& out_dir,
                    int itr,
                    const ModelState& state,
                    const TableNames& names) {
  std::cout << "Iteration " << decimal_text(itr) << '\n' << std::flush;

  struct ResultFile {
    const char* name;
    ContentWriter write;
  };
  const ResultFile files[] = {
      {"itr", [&](std::ostream& out) { out << decimal_text(itr); }},
      {"LAM", [&](std::ostream& out) { write_matrix_text_transposed(out, state.LAM); }},
      {"Z", [&](std::ostream& out) { write_matrix_text(out, state.Z); }},
      {"LOGV", [&](std::ostream& out) { write_matrix_text(out, state.LOGV); }},
      {"EX", [&](std::ostream& out) { write_matrix_text_transposed(out, state.EX); }},
      {"EXX", [&](std::ostream& out) { write_matrix_text(out, state.EXX); }},
      {"THETA", [&](std::ostream& out) { write_matrix_text_transposed(out, state.THETA); }},
      {"DELTA", [&](std::ostream& out) { write_matrix_text_transposed(out, state.DELTA); }},
      {"PHI", [&](std::ostream& out) { write_matrix_text(out, state.PHI); }},
      {"TAU", [&](std::ostream& out) { write_matrix_text(out, state.TAU); }},
      {"ETA", [&](std::ostream& out) { write_scalar(out, state.ETA); }},
      {"GAMMA", [&](std::ostream& out) { write_scalar(out, state.GAMMA); }},
      {"PSI", [&](std::ostream& out) { write_matrix_text(out, state.PSI); }},
      {"factors.tsv",
       [&](std::ostream& out) { write_factor_table(out, describe_factors(state), names.genes); }},
      {"loadings.tsv",
       [&](std::ostream& out) { write_loadings_table(out, state.LAM, names.genes); }},
      {"scores.tsv", [&](std::ostream& out) { write_scores_table(out, state.EX, names.samples); }},
  };

  bool complete = true;
  for (const ResultFile& file : files) {
    // Every file is tried: one that fails must not cost the others.
    if (!write_result_file(out_dir, file.name, file.write)) {
      complete = false;
    }
  }
  return complete;
}

bool write_final_marker(const std::string& out_dir) {
  return write_result_file(out_dir, "final", [](std::ostream& out) { out << "done"; });
}

void remove_stale_final_marker(const std::string& out_dir) {
  const std::string path = output_path(out_dir, "final");
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    throw RunError("cannot remove the marker \"" + path +
                   "\" of an earlier run: " + std::strerror(errno));
  }
}
