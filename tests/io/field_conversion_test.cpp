#include "io/field_conversion.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

// The C library in the "C" locale is the oracle.
struct Oracle {
  double value;
  std::size_t length;  // characters of the numeric prefix, white space included
};

Oracle c_library(const std::string& field) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* stop = nullptr;
  const double value = strtod_l(field.c_str(), &stop, c);
  return Oracle{value, static_cast<std::size_t>(stop - field.c_str())};
}

// Same value bit for bit (so the sign of zero counts); any NaN matches a NaN
// of the same sign.
void expect_same(double actual, double expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
    EXPECT_EQ(std::signbit(actual), std::signbit(expected));
  } else {
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << actual << " vs " << expected;
  }
}

const std::string kFields[] = {
    // empty, white space, signs
    "",
    " ",
    "\r",
    "1",
    "-1",
    "+1",
    "  \t 2.5",
    "\v\f\r3",
    "+-1",
    "-+1",
    "--1",
    "-",
    "+",
    // fractions and exponents
    ".5",
    "5.",
    ".",
    "-.",
    "-.e1",
    "1e5",
    "1E-5",
    "1e",
    "1e+",
    "1e-x",
    "1.5e+3",
    "00012",
    "-0",
    "-0.0",
    "0e999999",
    "1e2abc",
    "1,5",
    "1.2.3",
    "1_000",
    "1\r",
    "7 8",
    "1d5",
    "1.5f",
    // rounding
    "0.1",
    "9007199254740993",
    "9007199254740995",
    "123456789012345678901234567890",
    "0.30000000000000001665334536937734810635447502136230468750000000000001",
    "2.2250738585072011e-308",
    "1.7976931348623157e308",
    "1.7976931348623158e308",
    "4.9406564584124654e-324",
    "2.4703282292062327e-324",
    "2.4703282292062328e-324",
    "1e-320",
    // out of range
    "1e400",
    "-1e400",
    "1.7976931348623159e308",
    "1e-400",
    "-1e-400",
    "1000000000000000000000000000000000000000000000000000000000000000000000000000000e300",
    // infinity and not-a-number spellings
    "inf",
    "INF",
    "-inf",
    "+Inf",
    "infinity",
    "Infinity",
    "infin",
    "infinityx",
    "in",
    "nan",
    "NaN",
    "-nan",
    "nan(123)",
    "nan(0x7f)",
    "nan(abc",
    "nan()",
    "nanx",
    "na",
    "NA",
    "n/a",
    // hexadecimal forms
    "0x1p3",
    "0X1.8p1",
    "-0x10",
    "0x",
    "0xg",
    "0x.8",
    "0x1p",
    "0x1p-1074",
    "0x1p-1075",
    "0x1.fffffffffffff8p1023",
    "  -0xAp-2",
    // text
    "abc",
    "gene_1",
    "e5",
    "x1",
    // a null character ends the number, as it ends strtod's string
    std::string("1\0"
                "5",
                3),
    std::string("\0"
                "5",
                2)};

TEST(ConvertField, MatchesTheCLibraryOnTrickyFields) {
  for (const std::string& field : kFields) {
    SCOPED_TRACE("field \"" + field + "\"");
    const Oracle expected = c_library(field);
    const FieldConversion actual = convert_field(field.data(), field.data() + field.size());
    expect_same(actual.value, expected.value);
    EXPECT_EQ(static_cast<std::size_t>(actual.end - field.data()), expected.length);
  }
}

// Decimals around the limits of the exact short path (15 digits, exponents
// of +-22) and far beyond them, with every placement of sign, point and
// exponent.
TEST(ConvertField, MatchesTheCLibraryOnRandomDecimals) {
  std::mt19937 generator(20261220);
  const auto pick = [&generator](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(generator);
  };
  const char* const signs[] = {"", "", "-", "+"};
  const char* const exponent_letters[] = {"e", "E"};
  const char* const exponent_signs[] = {"", "-", "+"};
  int mismatches = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string field = signs[pick(0, 3)];
    const int digits = pick(1, 20);
    const int point = pick(-1, digits);  // -1: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) field += '.';
      // Zeros are frequent so that leading and trailing zeros occur.
      field += pick(0, 2) == 0 ? '0' : static_cast<char>('0' + pick(0, 9));
    }
    if (point == digits) field += '.';
    if (pick(0, 2) != 0) {
      field += exponent_letters[pick(0, 1)];
      field += exponent_signs[pick(0, 2)];
      field += std::to_string(pick(0, 2) == 0 ? pick(0, 400) : pick(0, 30));
    }
    const Oracle expected = c_library(field);
    const FieldConversion actual = convert_field(field.data(), field.data() + field.size());
    const bool same = std::memcmp(&actual.value, &expected.value, sizeof(double)) == 0 &&
                      static_cast<std::size_t>(actual.end - field.data()) == expected.length;
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "field \"" << field << "\": " << actual.value << " vs " << expected.value;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// In a read buffer the neighbour follows the field directly; it must never
// extend the number.
TEST(ConvertField, StopsAtTheEndOfTheField) {
  const char* const neighbours[] = {"5", "e5", ".5", "x1", "0", "p3", "inity", " 7", "\t8"};
  for (const std::string& field : kFields) {
    for (const char* neighbour : neighbours) {
      SCOPED_TRACE("field \"" + field + "\" before \"" + neighbour + "\"");
      const std::string buffer = field + neighbour;
      const Oracle expected = c_library(field);
      const FieldConversion actual = convert_field(buffer.data(), buffer.data() + field.size());
      expect_same(actual.value, expected.value);
      EXPECT_EQ(static_cast<std::size_t>(actual.end - buffer.data()), expected.length);
    }
  }
}

