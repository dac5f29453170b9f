#include "io/matrix_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <omp.h>

#include "base/allocate_matrix.h"
#include "base/run_error.h"
#include "io/field_conversion.h"
#include "io/input_file.h"
#include "io/matrix_values.h"
#include "io/table_names.h"

namespace {

// Large enough that a read costs far less than converting what it brings;
// a line longer than a block grows the buffer.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

std::string quoted_path(const std::string& path) { return "\"" + path + "\""; }

std::string error_text(int error_number) { return std::strerror(error_number); }

std::string count_of(long long count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

bool all_space(const char* begin, const char* end) { return std::all_of(begin, end, is_c_space); }

// The separator of a keyword; an unknown one reads as tab (the keyword is
// checked while measuring).
char separator_char(const std::string& sep) {
  if (sep == "space") return ' ';
  if (sep == "comma") return ',';
  return '\t';
}

// The bytes that separator_bits reads at a time, past the end of a line
// too: a line's fields are found one block at a time, and the loop over a
// block's separators ends where the branch predictor cannot follow, so
// wider blocks cost fewer mispredictions.
constexpr std::ptrdiff_t kSeparatorBlock = 64;

// Bit n set where p[n] is the separator, for the kSeparatorBlock bytes at p;
// *quote set when one of them is a double quote, which only the slower
// reading of quoted fields handles (bytes past the line's end may set it
// too, which costs time, never a value).
inline std::uint64_t separator_bits(const char* p, char separator, bool* quote) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(separator);
  const __m128i quotes = _mm_set1_epi8('"');
  __m128i any_quote = _mm_setzero_si128();
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    bits |= static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, wanted))))
            << (16 * part);
    any_quote = _mm_or_si128(any_quote, _mm_cmpeq_epi8(text, quotes));
  }
  *quote = _mm_movemask_epi8(any_quote) != 0;
  return bits;
#else
  std::uint64_t bits = 0;
  bool any_quote = false;
  for (int n = 0; n < kSeparatorBlock; ++n) {
    bits |= static_cast<std::uint64_t>(p[n] == separator ? 1 : 0) << n;
    any_quote = any_quote || p[n] == '"';
  }
  *quote = any_quote;
  return bits;
#endif
}

// Fields are read as RFC 4180 has them: a field that opens with a double
// quote (after white space) runs to the quote that closes it, separators
// included, and a doubled quote inside it stands for one. A quote inside a
// field that does not open with one is an ordinary character. Fields are
// split on one line: a line end inside quotes leaves the quote unclosed.
enum class QuoteFault { kNone, kUnclosed, kTextAfter };

bool is_blank_not(char c, char separator) { return c != separator && is_c_space(c); }

// The end of the field that starts at `field`: its separator, or `end`. Sets
// *fault (and returns `end`) for a quote that is not closed on the line or
// text after the closing quote.
const char* field_end(const char* field, const char* end, char separator, QuoteFault* fault) {
  const char* p = field;
  while (p != end && is_blank_not(*p, separator)) ++p;
  if (p == end || *p != '"') {
    const void* found = std::memchr(p, separator, static_cast<std::size_t>(end - p));
    return found != nullptr ? static_cast<const char*>(found) : end;
  }
  ++p;
  while (true) {
    p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (p == nullptr) {
      *fault = QuoteFault::kUnclosed;
      return end;
    }
    ++p;
    if (p == end || *p != '"') break;
    ++p;  // a doubled quote
  }
  while (p != end && is_blank_not(*p, separator)) ++p;
  if (p != end && *p != separator) {
    *fault = QuoteFault::kTextAfter;
    return end;
  }
  return p;
}

RunError quote_error(const std::string& path, long long line, long long field, QuoteFault fault) {
  const std::string place =
      quoted_path(path) + " line " + std::to_string(line) + ", field " + std::to_string(field);
  if (fault == QuoteFault::kUnclosed) {
    return RunError(place +
                    ": the double quote that opens the field is not closed on its line; a "
                    "field in quotes ends with a quote, and a name must not hold a newline");
  }
  return RunError(place +
                  ": text after the double quote that closes the field; a field in quotes "
                  "ends at its closing quote (a quote inside it is written twice)");
}

// Calls on_field(begin, end) for every field of the line from `begin`, which
// is field `first_field` (from 0) of line `line` (from 1); a piece after the
// last separator counts only if it is not empty. Throws RunError naming the
// place of a quote that is not closed or text after a closing quote.
template <typename OnField>
void for_each_field(const char* begin,
                    const char* end,
                    char separator,
                    const std::string& path,
                    long long line,
                    long long first_field,
                    OnField on_field) {
  long long c = first_field;
  for (const char* field = begin; field != end; ++c) {
    QuoteFault fault = QuoteFault::kNone;
    const char* stop = field_end(field, end, separator, &fault);
    if (fault != QuoteFault::kNone) throw quote_error(path, line, c + 1, fault);
    on_field(field, stop);
    if (stop == end) break;
    field = stop + 1;
  }
}

long long count_fields(
    const char* begin, const char* end, char separator, const std::string& path, long long line) {
  if (std::memchr(begin, '"', static_cast<std::size_t>(end - begin)) == nullptr) {
    if (begin == end) return 0;
    const long long separators = std::count(begin, end, separator);
    return separators + (end[-1] == separator ? 0 : 1);
  }
  long long count = 0;
  for_each_field(begin, end, separator, path, line, 0, [&](const char*, const char*) { ++count; });
  return count;
}

// Old Mac files end their lines with a carriage return alone, so that the
// whole file reads as one line; a carriage return on the first line that
// is followed by neither a newline nor the separator tells them. (A
// carriage return at the end of a field is white space after its value and,
// in a name, refused by the checks of names.)
void check_line_ends(const std::string& path, const char* begin, const char* end, char separator) {
  for (const char* p = begin; p + 1 < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - 1 - p)));
    if (p == nullptr) return;
    if (p[1] == separator || p[1] == '\r') continue;
    throw RunError(quoted_path(path) +
                   " line 1 holds a carriage return that does not end it: lines must end with a "
                   "newline (or a carriage return and a newline), not a carriage return alone; "
                   "convert the line ends first, e.g. with tr '\\r' '\\n'");
  }
}

