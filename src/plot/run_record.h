#pragma once

// What the picture's title says about the run, from the run record
// "command.txt" that the fit writes first: its first line is the command
// line, each word followed by one blank. The input is the word after the
// last "--y" (a later occurrence wins, as in the fit's option scan).

#include <string>

// The file name of the input, without its directories, or "" when the
// record is missing, unreadable or names no input: the title then says so,
// since the picture is still worth drawing.
std::string recorded_input_name(const std::string& command_path);
