// The conversion of one field against the C library it must agree with:
// strtod in the "C" locale on a terminated copy of the field. The value
// (bit for bit; any not-a-number matches any other) and the end of the
// numeric prefix must both be the same, whichever of its paths the fast
// conversion takes. Where the reader's first try, convert_usual_decimal,
// takes the field, strtod must read all of it, to the same value.

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/field_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // The field as a read buffer holds it: not terminated, followed by more
  // text that the conversion must not read.
  const std::string buffer = std::string(reinterpret_cast<const char*>(data), size) + "7";
  const char* begin = buffer.data();
  const FieldConversion got = convert_field(begin, begin + size);

  const std::string field(begin, size);
  char* stop = nullptr;
  const double expected = strtod_l(field.c_str(), &stop, c_locale);
  const std::size_t expected_end = static_cast<std::size_t>(stop - field.c_str());

  const bool same_value = std::isnan(expected)
                              ? std::isnan(got.value)
                              : std::memcmp(&expected, &got.value, sizeof expected) == 0;
  // Without a numeric prefix, strtod's end is the field's start.
  const std::size_t got_end = static_cast<std::size_t>(got.end - begin);
  if (!same_value || got_end != expected_end) std::abort();

  // In the reader the field follows the text before it, which may hold
  // anything that would extend a number.
  const std::string after_text = "-12.345678901234" + field;
  const char* field_begin = after_text.data() + after_text.size() - size;
  double usual = 0.0;
  if (convert_usual_decimal(field_begin, field_begin + size, &usual) &&
      (expected_end != size || std::memcmp(&expected, &usual, sizeof usual) != 0)) {
    std::abort();
  }
  return 0;
}
