/*
 * Draws a tiny known picture through write_picture and checks what lands on disk: pixels for PNG,
 * leading bytes for each format, and exact error text for paths that cannot be written. Every test
 * passes the same drawing callback, two_squares, with a margin of 1. Each one works in its own
 * TempDir, so no test sees another's files.
 */
#include "plot/picture_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "plot/plot_error.h"
#include "read_png.h"
#include "support/temp_dir.h"

namespace {

// Two unit squares: dark red at (0, 0), black at (2, 1), so the ink ends at
// x = 3 and y = 2.
void two_squares(cairo_t* cr) {
  // Cairo takes channels from 0 to 1; dividing by 255.0 keeps the fraction, so the PNG can be
  // compared with exactly 200 and 100.
  cairo_set_source_rgb(cr, 200 / 255.0, 100 / 255.0, 0);
  cairo_rectangle(cr, 0, 0, 1, 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 2, 1, 1, 1);
  cairo_fill(cr);
}

// Only PlotError is turned into text; another exception type escapes and fails the test. An
// unexpected success yields "no error", which matches none of the expected messages.
std::string error_of(const std::string& path) {
  try {
    write_picture(path, two_squares, 1);
  } catch (const PlotError& error) {
    return error.what();
  }
  return "no error";
}

TEST(PictureFile, PngHoldsThePixelsOnWhiteWithTheMargin) {
  TempDir dir;
  write_picture(dir.file("p.png"), two_squares, 1);
  const PngFile png = read_png(dir.file("p.png"));
  ASSERT_TRUE(png.ok);
  // Ink 3 wide and 2 high plus the margin of 1 on the right and bottom gives 4 by 3.
  EXPECT_EQ(png.width, 4);
  EXPECT_EQ(png.height, 3);
  EXPECT_EQ(png.at(0, 0), (Rgb{200, 100, 0}));
  EXPECT_EQ(png.at(2, 1), (Rgb{0, 0, 0}));
  // (1, 0) lies between the squares and (3, 2) in the margin; neither is drawn on, so white must
  // come from the background.
  EXPECT_EQ(png.at(1, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(png.at(3, 2), (Rgb{255, 255, 255}));
}

TEST(PictureFile, ExtensionChoosesTheFormat) {
  struct Case {
    const char* name;
    const char* start;  // the format's first bytes
  };
  const Case cases[] = {
      {"p.png", "\x89PNG"},
      {"p.PNG", "\x89PNG"},
      {"p.pdf", "%PDF-"},
      {"p.svg", "<?xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_picture(dir.file(c.name), two_squares, 1);
    // rfind with start 0 can match only at the beginning, so 0 means the file starts with these
    // bytes.
    EXPECT_EQ(read_file(dir.file(c.name)).rfind(c.start, 0), 0u);
  }
}

TEST(PictureFile, BadPathsAreErrorsNamingThem) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;  // after the path
  };
  const Case cases[] = {
      {dir.file("p.jpg"),
       ": unknown picture format (extension \".jpg\"; expected .png, .svg or .pdf)"},
      {dir.file("picture"), ": unknown picture format (no extension; expected .png, .svg or .pdf)"},
      {dir.file("absent/p.png"), ": cannot create: No such file or directory"},
      {dir.file("absent/p.pdf"), ": cannot create: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(c.path), c.path + c.message);
    EXPECT_FALSE(file_exists(c.path));
  }
}

TEST(PictureFile, FailedWriteIsAnErrorAndLeavesTheDeviceAlone) {
  // /dev/full accepts the open and fails every write. Without an extension
  // of its own, a link names it as a PNG.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string path = dir.file("full.png");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  EXPECT_EQ(error_of(path), path + ": cannot write the picture: No space left on device");
  EXPECT_TRUE(file_exists("/dev/full"));
}

}  // namespace