// A first line without the separator but with another one comes, as a rule,
// from a file written with that other one (write.csv, a spreadsheet's
// export): say which --sep reads it, before its fields are taken apart the
// wrong way (a quoted name followed by a comma reads as a quote fault).
void check_separator(const std::string& path, const char* begin, const char* end, char separator) {
  if (std::memchr(begin, separator, static_cast<std::size_t>(end - begin)) != nullptr) return;
  const struct {
    char c;
    const char* keyword;
    const char* one;
    const char* many;
  } separators[] = {{',', "comma", "comma", "commas"},
                    {'\t', "tab", "tab", "tabs"},
                    {' ', "space", "blank", "blanks"}};
  const char* wanted = "";
  for (const auto& other : separators) {
    if (other.c == separator) wanted = other.many;
  }
  // Blanks at the end of the line separate nothing.
  while (end != begin && is_c_space(end[-1])) --end;
  for (const auto& other : separators) {
    if (other.c == separator) continue;
    const long long count = std::count(begin, end, other.c);
    if (count == 0) continue;
    throw RunError(quoted_path(path) + " line 1 holds no " + wanted + " but " +
                   count_of(count, other.one, other.many) + ": is it separated by " + other.many +
                   "? read it with --sep " + other.keyword);
  }
}

// What a field holds, in double quotes or not: a number and nothing else, a
// number followed by text ("1000_at", a decimal comma's "1,5"), text, or
// nothing.
enum class FieldKind { kNumber, kNumberAndText, kText, kEmpty };

FieldKind field_kind(const char* begin, const char* end) {
  while (begin != end && is_c_space(*begin)) ++begin;
  while (end != begin && is_c_space(end[-1])) --end;
  if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
    ++begin;
    --end;
  }
  if (begin == end) return FieldKind::kEmpty;
  const char* number_end = convert_field(begin, end).end;
  if (number_end == begin) return FieldKind::kText;
  return number_end == end ? FieldKind::kNumber : FieldKind::kNumberAndText;
}

// A data line or a value column in which no field is a number is not data,
// though its fields would read as 0.0 or as the numbers they start with: a
// header line the options do not name, a column of gene symbols or of probe
// ids ("1000_at", "AFFX-BioB-5_at") beside the values. The check looks at as
// little as it can: a line up to its first number (its first value field, as
// a rule), and a column only while none of its fields has been one, which
// after the first data line is, as a rule, no column at all. Empty fields
// and numbers followed by text (a decimal comma, reported as such) say
// nothing, so a line or column must hold text to be refused.
class NumberlessCheck {
 public:
  NumberlessCheck(const std::string& path, char separator, const TableShape& shape)
      : path_(path), separator_(separator), shape_(shape) {}

  // Line `line` (from 1) of the file, a data line.
  void data_line(const char* begin, const char* end, long long line) {
    const long long name_fields = shape_.row_names ? 1 : 0;
    const bool first = line == (shape_.header ? 2 : 1);
    bool number = false;
    std::string text;      // the line's first field of text
    std::size_t next = 0;  // the next candidate column
    long long c = 0;
    for (const char* field = begin; field != end; ++c) {
      QuoteFault fault = QuoteFault::kNone;
      const char* stop = field_end(field, end, separator_, &fault);
      if (fault != QuoteFault::kNone) throw quote_error(path_, line, c + 1, fault);
      if (c >= name_fields) {
        const long long v = c - name_fields;
        const bool candidate = next < columns_.size() && columns_[next].column == v;
        if (first || candidate || !number) {
          const FieldKind kind = field_kind(field, stop);
          const bool is_number = kind == FieldKind::kNumber;
          const bool is_text = kind == FieldKind::kText;
          number = number || is_number;
          if (is_text && text.empty()) text = text_of(field, stop);
          if (first && !is_number) {
            columns_.push_back(Column{v, is_text ? text_of(field, stop) : std::string()});
          }
          if (candidate) {
            Column& column = columns_[next++];
            if (is_number) column.column = -1;
            if (is_text && column.text.empty()) column.text = text_of(field, stop);
          }
        }
        if (!first && number && next == columns_.size()) break;
      }
      if (stop == end) break;
      field = stop + 1;
    }
    if (!number && !text.empty()) throw numberless_line(line, text);
    columns_.erase(std::remove_if(columns_.begin(),
                                  columns_.end(),
                                  [](const Column& column) { return column.column < 0; }),
                   columns_.end());
  }

  // Throws for the first value column none of whose fields was a number;
  // `names` are the header's names of the value columns, if any.
  void finish(const std::vector<std::string>& names) const {
    for (const Column& column : columns_) {
      if (column.text.empty()) continue;
      const long long field = column.column + (shape_.row_names ? 1 : 0) + 1;
      std::string what = "column " + std::to_string(field);
      const auto n = static_cast<std::size_t>(column.column);
      if (n < names.size()) {
        const std::string& name = names[n];
        what += " (" + quote_field(name.data(), name.data() + name.size()) + " in the header)";
      }
      const bool could_be_names = field == 1;
      throw RunError(quoted_path(path_) + " " + what + " holds no numbers (first: " + column.text +
                     "): is it a column of names? " +
                     (could_be_names ? "use --row-names, or remove it"
                                     : "only the first column can hold the names (--row-names): "
                                       "remove it"));
    }
  }

 private:
  struct Column {
    long long column;  // value column, from 0; -1 once it has held a number
    std::string text;  // its first field of text, quoted
  };

  // A field of text as a message shows it, without the quotes of a quoted
  // field.
  static std::string text_of(const char* begin, const char* end) {
    const std::string name = unquote_name(begin, end);
    return quote_field(name.data(), name.data() + name.size());
  }

  RunError numberless_line(long long line, const std::string& text) const {
    const std::string start = quoted_path(path_) + " line " + std::to_string(line) +
                              " holds no numbers (first: " + text + ")";
    if (line == 1) return RunError(start + ": is it a header line? use --header, or remove it");
    return RunError(start + ": every data line must hold values; remove it");
  }

