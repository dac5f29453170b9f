#include "io/matrix_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/allocate_matrix.h"
#include "base/run_error.h"
#include "io/field_conversion.h"

namespace {

// Large enough that a read costs far less than converting what it brings;
// a line longer than a block grows the buffer.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Fields named in an error about variables that are zero everywhere.
constexpr int kListedFields = 5;
// Characters of a field quoted in a message.
constexpr std::size_t kQuotedChars = 40;

std::string quoted_path(const std::string& path) { return "\"" + path + "\""; }

std::string error_text(int error_number) { return std::strerror(error_number); }

std::string place(const std::string& path, long long line, long long field) {
  return quoted_path(path) + " line " + std::to_string(line) + ", field " + std::to_string(field);
}

// A field as it can be shown on one line of a message: control characters
// escaped, long fields cut.
std::string quote_field(const char* begin, const char* end) {
  std::string text = "\"";
  const std::size_t length = static_cast<std::size_t>(end - begin);
  for (std::size_t n = 0; n < length && n < kQuotedChars; ++n) {
    const unsigned char c = static_cast<unsigned char>(begin[n]);
    if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 32 || c == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  if (length > kQuotedChars) text += "...";
  return text + "\"";
}

std::string count_of(long long count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

bool all_space(const char* begin, const char* end) { return std::all_of(begin, end, is_c_space); }

// The separator for reading; the keyword was checked while measuring, and
// an unknown one reads as tab.
char separator_char(const std::string& sep) { return sep == "space" ? ' ' : '\t'; }

// The bytes that separator_bits reads at a time, past the end of a line
// too: a line's fields are found one block at a time, and the loop over a
// block's separators ends where the branch predictor cannot follow, so
// wider blocks cost fewer mispredictions.
constexpr std::ptrdiff_t kSeparatorBlock = 64;

// Bit n set where p[n] is the separator, for the kSeparatorBlock bytes at p.
inline std::uint64_t separator_bits(const char* p, char separator) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(separator);
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    bits |= static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, wanted))))
            << (16 * part);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int n = 0; n < kSeparatorBlock; ++n) {
    bits |= static_cast<std::uint64_t>(p[n] == separator ? 1 : 0) << n;
  }
  return bits;
#endif
}

// Lines are long (a field for every variable), so a search per newline
// costs less than a test of every byte.
long long count_newlines(const char* begin, const char* end) {
  long long count = 0;
  while (const void* found = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin))) {
    ++count;
    begin = static_cast<const char*>(found) + 1;
  }
  return count;
}

long long count_fields(const char* begin, const char* end, char separator) {
  if (begin == end) return 0;
  const long long separators = std::count(begin, end, separator);
  return separators + (end[-1] == separator ? 0 : 1);
}

std::size_t read_block(const MatrixFile& file, char* data, std::size_t size) {
  while (true) {
    const ssize_t bytes = ::read(file.fd(), data, size);
    if (bytes >= 0) return static_cast<std::size_t>(bytes);
    if (errno != EINTR) {
      throw RunError("cannot read " + quoted_path(file.path()) + ": " + error_text(errno));
    }
  }
}

// Y_TMP, count x P, not filled: every entry is written by the pass, the
// missing fields of a short line and the rows of missing lines as 0.0, so
// filling it first would only add one more pass over its memory.
RowMajorMatrixXd allocate_values(int count, int P) {
  try {
    return RowMajorMatrixXd(count, P);
  } catch (const std::bad_alloc&) {
    throw RunError(allocation_failure_text("Y_TMP", count, P));
  }
}

// One kind of field that reads as 0.0 without being written as a number:
// how many, and where the first one is.
struct ZeroReadKind {
  long long count = 0;
  long long line = 0;
  long long field = 0;
  std::string text;  // quoted first field, where it helps

  void note(long long at_line, long long at_field, long long how_many = 1) {
    if (count == 0) {
      line = at_line;
      field = at_field;
    }
    count += how_many;
  }
  std::string first() const {
    return "first: line " + std::to_string(line) + ", field " + std::to_string(field) +
           (text.empty() ? "" : ", " + text);
  }
};

