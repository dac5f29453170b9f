#pragma once

// Writes the report's files into their directory as the fit writes its
// results (io/result_directory.h): each is created anew under "<name>.tmp",
// never opened through a symbolic link or over a file someone else put
// there, written whole, put on disk, then renamed to its name, which
// replaces a link standing there rather than following it. A result
// directory is often shared, and the report's default place is inside it.

#include <string>

#include "io/result_directory.h"

// Opens the directory that holds `path` (its parent, or "." for a bare
// name). Throws PlotError naming the path.
ResultDirectory open_report_directory(const std::string& path);

// The file name of `path`, without its directories.
std::string report_file_name(const std::string& path);

// Throws PlotError naming the file and the reason; a failed file leaves
// no temporary behind.
void write_report_file(ResultDirectory& dir, const std::string& name, const std::string& content);