  const std::string& path_;
  const char separator_;
  const TableShape& shape_;
  std::vector<Column> columns_;  // candidates, in column order
};

// The text of the file from its first byte, about `chunk_bytes` at a time.
// A chunk holds whole lines: it ends just after a newline, except the last,
// which ends where the file does. It lies in a buffer that can be read for
// kFieldReadBehind bytes before it and kSeparatorBlock bytes after it, as
// the field code needs. There are two buffers, used in turn, so that the
// next chunk can be read while the current one is still being converted.
// A buffer grows to the chunk size only while the file fills it, so that a
// small file never costs a large one, and beyond it for a line longer than
// a chunk.
class ChunkReader {
 public:
  ChunkReader(MatrixFile& file, std::size_t chunk_bytes) : file_(file), chunk_bytes_(chunk_bytes) {
    for (Buffer& buffer : buffers_) buffer.resize(std::min(kBlockBytes, chunk_bytes));
  }

  // Reads the next chunk into the buffer not in use, which makes it the
  // current one; false, with no chunk, at the end of the file. The current
  // chunk's text stays as it is until the call after.
  bool read_next() {
    Buffer& next = buffers_[1 - current_];
    const Buffer& last = buffers_[current_];
    std::size_t filled = last.filled - last.chunk;  // the unfinished line of the last chunk
    if (next.capacity < filled) next.resize(filled);
    std::memcpy(next.data(), last.data() + last.chunk, filled);
    current_ = 1 - current_;
    while (true) {
      if (filled == next.capacity || next.grow) next.resize(2 * next.capacity);
      const std::size_t bytes = file_.read(next.data() + filled, next.capacity - filled);
      next.grow = filled + bytes == next.capacity && next.capacity < chunk_bytes_;
      filled += bytes;
      next.filled = filled;
      if (bytes == 0) {
        // The last line counts without a final newline.
        next.chunk = filled;
        return filled > 0;
      }
      if (const void* last_newline = memrchr(next.data(), '\n', filled)) {
        next.chunk =
            static_cast<std::size_t>(static_cast<const char*>(last_newline) + 1 - next.data());
        return true;
      }
    }
  }

  const char* begin() const { return buffers_[current_].data(); }
  const char* end() const { return begin() + buffers_[current_].chunk; }

 private:
  struct Buffer {
    std::vector<char> bytes;
    std::size_t capacity = 0;
    std::size_t filled = 0;  // bytes read into it
    std::size_t chunk = 0;   // of those, the chunk's; the rest start the next
    bool grow = false;       // the last read filled it, and it may grow

    char* data() { return bytes.data() + kFieldReadBehind; }
    const char* data() const { return bytes.data() + kFieldReadBehind; }
    void resize(std::size_t new_capacity) {
      capacity = new_capacity;
      bytes.resize(kFieldReadBehind + capacity + kSeparatorBlock);
    }
  };

  MatrixFile& file_;
  const std::size_t chunk_bytes_;
  Buffer buffers_[2];
  int current_ = 0;
};

// Calls on_chunk(begin, end) with every chunk of ChunkReader in turn, until
// it returns false.
template <typename OnChunk>
void for_each_chunk(MatrixFile& file, std::size_t chunk_bytes, OnChunk on_chunk) {
  ChunkReader reader(file, chunk_bytes);
  while (reader.read_next()) {
    if (!on_chunk(reader.begin(), reader.end())) return;
  }
}

// Calls on_line(begin, end) for every line of a chunk until it returns
// false; returns whether it never did.
template <typename OnLine>
bool for_each_line_of(const char* begin, const char* end, OnLine on_line) {
  while (begin != end) {
    const void* found = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    const char* line_end = found != nullptr ? static_cast<const char*>(found) : end;
    if (!on_line(begin, line_end)) return false;
    begin = found != nullptr ? line_end + 1 : end;
  }
  return true;
}

// Calls on_line(begin, end) for every line of the file from its first byte,
// until it returns false, with the buffer of for_each_chunk.
template <typename OnLine>
void for_each_line(MatrixFile& file, OnLine on_line) {
  for_each_chunk(file, kBlockBytes, [&](const char* begin, const char* end) {
    return for_each_line_of(begin, end, on_line);
  });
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
  std::string place;  // of the first one
  std::string text;   // quoted first field, where it helps

  template <typename Place>
  void note(Place first_place, long long how_many = 1) {
    if (count == 0) place = first_place();
    count += how_many;
  }
  std::string first() const { return "first: " + place + (text.empty() ? "" : ", " + text); }
  // Those of the lines that follow the ones counted here.
  void append(const ZeroReadKind& later) {
    if (count == 0 && later.count > 0) {
      place = later.place;
      text = later.text;
    }
    count += later.count;
  }
};

// Where the reader's lines and fields go. A data line is a line after the
// header; a value field is a field after the column of names. The pass keeps
// data lines [first_line, first_line + line_count) and value fields
// [first_field, first_field + field_count), and writes kept line l, kept
// field f at values[l * line_stride + f * field_stride]; the flag of the gene
// it belongs to is seen_nonzero[(first_line + l) * seen_line_stride +
// f * seen_field_stride].
struct ValueLayout {
  int data_lines = 0;    // measured
  int value_fields = 0;  // of every data line
  int header_lines = 0;
  int name_fields = 0;
  int first_line = 0;
  int line_count = 0;
  int first_field = 0;
  int field_count = 0;
  double* values = nullptr;
  std::ptrdiff_t line_stride = 0;
  std::ptrdiff_t field_stride = 0;
  std::size_t genes = 0;
  std::ptrdiff_t seen_line_stride = 0;
  std::ptrdiff_t seen_field_stride = 0;
};