// The second pass: lines first to first + count - 1 of the file into rows of
// Y_TMP, with the checks that keep every write inside it and the bookkeeping
// of fields that read as 0.0.
class ValueReader {
 public:
  ValueReader(const std::string& path, int N, int P, char separator, int first, int count)
      : path_(path),
        N_(N),
        P_(P),
        separator_(separator),
        first_(first),
        count_(count),
        Y_TMP_(allocate_values(count, P)),
        seen_nonzero_(static_cast<std::size_t>(P), 0) {}

  // The line must lie in a buffer that can be read for kFieldReadBehind
  // bytes before it and kSeparatorBlock bytes after it: the search for
  // separators and the conversion look at those bytes, though they never
  // count.
  void read_line(const char* begin, const char* end) {
    if (r_ >= count_) throw changed();
    // Locals that stay in registers: a store through the char pointer of the
    // flags could alias members, which would then be read again.
    double* row = Y_TMP_.data() + static_cast<Eigen::Index>(r_) * P_;
    char* seen_nonzero = seen_nonzero_.data();
    const int P = P_;
    int c = 0;
    const auto read_field = [&](const char* field_begin, const char* field_end) {
      // The common field, a plain decimal and nothing else, stays out of
      // convert and its bookkeeping.
      double value = 0.0;
      if (c < P && convert_usual_decimal(field_begin, field_end, &value)) {
        row[c] = value;
        seen_nonzero[c] |= value != 0.0 ? 1 : 0;
      } else {
        if (c == P) throw too_many_fields(begin, end);
        row[c] = convert(field_begin, field_end, c);
      }
      ++c;
    };
    // The separators are found a block at a time, apart from the
    // conversion, so that where a field starts never waits for the
    // conversion of the one before it and neighbouring fields can be
    // converted at the same time.
    const char* field = begin;
    for (const char* block = begin; block < end; block += kSeparatorBlock) {
      std::uint64_t separators = separator_bits(block, separator_);
      if (end - block < kSeparatorBlock) separators &= (std::uint64_t{1} << (end - block)) - 1;
      while (separators != 0) {
        const char* separator = block + __builtin_ctzll(separators);
        read_field(field, separator);
        field = separator + 1;
        separators &= separators - 1;
      }
    }
    // An empty line has no field; a piece after the last separator counts
    // only if it is not empty.
    if (field != end) read_field(field, end);
    if (c < P) {
      std::fill(row + c, row + P, 0.0);
      short_lines_ += 1;
      missing_.note(line(), c + 1LL, P - c);
    }
    ++r_;
  }

  // Checks that the range held the lines measured and reports the fields
  // that read as 0.0; the check for variables that are zero everywhere is
  // left to the caller, which may hold only some of the samples.
  void finish() {
    // An empty file holds no line but was measured as one.
    const int lines = first_ == 0 && count_ == N_ ? std::max(r_, 1) : r_;
    if (r_ < count_) Y_TMP_.bottomRows(count_ - r_).setZero();
    if (lines != count_) throw changed();
    report_zero_reads();
  }

  RowMajorMatrixXd take_values() { return std::move(Y_TMP_); }
  std::vector<char> take_seen_nonzero() { return std::move(seen_nonzero_); }

 private:
  RunError too_many_fields(const char* begin, const char* end) const {
    return RunError(quoted_path(path_) + " line " + std::to_string(line()) + " has " +
                    std::to_string(count_fields(begin, end, separator_)) +
                    " fields, more than the " + std::to_string(P_) + " of the first line");
  }

  // The file's line number (from 1) of the line being read.
  long long line() const { return first_ + r_ + 1LL; }

  double convert(const char* begin, const char* end, int c) {
    const FieldConversion conversion = convert_field(begin, end);
    if (!std::isfinite(conversion.value)) {
      throw RunError(place(path_, line(), c + 1LL) + ": " + quote_field(begin, end) + " reads as " +
                     (std::isnan(conversion.value) ? "not-a-number" : "infinity") +
                     "; every value must be finite");
    }
    seen_nonzero_[static_cast<std::size_t>(c)] |= conversion.value != 0.0 ? 1 : 0;
    if (conversion.end == begin) {
      ZeroReadKind& kind = all_space(begin, end) ? empty_ : not_numbers_;
      if (kind.count == 0 && &kind == &not_numbers_) kind.text = quote_field(begin, end);
      kind.note(line(), c + 1LL);
    } else if (conversion.end != end && !all_space(conversion.end, end)) {
      // White space after a number, a carriage return above all, is
      // harmless; other text may be a decimal comma or a merged field.
      if (trailing_text_.count == 0) trailing_text_.text = quote_field(begin, end);
      trailing_text_.note(line(), c + 1LL);
    }
    return conversion.value;
  }

