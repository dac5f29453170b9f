#pragma once

// One field of the input matrix to a double, exactly as the C library's
// strtod converts it in the "C" locale, whatever locale the environment sets:
// leading white space skipped, the longest prefix that forms a number taken
// (sign, digits with fraction and exponent, the spellings of infinity and
// not-a-number, hexadecimal forms), the rest ignored, 0.0 when there is no
// such prefix. Unlike strtod it stops at `end`: a field inside a read buffer
// is not terminated by a null character and must not run into its neighbour.
//
// Reading speed is the speed of this function. Short plain decimals (at most
// 15 digits, decimal exponent within +-22, which covers
// expression data written with printf) are converted in place with one exact
// floating-point operation; other decimals take std::from_chars, which also
// rounds correctly; every other form (hexadecimal, infinity and
// not-a-number spellings, out-of-range magnitudes, anything from_chars
// refuses) goes to strtod_l with a "C" locale.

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

// The common case of convert_field without the search for the field's end:
// a field that starts (no white space before it) with a short plain decimal
// that convert_field would convert in place. `end` may lie beyond the field,
// at the end of the line: no separator can be part of such a number, so the
// number and its value are the same as within the field. Returns one past
// the number and sets `value`, or returns nullptr, leaving the field to
// convert_field.
const char* convert_plain_decimal(const char* begin, const char* end, double* value);
