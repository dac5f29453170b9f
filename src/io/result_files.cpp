#include "io/result_files.h"

bool write_snapshot(const std::string&, int, const ModelState&) { return true; }
bool write_final_marker(const std::string&) { return true; }
