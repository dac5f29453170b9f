#include "io/field_conversion.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

using field_conversion_detail::kPowersOfTen;
constexpr int kMaxExactPower = 22;
using field_conversion_detail::kMaxExactDigits;

constexpr std::uint64_t kPowersOfTenInteger[] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL};

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;

// Up to eight characters at p as a little-endian word (the first character
// in the lowest byte), never reading at or past end; missing bytes are 0,
// which is not a digit.
inline std::uint64_t load_eight(const char* p, const char* end) {
  std::uint64_t word = 0;
  if (end - p >= 8) {
    std::memcpy(&word, p, 8);
    return word;
  }
  for (int n = 0; p + n != end; ++n) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[n])) << (8 * n);
  }
  return word;
}

// The number of leading bytes of `word` that are ASCII digits, without a
// branch per character. A byte below '0' sets its top bit in the
// subtraction and a byte above '9' in the addition; borrows and carries only
// move towards later bytes, so every byte before the first non-digit is
// exact.
inline int leading_digits(std::uint64_t word) {
  const std::uint64_t non_digit =
      ((word - '0' * kEachByte) | (word + 0x46 * kEachByte)) & (0x80 * kEachByte);
  return non_digit == 0 ? 8 : __builtin_ctzll(non_digit) / 8;
}

// The integer written by the first `count` (1 to 8) bytes of `word`, all
// digits: the digits are moved to the top bytes (the missing leading ones
// become zeros) and combined pairwise, then in fours, then in eights.
inline std::uint64_t digits_value(std::uint64_t word, int count) {
  std::uint64_t v = (word - '0' * kEachByte) << (8 * (8 - count));
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  return v;
}

// Appends the run of digits at p to `digits`, eight characters at a time,
// and counts them; returns one past the run. Past kMaxExactDigits the value
// may wrap, which the caller rejects by the count.
inline const char* read_digits(const char* p, const char* end, std::uint64_t* digits, int* count) {
  while (true) {
    const std::uint64_t word = load_eight(p, end);
    const int run = leading_digits(word);
    if (run == 0) return p;
    *digits = *digits * kPowersOfTenInteger[run] + digits_value(word, run);
    *count += run;
    p += run;
    if (run < 8 || *count > kMaxExactDigits) return p;
  }
}

// The common field, a short plain decimal such as "-1.23456" or "2.5e-3",
// without a call into the library: when its digits form an integer W below
// 10^15 and its decimal exponent E lies within +-22, both W and 10^|E| are
// exact doubles and one correctly rounded multiplication or division gives
// the correctly rounded value of W * 10^E, which is what strtod returns.
// Returns false, leaving everything to the general path, for any other form.
// `p` points at the first digit or point after the sign.
inline __attribute__((always_inline)) bool convert_short_decimal(const char* p,
                                                                 const char* end,
                                                                 double* magnitude,
                                                                 const char** stop) {
  // Leading zeros count as digits too: a field with so many that the count
  // passes 15 simply takes the general path.
  std::uint64_t digits = 0;
  int digit_count = 0;
  int exponent = 0;
  p = read_digits(p, end, &digits, &digit_count);
  if (p != end && *p == '.' && digit_count <= kMaxExactDigits) {
    const int integer_count = digit_count;
    p = read_digits(p + 1, end, &digits, &digit_count);
    exponent = integer_count - digit_count;
  }
  if (digit_count == 0 || digit_count > kMaxExactDigits) return false;
  // An exponent counts only with at least one digit; "1e" and "1e+" stop
  // before the 'e'.
  if (p != end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negative_exponent = false;
    if (q != end && (*q == '+' || *q == '-')) {
      negative_exponent = *q == '-';
      ++q;
    }
    if (q != end && is_digit(*q)) {
      int written = 0;
      for (; q != end && is_digit(*q); ++q) {
        if (written > 1000) return false;
        written = 10 * written + (*q - '0');
      }
      exponent += negative_exponent ? -written : written;
      p = q;
    }
  }
  const double value = static_cast<double>(digits);
  if (digits == 0) {
    *magnitude = 0.0;
  } else if (exponent >= 0 && exponent <= kMaxExactPower) {
    *magnitude = value * kPowersOfTen[exponent];
  } else if (exponent < 0 && exponent >= -kMaxExactPower) {
    *magnitude = value / kPowersOfTen[-exponent];
  } else {
    return false;
  }
  *stop = p;
  return true;
}

FieldConversion convert_with_strtod(const char* begin, const char* end) {
  // strtod needs a terminated string; a null character inside the field ends
  // it there, as it would for strtod.
  const std::string text(begin, end);
  char* stop = nullptr;
  const double value = strtod_l(text.c_str(), &stop, c_locale());
  return FieldConversion{value, begin + (stop - text.c_str())};
}

}  // namespace

FieldConversion convert_field(const char* begin, const char* end) {
  const char* p = begin;
  while (p != end && is_c_space(*p)) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // from_chars takes neither white space nor '+', reads "0x1p3" as 0 and
  // leaves the value unset when it is out of range: only a plain decimal
  // start is handed to it, and any refusal goes to strtod.
  const bool hexadecimal = p != end && *p == '0' && end - p > 1 && (p[1] == 'x' || p[1] == 'X');
  const bool decimal_start =
      p != end && (is_digit(*p) || (*p == '.' && end - p > 1 && is_digit(p[1])));
  if (decimal_start && !hexadecimal) {
    double magnitude = 0.0;
    const char* stop = nullptr;
    if (convert_short_decimal(p, end, &magnitude, &stop)) {
      return FieldConversion{negative ? -magnitude : magnitude, stop};
    }
    const std::from_chars_result result =
        std::from_chars(p, end, magnitude, std::chars_format::general);
    if (result.ec == std::errc()) {
      // Correct rounding to nearest is symmetric, so the sign may be applied
      // afterwards; it also gives -0.0 for "-0".
      return FieldConversion{negative ? -magnitude : magnitude, result.ptr};
    }
  }
  // Only a digit, a point, or the first letter of an infinity or
  // not-a-number spelling can start a number; anything else has no prefix.
  const bool may_start_number =
      p != end && (is_digit(*p) || *p == '.' || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N');
  if (!may_start_number) return FieldConversion{0.0, begin};
  return convert_with_strtod(begin, end);
}
