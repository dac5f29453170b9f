/*
 * Draws a picture into an SVG held in a string, then edits that string for use inside a page. The
 * draw function is handed to measure_picture for the size and called again here for the output, so
 * it must draw the same thing each time.
 */
#include "plot/svg_text.h"

#include <cairo-svg.h>

#include "plot/picture_file.h"
#include "plot/plot_error.h"

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text. Since each replacement here contains the text it
  // replaces, starting again at the same place would never end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string svg_text(const std::function<void(cairo_t*)>& draw,
                     int margin,
                     const std::string& id_prefix) {
  const PictureSize size = measure_picture(draw, margin);
  std::string text;
  cairo_surface_t* surface =
      cairo_svg_surface_create_for_stream(append, &text, size.width, size.height);
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw(cr);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing makes Cairo write out what remains through append, so the text is complete, and
  // write errors are known, only after this.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw PlotError("cannot draw a picture of " + std::to_string(size.width) + " x " +
                    std::to_string(size.height) + ": " + cairo_status_to_string(status));
  }
  const std::size_t svg = text.find("<svg");
  if (svg != std::string::npos) text.erase(0, svg);
  replace_all(text, "id=\"", "id=\"" + id_prefix);
  replace_all(text, "href=\"#", "href=\"#" + id_prefix);
  replace_all(text, "url(#", "url(#" + id_prefix);
  return text;
}
