#pragma once

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.

#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
// Names of the entries of `dir` (without "." and ".."), sorted; empty when
// it cannot be read.
std::vector<std::string> list_directory(const std::string& dir);
