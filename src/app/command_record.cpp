#include "app/command_record.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "io/output_path.h"

CommandRecord::CommandRecord(std::FILE* file, std::string path)
    : file_(file), path_(std::move(path)) {}

CommandRecord::CommandRecord(CommandRecord&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

CommandRecord& CommandRecord::operator=(CommandRecord&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

CommandRecord::~CommandRecord() {
  if (file_ != nullptr) std::fclose(file_);
}

void CommandRecord::close() {
  if (file_ == nullptr) return;
  std::FILE* file = std::exchange(file_, nullptr);
  if (std::fclose(file) != 0) {
    std::fprintf(stderr,
                 "sparsefactor: warning: closing \"%s\" failed: %s\n",
                 path_.c_str(),
                 std::strerror(errno));
  }
}

CommandRecord write_command_record(
    const RunOptions& options, int argc, const char* const* argv, int N, int P) {
  std::string path = output_path(options.out, "command.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr,
                 "sparsefactor: warning: cannot create \"%s\": %s; the run goes on without it\n",
                 path.c_str(),
                 std::strerror(errno));
    return CommandRecord();
  }
  for (int w = 0; w < argc; ++w) {
    std::fputs(argv[w], file);
    std::fputc(' ', file);
  }
  std::fprintf(file, "\n\nY_TMP has dimension of %d by %d\n\n", N, P);
  // The record is complete now; flushing puts it on disk even if the reading
  // that follows ends the run, and shows a failed write while it can still
  // be named.
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    std::fprintf(stderr,
                 "sparsefactor: warning: writing \"%s\" failed: %s\n",
                 path.c_str(),
                 std::strerror(errno));
    std::fclose(file);
    return CommandRecord();
  }
  return CommandRecord(file, std::move(path));
}

void close_command_record(CommandRecord& record) { record.close(); }