// What the reader finds before a field: the end of the previous field or
// line, or bytes that would extend the number if they were read as part of
// it.
const std::string kBeforeField[] = {std::string(16, '7'),
                                    std::string(16, '.'),
                                    std::string(16, '-'),
                                    "12345678901234.\t",
                                    "0.5\n-1.25\t3.75\t"};

// The usual field is taken by convert_usual_decimal and gives strtod's
// value; any other is left to convert_field, untouched.
TEST(ConvertUsualDecimal, TakesOnlyWhatTheCLibraryReadsWhole) {
  const std::string fields[] = {
      "0",
      "-0",
      "-0.0",
      "5.",
      ".5",
      "-.5",
      "-0.0635425",
      "123456789012345",
      "1234567890123456",
      "-12345678.1234567",
      "0.000000000000001",
      "9007199254740993",
      "-",
      ".",
      "-.",
      "1.2.3",
      "1-2",
      "--1",
      "+1",
      " 1",
      "1 ",
      "1\r",
      "1e5",
      "0x1",
      "1,5",
      "nan",
  };
  for (const std::string& before : kBeforeField) {
    for (const std::string& field : fields) {
      SCOPED_TRACE("field \"" + field + "\" after \"" + before + "\"");
      const std::string buffer = before + field;
      const char* begin = buffer.data() + before.size();
      double value = 12345.0;
      const bool taken = convert_usual_decimal(begin, begin + field.size(), &value);
      const Oracle expected = c_library(field);
      if (taken) {
        EXPECT_EQ(expected.length, field.size());
        expect_same(value, expected.value);
      } else {
        EXPECT_EQ(value, 12345.0);
      }
    }
  }
}

// Every placement of sign, point and digit count that the usual form
// allows, with random digits, after every kind of preceding bytes: taken,
// and read as strtod reads it.
TEST(ConvertUsualDecimal, TakesEveryUsualField) {
#if !defined(SPARSEFACTOR_VECTOR_FIELDS)
  GTEST_SKIP() << "without SSE2 every field is left to convert_field";
#endif
  const struct {
    std::string field;
    bool usual;
  } cases[] = {{"0", true},
               {"-0.0635425", true},
               {"5.", true},
               {"-.5", true},
               {"123456789012345", true},
               {"-1234567.1234567", true},
               {"-12345678.1234567", false},  // 17 characters
               {"1234567890123456", false},   // 16 digits
               {"1e5", false},
               {"+1", false},
               {"1\r", false},
               {"-", false},
               {".", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("field \"" + c.field + "\"");
    const std::string buffer = kBeforeField[0] + c.field;
    const char* begin = buffer.data() + kBeforeField[0].size();
    double value = 0.0;
    EXPECT_EQ(convert_usual_decimal(begin, begin + c.field.size(), &value), c.usual);
  }

  std::mt19937 generator(20261221);
  const auto pick = [&generator](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(generator);
  };
  int mismatches = 0;
  for (int n = 0; n < 100000; ++n) {
    const bool negative = pick(0, 1) == 1;
    const int digits = pick(1, negative ? 14 : 15);
    const int point = pick(-1, digits);  // -1: no point
    std::string field = negative ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == point) field += '.';
      field += pick(0, 2) == 0 ? '0' : static_cast<char>('0' + pick(0, 9));
    }
    if (point == digits) field += '.';
    if (field.size() > 16) continue;
    const std::string buffer = kBeforeField[n % 5] + field;
    const char* begin = buffer.data() + kBeforeField[n % 5].size();
    double value = 0.0;
    const bool taken = convert_usual_decimal(begin, begin + field.size(), &value);
    const Oracle expected = c_library(field);
    const bool same = taken && std::memcmp(&value, &expected.value, sizeof value) == 0;
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "field \"" << field << "\": " << (taken ? "" : "not taken, ") << value
                    << " vs " << expected.value;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ConvertField, IgnoresTheEnvironmentsDecimalComma) {
  const char* const comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* name : comma_locales) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  const struct {
    std::string field;
    double value;
  } cases[] = {{"1.5", 1.5}, {"0x1.8p1", 3.0}, {"2.5e1x", 25.0}, {"1,5", 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(convert_field(c.field.data(), c.field.data() + c.field.size()).value, c.value);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
