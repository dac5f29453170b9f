#pragma once

// Writes an RgbImage as a PNG file (8 bits per channel, RGB, no alpha),
// through libpng. Text entries become tEXt chunks, so the figures printed
// beside the picture travel inside the file as well.

#include <string>
#include <utility>
#include <vector>

#include "plot/rgb_image.h"

using PngText = std::vector<std::pair<std::string, std::string>>;  // keyword, text

// Creates or truncates `path`. On any failure the partial file is removed
// and a PlotError naming the path is thrown.
void write_png(const std::string& path, const RgbImage& image, const PngText& text);
