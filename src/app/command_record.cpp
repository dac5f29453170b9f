/*
 * Writes a run's command line and matrix dimensions to a temporary file of the result directory
 * and keeps the stream open for further lines. write_command_record returns either an open record,
 * marked pending in the directory, or, after a warning, an empty one on which add_line and close
 * do nothing, so its caller needs no error branch. A null file_ is what marks a record as empty,
 * closed or moved from.
 */
#include "app/command_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

CommandRecord::CommandRecord(std::FILE* file, std::string path, ResultDirectory* dir)
    : file_(file), path_(std::move(path)), dir_(dir) {}

CommandRecord::CommandRecord(CommandRecord&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      dir_(std::exchange(other.dir_, nullptr)) {}

CommandRecord& CommandRecord::operator=(CommandRecord&& other) noexcept {
  // Without this test a self-assignment would close the stream and then keep the pointer to it.
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

CommandRecord::~CommandRecord() {
  if (file_ != nullptr) std::fclose(file_);
}

void CommandRecord::close() {
  if (file_ == nullptr) return;
  // file_ is emptied first, so a second close() or the destructor finds nothing left to close.
  std::FILE* file = std::exchange(file_, nullptr);
  // On disk before the first snapshot's rename can publish it.
  const bool synced = ::fsync(fileno(file)) == 0;
  // fclose may overwrite errno, so the sync's error is kept for the message.
  const int sync_error = errno;
  if (std::fclose(file) != 0 || !synced) {
    std::fprintf(stderr,
                 "sparsefactor: warning: closing \"%s\" failed: %s\n",
                 path_.c_str(),
                 std::strerror(synced ? errno : sync_error));
    dir_->discard_temporary(kRecordFileName);
    dir_->set_record(ResultDirectory::Record::kNone);
  }
}

void CommandRecord::add_line(const std::string& line) {
  if (file_ == nullptr) return;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
}

CommandRecord write_command_record(
    ResultDirectory& dir, int argc, const char* const* argv, int N, int P) {
  std::string path = dir.path_of(kRecordFileName);
  const auto warn = [&](const char* what, int error) {
    std::fprintf(stderr,
                 "sparsefactor: warning: %s \"%s\": %s; the run goes on without it\n",
                 what,
                 path.c_str(),
                 std::strerror(error));
  };
  const int cleared = dir.clear_temporary(kRecordFileName);
  if (cleared != 0) {
    warn("cannot create", cleared);
    return CommandRecord();
  }
  const int fd = dir.create_temporary(kRecordFileName);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (file == nullptr) {
    // Read before close and discard_temporary can change errno. A descriptor that fdopen did not
    // take has no stream to close it, so it is closed by hand.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    dir.discard_temporary(kRecordFileName);
    warn("cannot create", error);
    return CommandRecord();
  }
  for (int w = 0; w < argc; ++w) {
    std::fputs(argv[w], file);
    std::fputc(' ', file);
  }
  std::fprintf(file, "\n\nY_TMP has dimension of %d by %d\n\n", N, P);
  // The record is complete now; flushing shows a failed write while it can
  // still be named.
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    std::fprintf(stderr,
                 "sparsefactor: warning: writing \"%s\" failed: %s\n",
                 path.c_str(),
                 std::strerror(errno));
    std::fclose(file);
    dir.discard_temporary(kRecordFileName);
    return CommandRecord();
  }
  dir.set_record(ResultDirectory::Record::kPending);
  // warn refers to path, so it must not be called once path has been moved from.
  return CommandRecord(file, std::move(path), &dir);
}

void close_command_record(CommandRecord& record) { record.close(); }
