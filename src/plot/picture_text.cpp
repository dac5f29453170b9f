/*
 * Builds a fresh Pango layout for each label, measures it and paints it at a position worked out
 * from that measure. draw_text and draw_upward_text use whatever colour the context holds;
 * draw_label sets ink first and leaves it set.
 */
#include "plot/picture_text.h"

#include <pango/pangocairo.h>

#include <cstdio>
#include <memory>

#include "plot/cairo_shapes.h"

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

LayoutPtr make_layout(cairo_t* cr, const std::string& text, TextStyle style) {
  LayoutPtr layout(pango_cairo_create_layout(cr), &g_object_unref);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  if (style.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout.get(), font);
  // The layout keeps its own copy of the description, so this one is freed here.
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

}  // namespace

void draw_text(
    cairo_t* cr, const std::string& text, double x, double y, TextAnchor anchor, TextStyle style) {
  const LayoutPtr layout = make_layout(cr, text, style);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  double left = x;
  // Dividing by 2.0 keeps the half: a text 25 wide centred on x = 100 starts at 87.5.
  if (anchor == TextAnchor::kCentre) left = x - width / 2.0;
  if (anchor == TextAnchor::kRight) left = x - width;
  cairo_move_to(cr, left, y);
  pango_cairo_show_layout(cr, layout.get());
}

void draw_upward_text(
    cairo_t* cr, const std::string& text, double x, double y_end, double length, TextStyle style) {
  const LayoutPtr layout = make_layout(cr, text, style);
  // Without a width there would be nothing to cut the text to or to align it within.
  pango_layout_set_width(layout.get(), static_cast<int>(length * PANGO_SCALE));
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), nullptr, &height);
  // Save and restore keep the shift and the turn out of later drawing. With y_end = 20 and length
  // = 80 the origin lies at y = 100, and a text 30 long runs from 50 up to 20.
  cairo_save(cr);
  // Turned a quarter left, the layout's lines run up the page and its height
  // runs to the right; right alignment puts every name's end at y_end.
  cairo_translate(cr, x - height / 2.0, y_end + length);
  cairo_rotate(cr, -kQuarterTurn);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

void draw_label(
    cairo_t* cr, const std::string& text, double x, double y, TextAnchor anchor, TextStyle style) {
  set_colour(cr, kInk);
  draw_text(cr, text, x, y, anchor, style);
}

std::string label_number(double value) {
  // The buffer has room to spare: the longest finite results, such as -1.23e-308, take ten
  // characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}
