/*
 * Paints solid rectangles; each call leaves its colour as the context's current source.
 */
#include "plot/cairo_shapes.h"

void set_colour(cairo_t* cr, Rgb colour) {
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

void fill(cairo_t* cr, int x, int y, int w, int h, Rgb colour) {
  set_colour(cr, colour);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void outline(cairo_t* cr, int x, int y, int w, int h, Rgb colour) {
  fill(cr, x, y, w, 1, colour);
  fill(cr, x, y + h - 1, w, 1, colour);
  fill(cr, x, y, 1, h, colour);
  // A width of 5 at x = 10 puts this strip at 14 to 15, inside the rectangle.
  fill(cr, x + w - 1, y, 1, h, colour);
}
