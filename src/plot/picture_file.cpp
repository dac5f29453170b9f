#include "plot/picture_file.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/run_error.h"
#include "io/result_directory.h"
#include "plot/plot_error.h"

namespace {

// The largest side of an image surface Cairo draws.
constexpr int kMaxSide = 32767;

// Cairo reports a failed write only as a status; the stream keeps the
// system's reason for the message.
struct Stream {
  std::FILE* file = nullptr;
  // Zero means that no write has failed; write_picture then falls back on Cairo's own status text.
  int error = 0;
};

cairo_status_t write_to_stream(void* closure, const unsigned char* data, unsigned int length) {
  auto* stream = static_cast<Stream*>(closure);
  // A short count is a failure too, and errno is taken at once because later library calls may
  // overwrite it.
  if (std::fwrite(data, 1, length, stream->file) == length) return CAIRO_STATUS_SUCCESS;
  stream->error = errno;
  return CAIRO_STATUS_WRITE_ERROR;
}

std::string lower_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // The parameter is unsigned because std::tolower is undefined for negative char values, which
  // bytes outside ASCII can be.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return extension;
}

// Draws the picture again, into a surface of the format; returns Cairo's
// status of the whole write. (Replaying the recording as a source instead
// leaks a snapshot inside Cairo.)
cairo_status_t render(PictureFormat format,
                      const std::function<void(cairo_t*)>& draw,
                      int width,
                      int height,
                      Stream& stream) {
  cairo_surface_t* surface = nullptr;
  if (format == PictureFormat::kPng) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  } else if (format == PictureFormat::kSvg) {
    surface = cairo_svg_surface_create_for_stream(write_to_stream, &stream, width, height);
  } else {
    surface = cairo_pdf_surface_create_for_stream(write_to_stream, &stream, width, height);
  }
  cairo_t* cr = cairo_create(surface);
  // An RGB24 image surface starts out black, so without this paint the PNG would have a black
  // page.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw(cr);
  // An error sticks to the context, so one check after the drawing covers each call in it; it must
  // be read before the context is destroyed.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS && format == PictureFormat::kPng) {
    status = cairo_surface_write_to_png_stream(surface, write_to_stream, &stream);
  }
  // The vector surfaces may still write through the callback here, so their status is complete
  // only after finishing. The stream must stay open until then.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  return status;
}

}  // namespace

// "a.PNG" gives kPng, while a file named just ".png" has no extension for std::filesystem and is
// refused.
PictureFormat picture_format(const std::string& path) {
  const std::string extension = lower_extension(path);
  if (extension == ".png") return PictureFormat::kPng;
  if (extension == ".svg") return PictureFormat::kSvg;
  if (extension == ".pdf") return PictureFormat::kPdf;
  const std::string found = extension.empty() ? "no extension" : "extension \"" + extension + "\"";
  throw PlotError(path + ": unknown picture format (" + found + "; expected .png, .svg or .pdf)");
}

PictureSize measure_picture(const std::function<void(cairo_t*)>& draw, int margin) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> recording(
      cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr), &cairo_surface_destroy);
  cairo_t* cr = cairo_create(recording.get());
  draw(cr);
  cairo_destroy(cr);
  double x = 0;
  double y = 0;
  double ink_width = 0;
  double ink_height = 0;
  cairo_recording_surface_ink_extents(recording.get(), &x, &y, &ink_width, &ink_height);
  return PictureSize{static_cast<int>(std::ceil(x + ink_width)) + margin,
                     static_cast<int>(std::ceil(y + ink_height)) + margin};
}

void write_picture(const std::string& path, const std::function<void(cairo_t*)>& draw, int margin) {
  const PictureFormat format = picture_format(path);
  const PictureSize size = measure_picture(draw, margin);
  const int width = size.width;
  const int height = size.height;

  // Cairo's images are at most kMaxSide pixels a side; its own message
  // would not say which side or by how much.
  const std::string too_large = path + ": the picture would be " + std::to_string(width) + " x " +
                                std::to_string(height) + ", beyond the drawing library's " +
                                std::to_string(kMaxSide) + " pixels a side";
  if (format == PictureFormat::kPng && (width > kMaxSide || height > kMaxSide)) {
    throw PlotError(too_large + "; write an SVG or PDF instead");
  }

  // As the fit writes its results: a new file under a temporary name in the
  // directory, renamed into place, so that a link planted at the name (in a
  // shared result directory) is replaced and never written through.
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  ResultDirectory directory;
  try {
    directory = ResultDirectory::open_unlocked(
        target.has_parent_path() ? target.parent_path().string() : std::string("."));
  } catch (const RunError& error) {
    const std::string reason = error.what();
    throw PlotError(path + ": cannot create: " + reason.substr(reason.rfind(": ") + 2));
  }
  Stream stream;
  const int fd = directory.clear_temporary(name) == 0 ? directory.create_temporary(name) : -1;
  if (fd >= 0) stream.file = ::fdopen(fd, "wb");
  if (stream.file == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    directory.discard_temporary(name);
    throw PlotError(path + ": cannot create: " + std::strerror(error));
  }
  const cairo_status_t status = render(format, draw, width, height, stream);
  std::string error;
  if (status == CAIRO_STATUS_INVALID_SIZE) {
    error = too_large.substr(path.size() + 2);
  } else if (status != CAIRO_STATUS_SUCCESS) {
    error = stream.error != 0 ? std::strerror(stream.error) : cairo_status_to_string(status);
  }
  if (error.empty() && std::fflush(stream.file) != 0) error = std::strerror(errno);
  if (std::fclose(stream.file) != 0 && error.empty()) error = std::strerror(errno);
  if (error.empty()) {
    if (const int renamed = directory.publish(name)) error = std::strerror(renamed);
  }
  if (!error.empty()) {
    // A half-written file must not pass for a picture.
    directory.discard_temporary(name);
    throw PlotError(path + ": cannot write the picture: " + error);
  }
}
