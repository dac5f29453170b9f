/*
 * Gives tests a private directory and small helpers to write, read and list files. The constructor
 * creates the directory and the destructor deletes it, so paths from file() are usable just while
 * the object lives.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sparsefactor-test-XXXXXX");
  // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy; the buffer
  // then holds the real path.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The overloads taking an error code report failures without throwing, which matters because an
  // exception leaving a destructor ends the program.
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored)) {
      // This happens before the iterator's next step, which is when it enters the directory, so a
      // directory without read permission can still be walked.
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  // The iterator visits what lies below path_ but not path_ itself.
  std::filesystem::permissions(
      path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Joins the text and creates nothing, so a test can also name a file that is meant to be absent.
std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // If the open failed, nothing is inserted and the result is empty, the same as for an empty
  // file.
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) {
  struct stat info;
  // True for directories and devices as well as regular files; links are followed, so a dangling
  // link counts as absent.
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}
