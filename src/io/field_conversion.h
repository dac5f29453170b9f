#pragma once

// One field of the input matrix to a double, exactly as the C library's
// strtod converts it in the "C" locale, whatever locale the environment sets:
// leading white space skipped, the longest prefix that forms a number taken
// (sign, digits with fraction and exponent, the spellings of infinity and
// not-a-number, hexadecimal forms), the rest ignored, 0.0 when there is no
// such prefix. Unlike strtod it stops at `end`: a field inside a read buffer
// is not terminated by a null character and must not run into its neighbour.
//
// Reading speed is the speed of these functions. The usual field of
// expression data written with printf ("-1.23456": a minus, digits and a
// point, no exponent) is classified and combined with SSE2 vector operations
// by convert_usual_decimal, which the reader tries first. In convert_field,
// short plain decimals (at most 15 digits, decimal exponent within +-22) are
// converted in place; other decimals take std::from_chars, which also rounds
// correctly; every other form (hexadecimal, infinity and not-a-number
// spellings, out-of-range magnitudes, anything from_chars refuses) goes to
// strtod_l with a "C" locale. Every path gives strtod's value: a decimal
// with at most 15 digits and a power of ten up to 10^22 are both exact
// doubles, so the one multiplication or division by that power rounds
// correctly.

#include <cstddef>
#include <cstdint>
#include <cstring>

// SSE2 is part of every x86-64 processor; elsewhere the usual field takes the
// scalar path.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define SPARSEFACTOR_VECTOR_FIELDS 1
#endif

// The white space that strtod skips in the "C" locale; the reader uses it too,
// to tell harmless trailing blanks and carriage returns from other text.
inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct FieldConversion {
  double value = 0.0;
  // One past the numeric prefix; equal to the field's begin when the field
  // holds no number.
  const char* end = nullptr;
};

FieldConversion convert_field(const char* begin, const char* end);

// The bytes before a field's end that convert_usual_decimal may read,
// before the field's start too.
constexpr std::ptrdiff_t kFieldReadBehind = 16;

// Whether the field from `begin` to `end` is the usual one, an optional
// minus, at most 15 digits and at most one point in at most 16 characters,
// and nothing else; if so sets `value` to what convert_field gives. Any other
// field, and every field where SSE2 is missing, is left to convert_field
// (false, `value` not set). The field must lie in a buffer that can be read
// for kFieldReadBehind bytes before `end`, whatever lies before `begin`
// (those bytes never count). Inline, below, so that the reader's loop over
// the fields of a line holds it.
inline bool convert_usual_decimal(const char* begin, const char* end, double* value);

namespace field_conversion_detail {

// Exact powers of ten: every one up to 1e22 is a double without rounding.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Decimal digits whose integer always fits the 53-bit significand exactly.
inline constexpr int kMaxExactDigits = 15;

#if defined(SPARSEFACTOR_VECTOR_FIELDS)

// bytes[n] has all bits set in the bytes of a 16-byte vector from position n
// on (none for n = 16).
struct BytesFrom {
  alignas(16) unsigned char bytes[17][16];
};

constexpr BytesFrom make_bytes_from() {
  BytesFrom masks{};
  for (int n = 0; n <= 16; ++n) {
    for (int position = 0; position < 16; ++position) {
      masks.bytes[n][position] = position >= n ? 0xFF : 0;
    }
  }
  return masks;
}

inline constexpr BytesFrom kBytesFrom = make_bytes_from();

inline __m128i bytes_from(int n) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kBytesFrom.bytes[n]));
}

// The usual field as the 16 bytes that end where it ends. The bytes are
// classified and the digits combined by vector operations, and the only
// branch, whether the field has the usual form, goes the same way from one
// field to the next; branches on the sign or on the lengths of the digit
// runs would be mispredicted about every other field. Returns false, having
// set nothing, for any other field.
inline bool convert_vector_decimal(const char* begin, const char* end, double* value) {
  const std::ptrdiff_t length = end - begin;
  if (length < 1 || length > 16) return false;
  // Byte 15 is the field's last character and the field starts at byte
  // `start`; the bytes before it belong to whatever precedes the field.
  const int start = 16 - static_cast<int>(length);
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i digit_values = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  // A digit is a byte whose value less '0' is at most 9 without sign.
  const __m128i is_digit =
      _mm_cmpeq_epi8(_mm_min_epu8(digit_values, _mm_set1_epi8(9)), digit_values);
  const unsigned field = (0xFFFFu << start) & 0xFFFFu;
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit)) & field;
  const unsigned point =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('.')))) & field;
  // 64 bits wide, as the sign bit it becomes: the compiler keeps it on the
  // stack across the conversion, and a byte stored there and read back as
  // a word cannot be forwarded from the store, which stalled the loop over
  // a line's fields for as long as the rest of the conversion took.
  const std::uint64_t negative = *begin == '-' ? 1 : 0;
  const int digit_count = static_cast<int>(length) - static_cast<int>(negative) - (point != 0);
  const bool usual = ((digits | point | (static_cast<unsigned>(negative) << start)) == field) &
                     ((point & (point - 1)) == 0) & (digits != 0) &
                     (digit_count <= kMaxExactDigits);
  if (!usual) return false;
  // The digits before the point move up one byte into its place, which
  // leaves the field's digits as one run of 16 that ends at byte 15 (zeros
  // where the field has none); without a point, all of them stay.
  const int point_at = point != 0 ? __builtin_ctz(point) : 0;
  const int fraction = point != 0 ? 15 - point_at : 0;
  const __m128i values = _mm_and_si128(_mm_and_si128(digit_values, is_digit), bytes_from(start));
  const __m128i after = bytes_from(point_at);
  const __m128i run = _mm_or_si128(_mm_slli_si128(_mm_andnot_si128(after, values), 1),
                                   _mm_and_si128(after, values));
  // Pairs of digits, then fours, then eights, by multiply-adds of 16-bit
  // lanes (every partial value fits its lane).
  const __m128i zero = _mm_setzero_si128();
  const __m128i ten_and_one = _mm_set1_epi32(0x0001000A);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(run, zero), ten_and_one),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(run, zero), ten_and_one));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const std::uint64_t halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  const std::int64_t number =
      static_cast<std::int64_t>((halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32));
  // At most 15 digits and a power of ten up to 10^15: both are exact, so
  // the one division rounds correctly, to what strtod gives.
  const double magnitude = static_cast<double>(number) / kPowersOfTen[fraction];
  // The sign by its bit: magnitude is +0.0 or more, and "-0" gives -0.0.
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  bits |= negative << 63;
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

#endif

}  // namespace field_conversion_detail

inline bool convert_usual_decimal(const char* begin, const char* end, double* value) {
#if defined(SPARSEFACTOR_VECTOR_FIELDS)
  return field_conversion_detail::convert_vector_decimal(begin, end, value);
#else
  // convert_field's own short path is the scalar form of the same thing.
  (void)begin;
  (void)end;
  (void)value;
  return false;
#endif
}
