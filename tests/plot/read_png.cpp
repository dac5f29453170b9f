#include "read_png.h"

#include <cairo.h>

#include <cstdint>

PngFile read_png(const std::string& path) {
  PngFile result;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    result.ok = true;
    result.width = cairo_image_surface_get_width(surface);
    result.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Each pixel is one native 32-bit word 0xAARRGGBB; the picture is opaque,
    // so the colour channels are not premultiplied by anything but 1.
    for (int y = 0; y < result.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < result.width; ++x) {
        const std::uint32_t word = row[x];
        result.pixels.push_back(Rgb{static_cast<std::uint8_t>(word >> 16),
                                    static_cast<std::uint8_t>(word >> 8),
                                    static_cast<std::uint8_t>(word)});
      }
    }
  }
  cairo_surface_destroy(surface);
  return result;
}
