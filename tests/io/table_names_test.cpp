/*
 * Checks names on their way from text to messages: quotes are taken off a single field, a name
 * file is held against the count the matrix needs, and a name or its number is put into a message.
 */
#include "io/table_names.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace {

// Blanks and a carriage return around the quotes go with them, and a doubled quote inside becomes
// one; a lone quote has no partner and stays.
TEST(TableNames, UnquotesAsWriteCsvQuotes) {
  const struct {
    std::string field;
    std::string name;
  } cases[] = {
      {"TP53", "TP53"},
      {"\"TP53\"", "TP53"},
      {" \"TP53\"\r", "TP53"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"\"", ""},
      {"\"", "\""},
      {"7157", "7157"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(unquote_name(c.field.data(), c.field.data() + c.field.size()), c.name);
  }
}

TEST(TableNames, NameFilesMustFitTheMatrix) {
  TempDir dir;
  const struct {
    const char* name;
    std::string text;
    std::string message;  // empty: read
  } cases[] = {
      {"one per line", "A\n\"B\"\r\nC", ""},
      {"too few",
       "A\nB\n",
       "--gene-names file \"" + dir.file("names") + "\" has 2 names, but the matrix has 3 genes"},
      {"repeated",
       "A\nB\nA\n",
       "\"" + dir.file("names") +
           "\" line 3: the name \"A\" is repeated (first at line 1); "
           "every name must be unique"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("names"), c.text);
    // Stays empty unless the read throws, so the one comparison below covers accepted and refused
    // files alike.
    std::string message;
    try {
      EXPECT_EQ(read_name_file("--gene-names", dir.file("names"), 3, "genes"),
                (std::vector<std::string>{"A", "B", "C"}));
    } catch (const RunError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

// A name in a message shows every byte: a NUL would end the printed line.
TEST(TableNames, MessagesShowNamesEscapedAndNumbersFromTheHostsFirst) {
  // The explicit length 3 keeps the bytes after the NUL; the literal alone would give just "a".
  const std::vector<std::string> names = {std::string("a\0b", 3), "TP53"};
  EXPECT_EQ(name_for_message(names, 0), "\"a\\x00b\"");
  EXPECT_EQ(name_for_message(names, 1), "\"TP53\"");
  // Without names the index is shown as a number counted from 1, so 4 gives 5; a first number of 0
  // leaves it 4.
  EXPECT_EQ(name_for_message({}, 4), "5");
  EXPECT_EQ(name_for_message({}, 4, 0), "4");
}

}  // namespace
