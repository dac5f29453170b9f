/*
 * Checks how the words of a command line become a RunOptions, and which paths are accepted as an
 * output directory. The parsing tests go through parse, which hands its words to parse_options in
 * the shape main receives them; refusals go through parse_error, which turns the thrown RunError
 * into its text. Longer lists of cases are tables walked in a loop under SCOPED_TRACE, so a
 * failure names its row. The directory tests need no parsing: they call check_output_directory on
 * real paths under a TempDir.
 */
#include "app/run_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace {

// Argument words as main receives them; the first is the program path.
RunOptions parse(const std::vector<std::string>& words) {
  // The pointers borrow the strings of `words`, which outlive the call. Unlike main's argv, the
  // list has no closing null pointer, so the parser has to stop by the count.
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// Gives the text of the refusal, or an empty string when the words are accepted. An accepted row
// therefore fails the substring check of its caller, since no expected message is found in "".
// Exceptions of other types pass through and fail the test.
std::string parse_error(const std::vector<std::string>& words) {
  try {
    parse(words);
  } catch (const RunError& error) {
    return error.what();
  }
  return "";
}

// One command line and the values expected from it, defaults included. An empty `seed` means that
// no --seed was given, which must stay distinct from --seed 0; rows that end in {} mean the same
// as std::nullopt.
struct ScanCase {
  const char* name;
  std::vector<std::string> words;
  int nf;
  std::string y;
  std::string out;
  std::string sep;
  std::optional<std::uint64_t> seed;
};

// Being taken as a value does not stop a word from being read as an option. In "--out --nf 7",
// --out takes "--nf" as its directory, then "--nf" is met at its own position and sets nf to 7.
// The scan also starts at word 0, so {"--out", "res"} sets out although "--out" stands where the
// program path belongs.
TEST(ParseOptions, ScansEveryWordAndLaterOccurrencesWin) {
  const ScanCase cases[] = {
      {"defaults", {"sparsefactor"}, 50, "", "", "tab", std::nullopt},
      {"all options",
       {"sf", "--nf", "7", "--y", "in.tsv", "--out", "res", "--sep", "space", "--seed", "42"},
       7,
       "in.tsv",
       "res",
       "space",
       42},
      {"nf twice", {"sf", "--nf", "10", "--nf", "20"}, 20, "", "", "tab", std::nullopt},
      {"nf white space and sign", {"sf", "--nf", " \t+8"}, 8, "", "", "tab", std::nullopt},
      {"nf largest", {"sf", "--nf", "2147483647"}, 2147483647, "", "", "tab", std::nullopt},
      {"value word is an option too", {"sf", "--out", "--nf", "7"}, 7, "", "--nf", "tab", {}},
      {"value word sets and acts", {"sf", "--y", "--out", "res"}, 50, "--out", "res", "tab", {}},
      {"program path is compared", {"--out", "res"}, 50, "", "res", "tab", std::nullopt},
      {"unknown words ignored",
       {"sf", "-nf", "3", "--NF", "4", "--nf=5", "extra"},
       50,
       "",
       "",
       "tab",
       std::nullopt},
      {"unknown sep kept for the reader", {"sf", "--sep", "comma"}, 50, "", "", "comma", {}},
      {"trailing slash kept", {"sf", "--out", "res/"}, 50, "", "res/", "tab", std::nullopt},
      {"seed twice", {"sf", "--seed", "1", "--seed", "2"}, 50, "", "", "tab", 2},
      {"seed zero", {"sf", "--seed", "0"}, 50, "", "", "tab", 0},
      {"seed largest",
       {"sf", "--seed", "18446744073709551615"},
       50,
       "",
       "",
       "tab",
       18446744073709551615ULL},
      {"only the winning nf is judged", {"sf", "--nf", "abc", "--nf", "3"}, 3, "", "", "tab", {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must parse without a throw. That includes "--nf abc --nf 3": a value is judged only
    // after the scan has settled on the last one.
    const RunOptions options = parse(c.words);
    EXPECT_EQ(options.nf, c.nf);
    EXPECT_EQ(options.y, c.y);
    EXPECT_EQ(options.out, c.out);
    EXPECT_EQ(options.sep, c.sep);
    EXPECT_EQ(options.seed, c.seed);
    // No row asks for help or the version, so neither flag may be set as a side effect of other
    // words, known or unknown.
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.version);
  }
}

// Words that are neither options nor their values are ignored, one warning
// each; a value word after an unknown option joins its warning, and an
// option one or two edits away is suggested.
TEST(ParseOptions, WarnsOfEveryIgnoredWord) {
  // A word that begins like an option is not joined to the unknown one before it: "--heder
  // --row-name" gives two warnings, while "--nff 10" gives one that covers both words. "--verbose"
  // gets no suggestion because even the nearest name, --version, is four edits away.
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> warnings;
  } cases[] = {
      {"none", {"sf", "--y", "in", "--out", "--nf", "7", "--header"}, {}},
      {"program path is not judged", {"./a.out", "--nf", "3"}, {}},
      {"typo with value",
       {"sf", "--nff", "10"},
       {"ignoring \"--nff 10\": --nff is not an option; did you mean --nf?"}},
      {"seed typo",
       {"sf", "--sed", "7"},
       {"ignoring \"--sed 7\": --sed is not an option; did you mean --seed?"}},
      {"two edits",
       {"sf", "--heder", "--row-name"},
       {"ignoring \"--heder\": --heder is not an option; did you mean --header?",
        "ignoring \"--row-name\": --row-name is not an option; did you mean --row-names?"}},
      {"far from every option",
       {"sf", "--verbose", "--y", "in"},
       {"ignoring \"--verbose\": --verbose is not an option"}},
      {"stray word",
       {"sf", "--y", "in", "extra"},
       {"ignoring \"extra\": it is neither an option nor the value of one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is compared, so an extra warning, a lost one or a changed order fails the
    // row.
    EXPECT_EQ(parse(c.words).warnings, c.warnings);
  }
}

// The numeric options differ in strictness. --nf allows leading white space and a plus sign, as
// the scan test shows, but nothing after the digits; --seed and --restarts take digits alone. The
// range rows sit one past the limit: 2147483648 is one more than the largest int, and
// 18446744073709551616 is 2^64, one more than the largest seed. An option as the last word is
// refused even if an earlier occurrence had a value.
TEST(ParseOptions, RefusesMissingAndUnusableValues) {
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{"sf", "--y"}, "option --y has no value: it is the last word"},
      {{"sf", "--nf", "10", "--nf"}, "option --nf has no value"},
      {{"sf", "--out", "res", "--out"}, "option --out has no value"},
      {{"sf", "--sep"}, "option --sep has no value"},
      {{"sf", "--seed"}, "option --seed has no value"},
      {{"sf", "--start"}, "option --start has no value"},
      {{"sf", "--start", "PCA"}, "--start \"PCA\" is not a start: use \"pca\" or \"random\""},
      {{"sf", "--start", ""}, "--start \"\" is not a start"},
      {{"sf", "--nf", "abc"}, "--nf \"abc\" reads as 0: the number of factors must be"},
      {{"sf", "--nf", "0"}, "--nf \"0\" reads as 0"},
      {{"sf", "--nf", "-3"}, "--nf \"-3\" reads as -3"},
      {{"sf", "--nf", "2147483648"}, "--nf \"2147483648\" is out of range"},
      {{"sf", "--nf", "99999999999999999999"}, "is out of range"},
      {{"sf", "--nf", "--y", "in.tsv"}, "--nf \"--y\" reads as 0"},
      // Anything after the digits would be dropped: 1, 2 and 8 factors.
      {{"sf", "--nf", "1e3"}, "--nf \"1e3\" has text after the number: the number of factors"},
      {{"sf", "--nf", "2.9"}, "--nf \"2.9\" has text after the number"},
      {{"sf", "--nf", "8abc"}, "--nf \"8abc\" has text after the number"},
      {{"sf", "--nf", "8 "}, "--nf \"8 \" has text after the number"},
      {{"sf", "--gene-names", ""},
       "--gene-names is empty: give the file of names, or leave it out"},
      {{"sf", "--sample-names", "s.txt", "--sample-names", ""}, "--sample-names is empty"},
      {{"sf", "--seed", "-1"}, "--seed \"-1\" is not a decimal number"},
      {{"sf", "--seed", "+1"}, "--seed \"+1\" is not"},
      {{"sf", "--seed", " 1"}, "--seed \" 1\" is not"},
      {{"sf", "--seed", "1x"}, "--seed \"1x\" is not"},
      {{"sf", "--seed", ""}, "--seed \"\" is not"},
      {{"sf", "--seed", "0x10"}, "--seed \"0x10\" is not"},
      {{"sf", "--seed", "18446744073709551616"}, "from 0 to 18446744073709551615"},
      {{"sf", "--restarts"}, "option --restarts has no value"},
      {{"sf", "--restarts", "0"},
       "--restarts \"0\" is not a whole number from 1 to 1000 (1 is a single fit)"},
      {{"sf", "--restarts", "1001"}, "--restarts \"1001\" is not a whole number from 1 to 1000"},
      {{"sf", "--restarts", "-2"}, "--restarts \"-2\" is not"},
      {{"sf", "--restarts", "5x"}, "--restarts \"5x\" is not"},
      {{"sf", "--restarts", ""}, "--restarts \"\" is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    const std::string message = parse_error(c.words);
    // Rows hold only the telling part of a message, so it is searched for rather than compared
    // whole. On failure the full text is printed, empty if the words were accepted.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(ParseOptions, StartIsTheRotatedComponentsUnlessRandomIsAsked) {
  EXPECT_EQ(parse({"sf"}).start, StartValues::kRotatedComponents);
  EXPECT_EQ(parse({"sf", "--start", "random"}).start, StartValues::kRandom);
  EXPECT_EQ(parse({"sf", "--start", "random", "--start", "pca"}).start,
            StartValues::kRotatedComponents);
  // An unusable start is harmless once a later one replaces it; alone, it would be refused like
  // "PCA" above.
  EXPECT_EQ(parse({"sf", "--start", "junk", "--start", "random"}).start, StartValues::kRandom);
}

TEST(ParseOptions, RestartsAreTwentyUnlessAsked) {
  EXPECT_EQ(parse({"sf"}).restarts, 20);
  EXPECT_EQ(parse({"sf", "--restarts", "1"}).restarts, 1);
  EXPECT_EQ(parse({"sf", "--restarts", "1000", "--restarts", "3"}).restarts, 3);
}

// Each of these lines holds something that would otherwise be refused or used up: a bad --nf, a
// --help standing as the value of --y, a --seed without a value. parse must return normally, so
// the request for help or the version has to be honoured before values are judged.
TEST(ParseOptions, HelpAndVersionWinOverEverythingElse) {
  EXPECT_TRUE(parse({"sf", "--nf", "abc", "--help"}).help);
  EXPECT_TRUE(parse({"sf", "--y", "--help"}).help);
  EXPECT_TRUE(parse({"sf", "--version", "--seed"}).version);
  EXPECT_FALSE(parse({"sf", "--version"}).help);
}

TEST(CheckOutputDirectory, AcceptsOnlyAWritableDirectory) {
  TempDir dir;
  write_file(dir.file("plain"), "x");
  EXPECT_NO_THROW(check_output_directory(dir.path()));
  // A trailing slash names the same directory; the parser keeps it, so the check has to accept it.
  EXPECT_NO_THROW(check_output_directory(dir.path() + "/"));
  // The row for a missing path also expects the system's own wording of the error, so the reason
  // given by the failed call must reach the user.
  const struct {
    std::string out;
    std::string message;
  } cases[] = {
      {"", "--out is missing or empty"},
      {dir.file("missing"),
       "--out directory \"" + dir.file("missing") + "\" cannot be used: No such file or directory"},
      {dir.file("plain"), "--out directory \"" + dir.file("plain") + "\" is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    try {
      check_output_directory(c.out);
      // Without this line a path that is wrongly accepted would pass in silence, because the only
      // other check sits in the handler.
      ADD_FAILURE() << "accepted";
    } catch (const RunError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(CheckOutputDirectory, RefusesAReadOnlyDirectory) {
  // Permission bits do not stop root from writing, so under root the directory would be accepted
  // and the test would fail for no fault of the check.
  if (geteuid() == 0) GTEST_SKIP() << "root may write into any directory";
  TempDir dir;
  const std::string locked = dir.file("locked");
  // 0555 lets the owner list and enter the directory but not write in it. The umask can only clear
  // bits, so it cannot add the write permission back.
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  try {
    check_output_directory(locked);
    ADD_FAILURE() << "accepted";
  } catch (const RunError& error) {
    EXPECT_NE(std::string(error.what()).find("is not writable: Permission denied"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