// The second pass, or a run of its lines from kept line `r` on: the kept
// lines and fields of the file into the values, with the checks that keep
// every write inside them and the bookkeeping of fields that read as 0.0.
// The flags of genes seen non-zero go to `seen_nonzero` (the genes' flags,
// of this reader's thread). Runs read apart are joined by append, in the
// order of their lines.
class ValueReader {
 public:
  ValueReader(const MeasuredMatrixFile& measured,
              const ValueLayout& layout,
              char* seen_nonzero,
              int r = 0)
      : measured_(measured),
        layout_(layout),
        seen_nonzero_(seen_nonzero),
        with_names_(!measured.names.genes.empty() || !measured.names.samples.empty()),
        r_(r) {}

  // The line must lie in a buffer that can be read for kFieldReadBehind
  // bytes before it and kSeparatorBlock bytes after it: the search for
  // separators and the conversion look at those bytes, though they never
  // count.
  void read_line(const char* begin, const char* end) {
    if (r_ >= layout_.line_count) throw changed();
    // Locals that stay in registers: a store through the char pointer of the
    // flags could alias members, which would then be read again.
    const ValueLayout& layout = layout_;
    double* row = layout.values + static_cast<std::ptrdiff_t>(r_) * layout.line_stride;
    char* seen_nonzero = seen_nonzero_ + static_cast<std::ptrdiff_t>(layout.first_line + r_) *
                                             layout.seen_line_stride;
    const std::ptrdiff_t field_stride = layout.field_stride;
    const std::ptrdiff_t seen_stride = layout.seen_field_stride;
    const long long skipped = static_cast<long long>(layout.name_fields) + layout.first_field;
    const unsigned long long kept_fields = static_cast<unsigned long long>(layout.field_count);
    const long long value_fields = layout.value_fields;
    long long c = 0;  // field of the line, from 0
    const auto read_field = [&](const char* field_begin, const char* field_end) {
      // The common field, a plain decimal and nothing else, stays out of
      // convert and its bookkeeping. Names and the fields of other
      // processes' samples come out below kept_fields as huge numbers.
      const unsigned long long f = static_cast<unsigned long long>(c - skipped);
      double value = 0.0;
      if (f < kept_fields && convert_usual_decimal(field_begin, field_end, &value)) {
        row[static_cast<std::ptrdiff_t>(f) * field_stride] = value;
        seen_nonzero[static_cast<std::ptrdiff_t>(f) * seen_stride] |= value != 0.0 ? 1 : 0;
      } else if (c - layout.name_fields >= value_fields) {
        throw too_many_fields(begin, end);
      } else if (f < kept_fields) {
        row[static_cast<std::ptrdiff_t>(f) * field_stride] =
            convert(field_begin, field_end, c, static_cast<std::ptrdiff_t>(f));
      }
      ++c;
    };
    // The separators are found a block at a time, apart from the
    // conversion, so that where a field starts never waits for the
    // conversion of the one before it and neighbouring fields can be
    // converted at the same time.
    const char separator = measured_.separator;
    const char* field = begin;
    bool quote = false;
    for (const char* block = begin; block < end; block += kSeparatorBlock) {
      std::uint64_t separators = separator_bits(block, separator, &quote);
      // The fields from the first one not yet read are read the slower way
      // that knows quotes.
      if (quote) break;
      if (end - block < kSeparatorBlock) separators &= (std::uint64_t{1} << (end - block)) - 1;
      while (separators != 0) {
        const char* at = block + __builtin_ctzll(separators);
        read_field(field, at);
        field = at + 1;
        separators &= separators - 1;
      }
    }
    if (quote) {
      // Not through for_each_field: handing read_field to a function would
      // take the addresses of the locals it uses, which then no longer stay
      // in registers in the loop above.
      while (field != end) {
        QuoteFault fault = QuoteFault::kNone;
        const char* stop = field_end(field, end, separator, &fault);
        if (fault != QuoteFault::kNone) throw quote_error(path(), line(), c + 1, fault);
        read_field(field, stop);
        if (stop == end) break;
        field = stop + 1;
      }
    } else if (field != end) {
      // An empty line has no field; a piece after the last separator counts
      // only if it is not empty.
      read_field(field, end);
    }
    const long long values = std::max(c - layout.name_fields, 0LL);
    if (values < value_fields) {
      for (long long f = std::max(values - layout.first_field, 0LL);
           f < static_cast<long long>(kept_fields);
           ++f) {
        row[f * field_stride] = 0.0;
      }
      short_lines_ += 1;
      missing_.note([&] { return place_text(values + layout.name_fields, values); },
                    value_fields - values);
    }
    ++r_;
  }

  // Checks that the range held the lines measured and reports the fields
  // that read as 0.0; the check for genes that are zero everywhere is left
  // to the caller, which may hold only some of the samples.
  void finish() {
    if (r_ != layout_.line_count) throw changed();
    if (measured_.file.changed()) throw modified();
    if (largest_.magnitude > largest_fittable_value(layout_.data_lines, layout_.value_fields)) {
      throw too_large();
    }
    report_zero_reads();
  }

  // The kept line the next read_line reads.
  int r() const { return r_; }

  RunError changed() const {
    const int lines = layout_.data_lines + layout_.header_lines;
    return RunError(quoted_path(path()) + " changed while it was read: it had " +
                    count_of(lines, "line", "lines") + " when measured");
  }

  RunError modified() const {
    return RunError(quoted_path(path()) +
                    " changed while it was read: it was modified after it was measured");
  }

  // The counts of the run of lines that follows this one's, whose first
  // places count only where this run has none; the largest value is the
  // first of the largest.
  void append(const ValueReader& later) {
    short_lines_ += later.short_lines_;
    not_numbers_.append(later.not_numbers_);
    empty_.append(later.empty_);
    missing_.append(later.missing_);
    trailing_text_.append(later.trailing_text_);
    if (later.largest_.magnitude > largest_.magnitude) largest_ = later.largest_;
    r_ = later.r_;
  }

 private:
  RunError too_many_fields(const char* begin, const char* end) const {
    const long long fields = count_fields(begin, end, measured_.separator, path(), line());
    return RunError(quoted_path(path()) + " line " + std::to_string(line()) + " has " +
                    std::to_string(fields) + " fields, more than the " +
                    std::to_string(layout_.value_fields + layout_.name_fields) +
                    (layout_.header_lines > 0 ? " of the first data line" : " of the first line"));
  }

