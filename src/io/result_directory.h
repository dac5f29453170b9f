#pragma once

// The output directory of a run, held open for the run's whole life. A
// results directory is often shared, and whoever can write into it can
// plant a symbolic link or a file at any name the run is about to write; a
// run by root or by the directory's owner must not then write through that
// link into a file elsewhere. So every file is reached through a descriptor
// of the directory opened once at the start (the path can be swapped for
// another directory afterwards without effect), every file is created anew
// with O_CREAT | O_EXCL | O_NOFOLLOW under "<name>.tmp" after any stale
// entry of that name has been removed, and it reaches its own name by a
// rename, which replaces a link standing there rather than following it.
//
// The directory also keeps what the run has done to it that the snapshots
// need to know: whether this run's record "command.txt" still waits under
// its temporary name (it becomes the directory's record only with the first
// whole snapshot, so that an earlier run's results never stand beside this
// run's record), and the lock that keeps other runs out (output_lock.h).

#include <string>
#include <utility>

#include "io/output_lock.h"

class ResultDirectory {
 public:
  ResultDirectory() = default;
  ResultDirectory(ResultDirectory&& other) noexcept;
  ResultDirectory& operator=(ResultDirectory&& other) noexcept;
  ResultDirectory(const ResultDirectory&) = delete;
  ResultDirectory& operator=(const ResultDirectory&) = delete;
  // Removes this run's record if it never became the directory's, then
  // releases the lock: the next run may create the same temporary.
  ~ResultDirectory();

  // Opens `out`, an existing directory, and takes its lock (before anything
  // is written or removed there). Throws RunError naming the directory.
  static ResultDirectory open_locked(const std::string& out);
  // Without the lock, for writing into a directory that no run holds (tests,
  // tools); the record "command.txt" is left alone there.
  static ResultDirectory open_unlocked(const std::string& out);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The path of `name` in the directory, for messages.
  std::string path_of(const std::string& name) const;

  // Removes whatever stands at "<name>.tmp" (a stale temporary, a planted
  // link); 0 when nothing is left there, else an errno value.
  int clear_temporary(const std::string& name);
  // Creates "<name>.tmp" for writing as a new, empty file of this process's
  // own, after clear_temporary: anything that has taken the name meanwhile
  // is refused (EEXIST), never opened. Returns the descriptor, or -1 with
  // errno set.
  int create_temporary(const std::string& name);
  // Renames "<name>.tmp" to `name`; 0 or an errno value.
  int publish(const std::string& name);
  // Removes the temporary of `name`, if any; failures are ignored.
  void discard_temporary(const std::string& name);
  // Removes the entry `name` (a file or a link, never what a link points
  // to); 0 when it is gone or was never there, else an errno value.
  int remove(const std::string& name);
  // Puts the directory's entries (creations, renames, removals) on disk.
  void sync();

  // The run's record: kept in "command.txt.tmp" until the first whole
  // snapshot publishes it. A run without a record (it could not be written)
  // removes an earlier run's at that snapshot instead.
  enum class Record { kNone, kPending, kPublished };
  Record record() const { return record_; }
  void set_record(Record record) { record_ = record; }

 private:
  ResultDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
  OutputLock lock_;
  Record record_ = Record::kPublished;
};

// The record's file name, and the name under which it waits.
constexpr const char* kRecordFileName = "command.txt";
