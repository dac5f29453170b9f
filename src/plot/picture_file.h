#pragma once

// Writes a drawn picture to a file in the format its extension names:
// ".png" (8-bit RGB pixels on white), ".svg" or ".pdf" (vectors, the labels
// as text in a PDF), in any mix of upper and lower case. The drawing runs
// twice: into a recording surface, whose ink extents give the page's size,
// then into the file's surface.

#include <cairo.h>

#include <functional>
#include <string>

enum class PictureFormat { kPng, kSvg, kPdf };

// Throws PlotError naming the path and its extension when the extension is
// none of the three, so that the run stops before any work.
PictureFormat picture_format(const std::string& path);

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The size of the page `draw` needs: its ink, from (0, 0), plus `margin` at
// the right and the bottom.
PictureSize measure_picture(const std::function<void(cairo_t*)>& draw, int margin);

// `draw` draws from (0, 0) on a transparent page; the picture is its ink
// plus `margin` at the right and the bottom, on white. Writes a new file
// under a temporary name beside `path` and renames it to `path`, replacing
// whatever stood there (a link included: it is never written through); on
// any failure the temporary is removed and a PlotError naming the path is
// thrown. A PNG larger than Cairo can draw is refused with its size.
void write_picture(const std::string& path, const std::function<void(cairo_t*)>& draw, int margin);
