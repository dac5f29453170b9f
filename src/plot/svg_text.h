#pragma once

// A picture as SVG text, to be set inline in a web page: drawn through
// Cairo's SVG surface in pixel units, without the XML declaration that only
// a file of its own may start with. Cairo names the glyphs, clips and
// images of each document from the same counters, so two pictures on one
// page would take each other's glyphs: every id and every reference to one
// is given `id_prefix`, which must differ from picture to picture.

#include <cairo.h>

#include <functional>
#include <string>

// `draw` draws from (0, 0); the page is its ink plus `margin`, on white.
// Throws PlotError when Cairo fails.
std::string svg_text(const std::function<void(cairo_t*)>& draw,
                     int margin,
                     const std::string& id_prefix);
