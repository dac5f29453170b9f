#pragma once

// The run record "command.txt" in the output directory: the command line word
// for word (each word followed by one blank), an empty line, then
// "Y_TMP has dimension of <N> by <P>" and an empty line, then a line for each
// change made to the values before the fit (centred, scaled; see
// app/prepared_data.h). It is written after
// the input has been measured and before its values are read, and stays open
// until the data matrix has been built.
//
// It is written under "command.txt.tmp" and becomes the directory's
// "command.txt" with the run's first whole snapshot (result_files.h): until
// then the directory may hold an earlier run's results, and the record
// beside them must stay theirs. A run that ends before its first snapshot
// removes it again (ResultDirectory).
//
// A record that cannot be created or written costs the run its record, not
// its results: the failure is reported on standard error as a warning and the
// run goes on (the result writers report their own failures).

#include <cstdio>
#include <string>

#include "io/result_directory.h"

class CommandRecord {
 public:
  CommandRecord() = default;
  CommandRecord(std::FILE* file, std::string path, ResultDirectory* dir);
  CommandRecord(CommandRecord&& other) noexcept;
  CommandRecord& operator=(CommandRecord&& other) noexcept;
  CommandRecord(const CommandRecord&) = delete;
  CommandRecord& operator=(const CommandRecord&) = delete;
  // Closes without a report, for runs that end early with an error.
  ~CommandRecord();

  // Adds a line to the record (and its newline); does nothing when the
  // record is not open. A failed write is reported when it is closed.
  void add_line(const std::string& line);

  // Puts the file on disk and closes it; a failure is reported on standard
  // error as a warning, and the record is then dropped. Does nothing when
  // the record is not open.
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  ResultDirectory* dir_ = nullptr;
};

// Creates the record of the argument words and the dimensions N (lines) and
// P (fields of the first line) in `dir`, which must outlive it, and marks it
// pending there.
CommandRecord write_command_record(
    ResultDirectory& dir, int argc, const char* const* argv, int N, int P);

void close_command_record(CommandRecord& record);
