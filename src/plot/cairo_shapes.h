#pragma once

// The few shapes every picture is made of, on whole units so that a PNG's
// cells are exact colours: a filled rectangle, a one-unit outline inside a
// rectangle, and the current colour from an Rgb.

#include <cairo.h>

#include "plot/plot_colours.h"

// The colours of text and of frames in every picture.
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kFrame{150, 150, 150};

void set_colour(cairo_t* cr, Rgb colour);
void fill(cairo_t* cr, int x, int y, int w, int h, Rgb colour);
void outline(cairo_t* cr, int x, int y, int w, int h, Rgb colour);