  const std::string& path() const { return measured_.file.path(); }

  // The file's line number (from 1) of the line being read.
  long long line() const {
    return static_cast<long long>(layout_.header_lines) + layout_.first_line + r_ + 1;
  }

  // "line L, field F", and in a table with names the gene's and the sample's.
  std::string place_text(long long c, long long value) const {
    std::string text = "line " + std::to_string(line()) + ", field " + std::to_string(c + 1);
    if (!with_names_) return text;
    const long long data_line = static_cast<long long>(layout_.first_line) + r_;
    const bool genes_in_lines = measured_.shape.genes_in_lines;
    const long long gene = genes_in_lines ? data_line : value;
    const long long sample = genes_in_lines ? value : data_line;
    return text + " (gene " + name_for_message(measured_.names.genes, gene) + ", sample " +
           name_for_message(measured_.names.samples, sample) + ")";
  }

  double convert(const char* begin, const char* end, long long c, std::ptrdiff_t f) {
    const long long value_field = static_cast<long long>(layout_.first_field) + f;
    // write.csv quotes what it takes for text; a quoted number is still one.
    const char* number_begin = begin;
    const char* number_end = end;
    const char* quoted_end = end;
    while (quoted_end != begin && is_c_space(quoted_end[-1])) --quoted_end;
    while (number_begin != quoted_end && is_c_space(*number_begin)) ++number_begin;
    if (quoted_end - number_begin >= 2 && *number_begin == '"' && quoted_end[-1] == '"') {
      ++number_begin;
      number_end = quoted_end - 1;
    } else {
      number_begin = begin;
    }
    const FieldConversion conversion = convert_field(number_begin, number_end);
    if (!std::isfinite(conversion.value)) {
      // "info" and "Nanog" read as their first letters.
      const bool prefix = !all_space(conversion.end, number_end);
      throw RunError(quoted_path(path()) + " " + place_text(c, value_field) + ": " +
                     quote_field(begin, end) + " reads as " +
                     (std::isnan(conversion.value) ? "not-a-number" : "infinity") +
                     (prefix ? " (from its start " + quote_field(number_begin, conversion.end) + ")"
                             : std::string()) +
                     "; every value must be finite");
    }
    // Only this path meets exponents: the usual field has at most 15 digits.
    if (std::fabs(conversion.value) > largest_.magnitude) {
      largest_.magnitude = std::fabs(conversion.value);
      largest_.place = place_text(c, value_field);
      largest_.text = quote_field(begin, end);
    }
    seen_nonzero_[static_cast<std::size_t>((layout_.first_line + r_) * layout_.seen_line_stride +
                                           f * layout_.seen_field_stride)] |=
        conversion.value != 0.0 ? 1 : 0;
    const auto where = [&] { return place_text(c, value_field); };
    if (conversion.end == number_begin) {
      ZeroReadKind& kind = all_space(number_begin, number_end) ? empty_ : not_numbers_;
      if (kind.count == 0 && &kind == &not_numbers_) kind.text = quote_field(begin, end);
      kind.note(where);
    } else if (conversion.end != number_end && !all_space(conversion.end, number_end)) {
      // White space after a number, a carriage return above all, is
      // harmless; other text may be a decimal comma or a merged field.
      if (trailing_text_.count == 0) trailing_text_.text = quote_field(begin, end);
      trailing_text_.note(where);
    }
    return conversion.value;
  }

  RunError too_large() const {
    char limit[32];
    std::snprintf(limit,
                  sizeof limit,
                  "%.3g",
                  largest_fittable_value(layout_.data_lines, layout_.value_fields));
    return RunError(quoted_path(path()) + " " + largest_.place + ": the largest value, " +
                    largest_.text + ", is too large for the fit: with " +
                    count_of(static_cast<long long>(layout_.data_lines) * layout_.value_fields,
                             "value",
                             "values") +
                    " the sum of their squares overflows beyond " + limit +
                    "; scale the data down (divide every value by the same power of ten)");
  }

