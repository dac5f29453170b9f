#pragma once

// Opening a file the program reads (the matrix, a file of names) so that
// nothing but a regular file is ever read: a FIFO without a writer would
// block the open, and /dev/zero or /dev/urandom would be read for ever.

#include <string>

// The descriptor of `path` opened for reading, or -1 with errno set. The
// open does not wait for a FIFO's writer; the descriptor is blocking again
// once it is known to be a regular file.
int open_input_file(const std::string& path);

// Why the open file `fd` cannot be read as a regular file ("Is a
// directory", "it is a character device"), or empty when it is one.
std::string not_regular_file_reason(int fd);
