#include "read_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

bool read_into(std::FILE* file, PngFile& result, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  result.bit_depth = png_get_bit_depth(png, info);
  result.colour_type = png_get_color_type(png, info);
  if (result.bit_depth != 8 || result.colour_type != PNG_COLOR_TYPE_RGB) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;  // the caller checks the format; no pixels to compare
  }
  result.image = RgbImage(result.width, result.height, Rgb{});
  rows.resize(static_cast<std::size_t>(result.height));
  for (int y = 0; y < result.height; ++y) {
    rows[y] = result.image.pixels.data() + 3 * static_cast<std::size_t>(y) * result.width;
  }
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_textp chunks = nullptr;
  const int count = png_get_text(png, info, &chunks, nullptr);
  for (int n = 0; n < count; ++n) {
    result.text[chunks[n].key] = std::string(chunks[n].text, chunks[n].text_length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

PngFile read_png(const std::string& path) {
  PngFile result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return result;
  std::vector<png_bytep> rows;
  result.ok = read_into(file, result, rows);
  std::fclose(file);
  return result;
}
