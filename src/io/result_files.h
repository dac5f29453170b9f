#pragma once

// TODO(writers): the snapshot files and the marker "final".

#include <string>

#include "model/model_state.h"

// Writes the thirteen result files of iteration itr and prints
// "Iteration <itr>" on standard output. Returns false if any file could not
// be written whole (each failure is reported on standard error).
bool write_snapshot(const std::string& out_dir, int itr, const ModelState& state);

// Writes "final" holding "done"; false (reported) if it could not be written.
bool write_final_marker(const std::string& out_dir);