  void warn(const std::string& message) const {
    std::fprintf(
        stderr, "sparsefactor: warning: %s: %s\n", quoted_path(path()).c_str(), message.c_str());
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

  const MeasuredMatrixFile& measured_;
  const ValueLayout layout_;
  char* const seen_nonzero_;
  const bool with_names_;
  int r_ = 0;  // index in the range of the next line
  long long short_lines_ = 0;
  ZeroReadKind not_numbers_;
  ZeroReadKind empty_;
  ZeroReadKind missing_;
  ZeroReadKind trailing_text_;
  // The largest magnitude of a value read the general way, and where.
  struct {
    double magnitude = 0.0;
    std::string place;
    std::string text;
  } largest_;
};

// The layout of a pass over every sample of `measured` or a range of them,
// writing into `values` (the memory of Y, P x count, column-major).
ValueLayout value_layout(const MeasuredMatrixFile& measured, int first, int count, double* values) {
  const TableShape& shape = measured.shape;
  ValueLayout layout;
  layout.header_lines = shape.header ? 1 : 0;
  layout.name_fields = shape.row_names ? 1 : 0;
  layout.values = values;
  layout.genes = static_cast<std::size_t>(measured.P);
  const std::ptrdiff_t P = measured.P;
  if (shape.genes_in_lines) {
    // Line i is row i of Y: its fields are P apart.
    layout.data_lines = measured.P;
    layout.value_fields = measured.N;
    layout.line_count = measured.P;
    layout.first_field = first;
    layout.field_count = count;
    layout.line_stride = 1;
    layout.field_stride = P;
    layout.seen_line_stride = 1;
  } else {
    layout.data_lines = measured.N;
    layout.value_fields = measured.P;
    layout.first_line = first;
    layout.line_count = count;
    layout.field_count = measured.P;
    layout.line_stride = P;
    layout.field_stride = 1;
    layout.seen_field_stride = 1;
  }
  return layout;
}

struct LineSpan {
  const char* begin;
  const char* end;
};

// The batches a chunk's lines are cut into, whatever the team: enough that a
// thread slowed by other work holds up the end of the chunk by little.
constexpr std::size_t kChunkBatches = 128;

// Converts the kept lines of one chunk, the first of them kept line
// total.r(), and appends what they tell to `total`. The lines are cut into
// batches of whole lines, which the team's threads take as they are free,
// each into its own copy of the genes' flags (seen_nonzero, one per thread
// of the team); the conversion of a field depends on nothing else, so the
// values are the same on any number of threads. The batches' counts and
// first places are then joined in the order of their lines, and the error
// thrown is that of the first batch that has one, which is the first error
// of the file: the same counts, places and error as one pass over the
// lines in turn.
//
// When `read_ahead` is set, the calling thread first calls it, so that the
// next chunk is read (and inflated) while the others convert; the file's
// stop check, which may need the calling thread, is asked there too. An
// error it throws is thrown after the conversion's, which comes first in
// the file.
void convert_lines(const MeasuredMatrixFile& measured,
                   const ValueLayout& layout,
                   const std::vector<LineSpan>& lines,
                   std::vector<std::vector<char>>& seen_nonzero,
                   ValueReader& total,
                   const std::function<void()>& read_ahead) {
  const std::size_t batch_lines = (lines.size() + kChunkBatches - 1) / kChunkBatches;
  std::vector<std::size_t> batch_starts;
  for (std::size_t l = 0; l < lines.size(); l += batch_lines) batch_starts.push_back(l);
  batch_starts.push_back(lines.size());
  const int batches = static_cast<int>(batch_starts.size()) - 1;
  std::vector<std::optional<ValueReader>> readers(static_cast<std::size_t>(batches));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(batches));
  const int first_r = total.r();
  std::exception_ptr read_error;
  const bool reads_ahead = static_cast<bool>(read_ahead);
#pragma omp parallel if (batches > 1 || reads_ahead)
  {
#pragma omp master
    if (reads_ahead) {
      try {
        read_ahead();
      } catch (...) {
        read_error = std::current_exception();
      }
    }
#pragma omp for schedule(dynamic) nowait
    for (int b = 0; b < batches; ++b) {
      const std::size_t from = batch_starts[static_cast<std::size_t>(b)];
      const std::size_t to = batch_starts[static_cast<std::size_t>(b) + 1];
      // Nothing may leave the team's loop: the error waits for the join.
      try {
        ValueReader& reader = readers[static_cast<std::size_t>(b)].emplace(
            measured,
            layout,
            seen_nonzero[static_cast<std::size_t>(omp_get_thread_num())].data(),
            first_r + static_cast<int>(from));
        for (std::size_t l = from; l < to; ++l) reader.read_line(lines[l].begin, lines[l].end);
      } catch (...) {
        errors[static_cast<std::size_t>(b)] = std::current_exception();
      }
    }
  }
  for (std::size_t b = 0; b < readers.size(); ++b) {
    if (errors[b]) std::rethrow_exception(errors[b]);
    total.append(*readers[b]);
  }
  if (read_error) std::rethrow_exception(read_error);
}

// Fills layout.values from the file and returns the genes' flags. The file
// is taken a chunk at a time (measured.chunk_bytes), each chunk's lines
// converted on the team (convert_lines) while this thread reads the next.
std::vector<char> read_values(MeasuredMatrixFile& measured, const ValueLayout& layout) {
  measured.file.rewind();
  ValueReader total(measured, layout, nullptr);
  // Edited in place, a file can keep its counts and still put the names of
  // the first pass on other values.
  if (measured.file.changed()) throw total.modified();
  // A range that ends before the last line stops reading there; one that
  // reaches the end reads on, so that lines added since measuring are seen.
  const long long first = static_cast<long long>(layout.header_lines) + layout.first_line;
  const long long stop =
      layout.first_line + layout.line_count < layout.data_lines ? first + layout.line_count : -1;
  std::vector<std::vector<char>> seen_nonzero(static_cast<std::size_t>(omp_get_max_threads()),
                                              std::vector<char>(layout.genes, 0));
  long long line_index = 0;
  std::vector<LineSpan> lines;
  // An empty range at the front (more processes than lines) reads nothing.
  if (stop != first) {
    ChunkReader chunks(measured.file, measured.chunk_bytes);
    bool more = chunks.read_next();
    while (more) {
      lines.clear();
      // A line beyond the measured ones, which the lines before it may
      // outrank with an error of their own.
      bool one_too_many = false;
      more = for_each_line_of(chunks.begin(), chunks.end(), [&](const char* line, const char* end) {
        if (line_index >= first) {
          if (total.r() + static_cast<long long>(lines.size()) >= layout.line_count) {
            one_too_many = true;
            return false;
          }
          lines.push_back(LineSpan{line, end});
        }
        ++line_index;
        return line_index != stop;
      });
      std::function<void()> read_ahead;
      if (more) read_ahead = [&] { more = chunks.read_next(); };
      convert_lines(measured, layout, lines, seen_nonzero, total, read_ahead);
      if (one_too_many) throw total.changed();
    }
  }
  total.finish();
  measured.file.close();
  std::vector<char> seen = std::move(seen_nonzero[0]);
  for (std::size_t t = 1; t < seen_nonzero.size(); ++t) {
    for (std::size_t i = 0; i < seen.size(); ++i) seen[i] |= seen_nonzero[t][i];
  }
  return seen;
}

// The names of line `line`: its fields up to the end of the line, unquoted.
std::vector<std::string> split_names(
    const char* begin, const char* end, char separator, const std::string& path, long long line) {
  std::vector<std::string> names;
  for_each_field(begin, end, separator, path, line, 0, [&](const char* field, const char* stop) {
    names.push_back(unquote_name(field, stop));
  });
  return names;
}

bool all_numbers(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const FieldConversion conversion = convert_field(name.data(), name.data() + name.size());
    if (conversion.end == name.data() || !all_space(conversion.end, name.data() + name.size())) {
      return false;
    }
  }
  return true;
}

