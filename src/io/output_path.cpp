/*
 * Joins text only; nothing is checked or looked up on disk.
 */
#include "io/output_path.h"

std::string output_path(const std::string& out, const std::string& name) {
  return out + "/" + name;
}
