/*
 * Writes a report file so that its final name appears only after the content is complete. A caller
 * opens the directory once, takes the file name from the path, and passes both to
 * write_report_file, which does its work on a temporary through the shared ResultDirectory.
 */
#include "plot/report_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/run_error.h"
#include "plot/plot_error.h"

ResultDirectory open_report_directory(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  try {
    return ResultDirectory::open_unlocked(parent.empty() ? std::string(".") : parent.string());
  } catch (const RunError&) {
    throw PlotError(path + ": cannot write here: the directory " +
                    (parent.empty() ? std::string(".") : parent.string()) +
                    " cannot be opened: " + std::strerror(errno));
  }
}

std::string report_file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

void write_report_file(ResultDirectory& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.path_of(name);
  const int cleared = dir.clear_temporary(name);
  if (cleared != 0) {
    throw PlotError(path + ": cannot write: " + dir.path_of(name + ".tmp") +
                    " is in the way: " + std::strerror(cleared));
  }
  const int fd = dir.create_temporary(name);
  if (fd < 0) throw PlotError(path + ": cannot create: " + std::strerror(errno));
  int error = 0;
  // write may take only part of the data, so done advances by what was accepted and the rest is
  // offered again; an interrupted call is simply repeated.
  for (std::size_t done = 0; done < content.size() && error == 0;) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      error = errno;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  // The order matters: sync, close, then publish, so unsynced content is never renamed into place.
  // close runs even after an error, and the first error is the one reported.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = dir.publish(name);
  if (error != 0) {
    dir.discard_temporary(name);
    throw PlotError(path + ": cannot write: " + std::strerror(error));
  }
}