  RunError changed() const {
    return RunError(quoted_path(path_) + " changed while it was read: it had " +
                    count_of(N_, "line", "lines") + " when measured");
  }

  void warn(const std::string& message) const {
    std::fprintf(
        stderr, "sparsefactor: warning: %s: %s\n", quoted_path(path_).c_str(), message.c_str());
  }

  void report_zero_reads() const {
    if (not_numbers_.count > 0) {
      warn(count_of(not_numbers_.count, "field is not a number", "fields are not numbers") +
           " and read as 0.0 (" + not_numbers_.first() + ")");
    }
    if (empty_.count > 0) {
      warn(count_of(empty_.count, "field is empty", "fields are empty") + " and read as 0.0 (" +
           empty_.first() + ")");
    }
    if (missing_.count > 0) {
      warn(count_of(short_lines_, "line has", "lines have") + " fewer fields than the first; " +
           count_of(missing_.count, "missing field reads", "missing fields read") + " as 0.0 (" +
           missing_.first() + ")");
    }
    if (trailing_text_.count > 0) {
      warn(count_of(trailing_text_.count, "field has", "fields have") +
           " text after the number, which is ignored (" + trailing_text_.first() + ")");
    }
  }

  const std::string& path_;
  const int N_;
  const int P_;
  const char separator_;
  const int first_;
  const int count_;
  RowMajorMatrixXd Y_TMP_;
  std::vector<char> seen_nonzero_;
  int r_ = 0;  // index in the range of the next line
  long long short_lines_ = 0;
  ZeroReadKind not_numbers_;
  ZeroReadKind empty_;
  ZeroReadKind missing_;
  ZeroReadKind trailing_text_;
};

}  // namespace

void check_nonzero_variables(const std::string& path, const std::vector<char>& seen_nonzero) {
  std::vector<int> zero_fields;
  for (int c = 0; c < static_cast<int>(seen_nonzero.size()); ++c) {
    if (seen_nonzero[static_cast<std::size_t>(c)] == 0) zero_fields.push_back(c + 1);
  }
  if (zero_fields.empty()) return;
  const int count = static_cast<int>(zero_fields.size());
  std::string list;
  for (int n = 0; n < count && n < kListedFields; ++n) {
    list += (n == 0 ? "" : ", ") + std::to_string(zero_fields[static_cast<std::size_t>(n)]);
  }
  if (count > kListedFields) list += " and " + std::to_string(count - kListedFields) + " more";
  throw RunError(quoted_path(path) + ": " + count_of(count, "variable is", "variables are") +
                 " 0.0 in every sample (" + (count == 1 ? "field " : "fields ") + list +
                 "); such a variable has no residual variance to fit, remove it");
}

MatrixFile::MatrixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

