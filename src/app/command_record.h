#pragma once

// The run record "command.txt" in the output directory: the command line word
// for word (each word followed by one blank), an empty line, then
// "Y_TMP has dimension of <N> by <P>" and an empty line. It is written after
// the input has been measured and before its values are read, and stays open
// until the data matrix has been built.
//
// A record that cannot be created or written costs the run its record, not
// its results: the failure is reported on standard error as a warning and the
// run goes on (the result writers report their own failures).

#include <cstdio>
#include <string>

#include "app/run_options.h"

class CommandRecord {
 public:
  CommandRecord() = default;
  CommandRecord(std::FILE* file, std::string path);
  CommandRecord(CommandRecord&& other) noexcept;
  CommandRecord& operator=(CommandRecord&& other) noexcept;
  CommandRecord(const CommandRecord&) = delete;
  CommandRecord& operator=(const CommandRecord&) = delete;
  // Closes without a report, for runs that end early with an error.
  ~CommandRecord();

  // Closes the file; a failure to close is reported on standard error.
  // Does nothing when the record is not open.
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// Creates (or truncates) output_path(options.out, "command.txt") and writes
// the record of the argument words and the dimensions N (lines) and P (fields
// of the first line).
CommandRecord write_command_record(
    const RunOptions& options, int argc, const char* const* argv, int N, int P);

void close_command_record(CommandRecord& record);