// The counts of a file without names, the fast way: the fields of the
// first line and the newlines of the whole file, with each line looked at
// by the check for lines and columns of text.
void count_plain(MatrixFile& file,
                 char separator,
                 NumberlessCheck& numberless,
                 long long* lines,
                 long long* fields) {
  std::vector<char> buffer(kBlockBytes);
  bool in_first_line = true;
  std::string first_line;
  std::string line_start;  // of the line that the last block cut, after line 1
  long long newlines = 0;
  long long bytes_total = 0;
  char last_byte = '\0';
  while (const std::size_t bytes = file.read(buffer.data(), buffer.size())) {
    const char* begin = buffer.data();
    const char* end = begin + bytes;
    const char* line = begin;
    if (in_first_line) {
      const void* found = std::memchr(begin, '\n', bytes);
      const char* line_end = found != nullptr ? static_cast<const char*>(found) : end;
      // From the last byte before this block, which may be a carriage
      // return that this block shows not to end the line.
      const std::size_t from = first_line.empty() ? 0 : first_line.size() - 1;
      first_line.append(begin, line_end);
      check_line_ends(
          file.path(), first_line.data() + from, first_line.data() + first_line.size(), separator);
      in_first_line = found == nullptr;
      if (!in_first_line) {
        check_separator(
            file.path(), first_line.data(), first_line.data() + first_line.size(), separator);
        numberless.data_line(first_line.data(), first_line.data() + first_line.size(), 1);
        ++newlines;
      }
      line = in_first_line ? end : line_end + 1;
    }
    // The data lines after the first, each whole.
    while (const void* found = std::memchr(line, '\n', static_cast<std::size_t>(end - line))) {
      const char* line_end = static_cast<const char*>(found);
      ++newlines;
      if (line_start.empty()) {
        numberless.data_line(line, line_end, newlines);
      } else {
        line_start.append(line, line_end);
        numberless.data_line(line_start.data(), line_start.data() + line_start.size(), newlines);
        line_start.clear();
      }
      line = line_end + 1;
    }
    line_start.append(line, end);
    bytes_total += static_cast<long long>(bytes);
    last_byte = end[-1];
  }
  const std::string path = quoted_path(file.path());
  if (bytes_total == 0) throw RunError(path + " is empty: there is no variable to fit");
  if (first_line.empty()) {
    throw RunError(path + " line 1 is empty: it must hold a field for every variable");
  }
  if (in_first_line) {
    check_separator(
        file.path(), first_line.data(), first_line.data() + first_line.size(), separator);
    numberless.data_line(first_line.data(), first_line.data() + first_line.size(), 1);
  } else if (!line_start.empty()) {
    numberless.data_line(line_start.data(), line_start.data() + line_start.size(), newlines + 1);
  }
  *fields = count_fields(
      first_line.data(), first_line.data() + first_line.size(), separator, file.path(), 1);
  // The last line counts without a final newline; a final newline opens no
  // further line.
  *lines = newlines + (last_byte == '\n' ? 0 : 1);
}

// The counts and names of a table with a header or a column of names: the
// header's fields, the fields of the first data line, and every line's first
// field.
void count_named(MeasuredMatrixFile& measured,
                 NumberlessCheck& numberless,
                 long long* lines,
                 long long* fields,
                 std::vector<std::string>* header,
                 bool* header_quoted,
                 std::vector<std::string>* row_names) {
  const TableShape& shape = measured.shape;
  const char separator = measured.separator;
  const std::string& file_path = measured.file.path();
  const std::string path = quoted_path(file_path);
  long long line_count = 0;
  *fields = -1;
  for_each_line(measured.file, [&](const char* begin, const char* end) {
    ++line_count;
    if (line_count == 1) {
      check_line_ends(file_path, begin, end, separator);
      check_separator(file_path, begin, end, separator);
    }
    if (shape.header && line_count == 1) {
      if (begin == end) throw RunError(path + " line 1 is empty: it must hold the column names");
      *header = split_names(begin, end, separator, file_path, 1);
      *header_quoted = std::memchr(begin, '"', static_cast<std::size_t>(end - begin)) != nullptr;
      return true;
    }
    numberless.data_line(begin, end, line_count);
    if (*fields < 0) {
      if (begin == end) {
        throw RunError(path + " line " + std::to_string(line_count) +
                       " is empty: the first data line must hold a field for every column");
      }
      *fields = count_fields(begin, end, separator, file_path, line_count);
    }
    if (shape.row_names) {
      QuoteFault fault = QuoteFault::kNone;
      const char* stop = field_end(begin, end, separator, &fault);
      if (fault != QuoteFault::kNone) throw quote_error(file_path, line_count, 1, fault);
      row_names->push_back(unquote_name(begin, stop));
    }
    return true;
  });
  if (line_count == 0) throw RunError(path + " is empty: there is no variable to fit");
  if (*fields < 0) throw RunError(path + " has a header line and no data line");
  *lines = line_count;
}

// The names the header gives the value columns, after checking that it fits
// lines of `fields` fields.
std::vector<std::string> value_column_names(const std::string& path,
                                            std::vector<std::string> header,
                                            long long fields,
                                            bool row_names) {
  const long long H = static_cast<long long>(header.size());
  const long long values = fields - (row_names ? 1 : 0);
  if (H == values) return header;
  if (row_names && H == fields) {
    header.erase(header.begin());  // the corner cell
    return header;
  }
  const std::string expected =
      row_names ? std::to_string(values) + " or " + std::to_string(fields) + " (with a corner cell)"
                : std::to_string(fields);
  throw RunError(quoted_path(path) + ": the header (line 1) has " + count_of(H, "field", "fields") +
                 ", but the first data line has " + count_of(fields, "field", "fields") +
                 "; the header must have " + expected);
}

}  // namespace