MatrixFile::MatrixFile(MatrixFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

MatrixFile& MatrixFile::operator=(MatrixFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

MatrixFile::~MatrixFile() { close(); }

void MatrixFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

MeasuredMatrixFile measure_matrix_file(const std::string& path, const std::string& sep) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    std::fputs("Gene expression file open failed\n", stdout);
    std::fflush(stdout);
    throw RunError("cannot open --y file " + quoted_path(path) + ": " + error_text(error_number));
  }
  MeasuredMatrixFile measured;
  measured.file = MatrixFile(fd, path);

  if (sep != "tab" && sep != "space") {
    std::fputs("Please specify a valid separator.\n\n", stdout);
    std::fflush(stdout);
    throw RunError("--sep \"" + sep + "\" is not a separator: use \"tab\" or \"space\"");
  }
  const char separator = sep == "space" ? ' ' : '\t';

  // The second pass rewinds; a pipe would be consumed by the first.
  if (::lseek(fd, 0, SEEK_CUR) < 0) {
    throw RunError("cannot read " + quoted_path(path) + " twice: " + error_text(errno) +
                   "; give a regular file");
  }

  std::vector<char> buffer(kBlockBytes);
  bool in_first_line = true;
  long long first_line_separators = 0;
  long long first_line_length = 0;
  char first_line_last = '\0';
  long long newlines = 0;
  long long bytes_total = 0;
  char last_byte = '\0';
  while (const std::size_t bytes = read_block(measured.file, buffer.data(), buffer.size())) {
    const char* begin = buffer.data();
    const char* end = begin + bytes;
    if (in_first_line) {
      const void* found = std::memchr(begin, '\n', bytes);
      const char* line_end = found != nullptr ? static_cast<const char*>(found) : end;
      first_line_separators += std::count(begin, line_end, separator);
      first_line_length += line_end - begin;
      if (line_end != begin) first_line_last = line_end[-1];
      in_first_line = found == nullptr;
    }
    newlines += count_newlines(begin, end);
    bytes_total += static_cast<long long>(bytes);
    last_byte = end[-1];
  }

  if (bytes_total == 0) {
    throw RunError(quoted_path(path) + " is empty: there is no variable to fit");
  }
  if (first_line_length == 0) {
    throw RunError(quoted_path(path) + " line 1 is empty: it must hold a field for every variable");
  }
  const long long P = first_line_separators + (first_line_last == separator ? 0 : 1);
  // The last line counts without a final newline; a final newline opens no
  // further line.
  const long long N = newlines + (last_byte == '\n' ? 0 : 1);
  if (P > INT_MAX) {
    throw RunError(quoted_path(path) + " line 1 has more than 2147483647 fields");
  }
  if (N > INT_MAX) {
    throw RunError(quoted_path(path) + " has more than 2147483647 lines");
  }
  measured.N = static_cast<int>(N);
  measured.P = static_cast<int>(P);
  return measured;
}

MatrixRows read_matrix_rows(
    MatrixFile& file, int N, int P, const std::string& sep, int first, int count) {
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) {
    throw RunError("cannot rewind " + quoted_path(file.path()) + ": " + error_text(errno));
  }
  ValueReader reader(file.path(), N, P, separator_char(sep), first, count);
  // A range that ends before the last line stops reading there; one that
  // reaches the end reads on, so that lines added since measuring are seen.
  const long long stop = first + count < N ? static_cast<long long>(first) + count : -1;
  long long line_index = 0;  // of the line that starts at the front of the buffer
  // The lines are read into `buffer` after kFieldReadBehind bytes and
  // followed by kSeparatorBlock more: read_line may look at both.
  std::size_t capacity = kBlockBytes;
  std::vector<char> buffer(kFieldReadBehind + capacity + kSeparatorBlock);
  char* data = buffer.data() + kFieldReadBehind;
  std::size_t filled = 0;    // bytes of an unfinished line at the front
  std::size_t searched = 0;  // of those, known to hold no newline
  // An empty range at the front (more processes than lines) reads nothing.
  bool stopped = stop == 0;
  while (!stopped) {
    if (filled == capacity) {
      capacity *= 2;
      buffer.resize(kFieldReadBehind + capacity + kSeparatorBlock);
      data = buffer.data() + kFieldReadBehind;
    }
    const std::size_t bytes = read_block(file, data + filled, capacity - filled);
    if (bytes == 0) break;
    filled += bytes;
    const char* line = data;
    const char* end = data + filled;
    const char* scan = line + searched;
    while (const void* found = std::memchr(scan, '\n', static_cast<std::size_t>(end - scan))) {
      const char* newline = static_cast<const char*>(found);
      if (line_index >= first) reader.read_line(line, newline);
      ++line_index;
      line = newline + 1;
      scan = line;
      if (line_index == stop) {
        stopped = true;
        break;
      }
    }
    filled = static_cast<std::size_t>(end - line);
    std::memmove(data, line, filled);
    searched = filled;
  }
  // The last line counts without a final newline.
  if (!stopped && filled > 0 && line_index >= first) reader.read_line(data, data + filled);
  reader.finish();
  file.close();
  return MatrixRows{reader.take_values(), reader.take_seen_nonzero()};
}

RowMajorMatrixXd read_matrix_values(MatrixFile& file, int N, int P, const std::string& sep) {
  MatrixRows rows = read_matrix_rows(file, N, P, sep, 0, N);
  check_nonzero_variables(file.path(), rows.seen_nonzero);
  return std::move(rows.Y_TMP);
}
