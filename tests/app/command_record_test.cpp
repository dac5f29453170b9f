#include "app/command_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct Words {
  explicit Words(std::vector<std::string> words) : text(std::move(words)) {
    for (const std::string& word : text) argv.push_back(word.c_str());
  }
  int argc() const { return static_cast<int>(argv.size()); }
  std::vector<std::string> text;
  std::vector<const char*> argv;
};

TEST(CommandRecord, HoldsTheWordsAndTheDimensions) {
  TempDir dir;
  const struct {
    const char* name;
    std::string out;
    std::vector<std::string> words;
    int N;
    int P;
    std::string expected;
  } cases[] = {
      {"three options",
       dir.path(),
       {"/opt/bin/sparsefactor", "--y", "in.tsv", "--out", dir.path()},
       100,
       2000,
       "/opt/bin/sparsefactor --y in.tsv --out " + dir.path() +
           " \n\nY_TMP has dimension of 100 by 2000\n\n"},
      {"trailing slash in out",
       dir.path() + "/",
       {"./sf", "--out", dir.path() + "/"},
       1,
       0,
       "./sf --out " + dir.path() + "/ \n\nY_TMP has dimension of 1 by 0\n\n"},
      {"program path only", dir.path(), {"sf"}, 3, 4, "sf \n\nY_TMP has dimension of 3 by 4\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier run's record, and a longer temporary a killed run left.
    write_file(dir.file("command.txt"), "earlier run\n");
    write_file(dir.file("command.txt.tmp"), std::string(500, 'x'));
    {
      ResultDirectory out = ResultDirectory::open_locked(c.out);
      const Words words(c.words);
      CommandRecord record = write_command_record(out, words.argc(), words.argv.data(), c.N, c.P);
      EXPECT_EQ(out.record(), ResultDirectory::Record::kPending);
      // Complete while still open: reading the input may end the run.
      EXPECT_EQ(read_file(dir.file("command.txt.tmp")), c.expected);
      close_command_record(record);
      EXPECT_EQ(read_file(dir.file("command.txt.tmp")), c.expected);
      // The earlier record stays the directory's until a snapshot of this
      // run stands beside it.
      EXPECT_EQ(read_file(dir.file("command.txt")), "earlier run\n");
    }
    // A run that ends before its first snapshot takes its record away.
    EXPECT_FALSE(file_exists(dir.file("command.txt.tmp")));
    EXPECT_EQ(read_file(dir.file("command.txt")), "earlier run\n");
  }
}

// The directory vanishes after it was opened.
TEST(CommandRecord, WarnsAndGoesOnWhenItCannotBeCreated) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("gone"));
  ResultDirectory out = ResultDirectory::open_locked(dir.file("gone"));
  std::filesystem::remove_all(dir.file("gone"));
  const Words words({"sf"});
  testing::internal::CaptureStderr();
  CommandRecord record = write_command_record(out, words.argc(), words.argv.data(), 2, 3);
  close_command_record(record);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "sparsefactor: warning: cannot create \"" + dir.file("gone") +
                "/command.txt\": No such file or directory; the run goes on without it\n");
  EXPECT_EQ(out.record(), ResultDirectory::Record::kNone);
}

}  // namespace