void check_nonzero_genes(const MeasuredMatrixFile& measured,
                         const std::vector<char>& seen_nonzero) {
  const bool genes_in_lines = measured.shape.genes_in_lines;
  // Genes are numbered as the file's lines or fields.
  const int offset =
      genes_in_lines ? (measured.shape.header ? 1 : 0) : (measured.shape.row_names ? 1 : 0);
  int count = 0;
  const std::string list = zero_gene_list(seen_nonzero, measured.names.genes, offset, &count);
  if (count == 0) return;
  const char* position =
      genes_in_lines ? (count == 1 ? "line " : "lines ") : (count == 1 ? "field " : "fields ");
  throw RunError(quoted_path(measured.file.path()) + ": " +
                 count_of(count, "variable is", "variables are") + " 0.0 in every sample (" +
                 position + list + "); such a variable has no residual variance to fit, remove it");
}

MeasuredMatrixFile measure_matrix_file(const std::string& path,
                                       const std::string& sep,
                                       const TableShape& shape,
                                       const std::function<bool()>& stop_requested) {
  const int fd = open_input_file(path);
  if (fd < 0) {
    const int error_number = errno;
    std::fputs("Gene expression file open failed\n", stdout);
    std::fflush(stdout);
    throw RunError("cannot open --y file " + quoted_path(path) + ": " + error_text(error_number));
  }
  if (sep != "tab" && sep != "space" && sep != "comma") {
    ::close(fd);
    std::fputs("Please specify a valid separator.\n\n", stdout);
    std::fflush(stdout);
    throw RunError("--sep \"" + sep + "\" is not a separator: use \"tab\", \"space\" or \"comma\"");
  }
  // The second pass rewinds; a pipe would be consumed by the first, and a
  // device may never end.
  const std::string not_regular = not_regular_file_reason(fd);
  if (!not_regular.empty()) {
    ::close(fd);
    throw RunError("cannot read " + quoted_path(path) + " twice: " + not_regular +
                   "; give a regular file");
  }
  // The file owns the descriptor from here on, so every error below closes
  // it.
  MeasuredMatrixFile measured;
  measured.file = MatrixFile(fd, path);
  measured.file.set_stop_check(stop_requested);
  measured.separator = separator_char(sep);
  measured.shape = shape;

  long long lines = 0;
  long long fields = 0;
  std::vector<std::string> header;
  std::vector<std::string> row_names;
  bool header_quoted = false;
  NumberlessCheck numberless(path, measured.separator, shape);
  if (shape.header || shape.row_names) {
    count_named(measured, numberless, &lines, &fields, &header, &header_quoted, &row_names);
  } else {
    count_plain(measured.file, measured.separator, numberless, &lines, &fields);
  }
  const long long data_lines = lines - (shape.header ? 1 : 0);
  const long long values = fields - (shape.row_names ? 1 : 0);
  if (values == 0) {
    throw RunError(quoted_path(path) + " line " + std::to_string(shape.header ? 2 : 1) +
                   " holds only a name: there is no value to fit");
  }
  if (fields > INT_MAX) {
    throw RunError(quoted_path(path) + " line 1 has more than 2147483647 fields");
  }
  if (lines > INT_MAX) {
    throw RunError(quoted_path(path) + " has more than 2147483647 lines");
  }
  std::vector<std::string> column_names;
  if (shape.header) {
    // Header field of name n: after the corner cell, if the header has one.
    const long long first_name = static_cast<long long>(header.size()) - values;
    column_names = value_column_names(path, std::move(header), fields, shape.row_names);
    check_names(path, column_names, [&](std::size_t n) {
      return "line 1, field " + std::to_string(static_cast<long long>(n) + first_name + 1);
    });
    // Names in quotes are names: write.csv quotes sample ids such as
    // "01005", and never a number.
    if (!header_quoted && all_numbers(column_names)) {
      std::fprintf(stderr,
                   "sparsefactor: warning: %s: the header (line 1) is all numbers and looks like "
                   "data; leave out --header if the file has no header line\n",
                   quoted_path(path).c_str());
    }
  }
  numberless.finish(column_names);
  if (shape.row_names) {
    const int header_lines = shape.header ? 1 : 0;
    check_names(path, row_names, [&](std::size_t n) {
      return "line " + std::to_string(static_cast<long long>(n) + header_lines + 1) + ", field 1";
    });
  }
  if (data_lines == 1 && values == 1) {
    throw RunError(quoted_path(path) +
                   " holds a single value: one gene in one sample is too small to fit");
  }
  if (shape.genes_in_lines) {
    measured.P = static_cast<int>(data_lines);
    measured.N = static_cast<int>(values);
    measured.names.genes = std::move(row_names);
    measured.names.samples = std::move(column_names);
  } else {
    measured.N = static_cast<int>(data_lines);
    measured.P = static_cast<int>(values);
    measured.names.genes = std::move(column_names);
    measured.names.samples = std::move(row_names);
  }
  return measured;
}

MatrixRows read_matrix_rows(MeasuredMatrixFile& measured, int first, int count) {
  const int P = measured.P;
  MatrixRows rows;
  // Not filled: the pass writes every entry, the missing fields of a short
  // line as 0.0, so filling it first would only add a pass over its memory.
  try {
    rows.Y.resize(P, count);
  } catch (const std::bad_alloc&) {
    throw RunError(allocation_failure_text("Y", P, count));
  }
  rows.seen_nonzero = read_values(measured, value_layout(measured, first, count, rows.Y.data()));
  return rows;
}

Eigen::MatrixXd read_data_matrix(MeasuredMatrixFile& measured) {
  MatrixRows rows = read_matrix_rows(measured, 0, measured.N);
  check_nonzero_genes(measured, rows.seen_nonzero);
  return std::move(rows.Y);
}

RowMajorMatrixXd read_matrix_values(MatrixFile& file, int N, int P, const std::string& sep) {
  MeasuredMatrixFile measured;
  measured.file = std::move(file);
  measured.N = N;
  measured.P = P;
  measured.separator = separator_char(sep);
  RowMajorMatrixXd Y_TMP = allocate_values(N, P);
  check_nonzero_genes(measured, read_values(measured, value_layout(measured, 0, N, Y_TMP.data())));
  return Y_TMP;
}
