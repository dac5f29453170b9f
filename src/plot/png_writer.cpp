#include "plot/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "plot/plot_error.h"

namespace {

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp in write_to_file. The message is kept for the report.
void on_png_error(png_structp png, png_const_charp message) {
  auto* kept = static_cast<std::string*>(png_get_error_ptr(png));
  *kept = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Everything with a destructor is built before setjmp and not touched after
// a jump, so the jump skips no clean-up. Returns false with `error` set.
bool write_to_file(std::FILE* file,
                   const RgbImage& image,
                   const std::vector<png_text>& chunks,
                   const std::vector<png_bytep>& rows,
                   std::string& error) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (png == nullptr) {
    error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "libpng could not start";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png,
               info,
               static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height),
               8,
               PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!chunks.empty()) {
    png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
  }
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void write_png(const std::string& path, const RgbImage& image, const PngText& text) {
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // libpng's row type is not const, but writing only reads the rows.
    rows[y] =
        const_cast<png_bytep>(image.pixels.data() + 3 * static_cast<std::size_t>(y) * image.width);
  }
  std::vector<png_text> chunks(text.size());
  for (std::size_t n = 0; n < text.size(); ++n) {
    chunks[n] = png_text{};
    chunks[n].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[n].key = const_cast<png_charp>(text[n].first.c_str());
    chunks[n].text = const_cast<png_charp>(text[n].second.c_str());
    chunks[n].text_length = text[n].second.size();
  }

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw PlotError(path + ": cannot create: " + std::strerror(errno));
  std::string error;
  bool written = write_to_file(file, image, chunks, rows, error);
  if (written && std::fflush(file) != 0) {
    written = false;
    error = std::strerror(errno);
  }
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = std::strerror(errno);
  }
  if (!written) {
    // A half-written PNG must not pass for a picture; anything that is not a
    // plain file (a device, a pipe) is not ours to remove.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    throw PlotError(path + ": cannot write the picture: " + error);
  }
}
