#pragma once

// The labels of the picture, set with Pango in one sans-serif font (DejaVu
// Sans, which the setup installs, so that every machine draws the same
// glyphs). Sizes are in picture units: pixels in a PNG, points in a PDF or
// an SVG. Each call places the text's logical box, whose height is the
// font's line height, so rows of labels line up whatever their letters.

#include <cairo.h>

#include <string>

enum class TextAnchor { kLeft, kCentre, kRight };

struct TextStyle {
  double size = 11;
  bool bold = false;
};

// The style of labels, and of headings, in every picture.
constexpr TextStyle kLabelText{11, false};
constexpr TextStyle kHeadingText{12, true};

// The box's top at y, and its left edge, centre or right edge at x.
void draw_text(
    cairo_t* cr, const std::string& text, double x, double y, TextAnchor anchor, TextStyle style);

// Reads upwards, centred on x, its end at y_end; longer texts are cut to
// `length` with an ellipsis, so that a long gene name does not push the
// picture apart.
void draw_upward_text(
    cairo_t* cr, const std::string& text, double x, double y_end, double length, TextStyle style);

// draw_text in ink (cairo_shapes.h).
void draw_label(cairo_t* cr,
                const std::string& text,
                double x,
                double y,
                TextAnchor anchor,
                TextStyle style = kLabelText);

// A number as labels show it: three significant digits (%.3g).
std::string label_number(double value);
