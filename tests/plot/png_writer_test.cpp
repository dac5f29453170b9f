/*
 * Tests write_png against real files: one picture is written and read back, and two paths that
 * cannot take a picture must end in a PlotError whose text starts with the path.
 */
#include "plot/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>

#include "plot/plot_error.h"
#include "read_png.h"
#include "support/temp_dir.h"

namespace {

TEST(PngWriter, WritesPixelsAndTextThatReadBack) {
  TempDir dir;
  // The three set pixels lie at unsymmetrical places and the first has three different channels,
  // so swapped axes, flipped rows or a changed channel order would show.
  RgbImage image(3, 2, Rgb{255, 255, 255});
  image.set(0, 0, Rgb{1, 2, 3});
  image.set(2, 0, Rgb{200, 100, 0});
  image.set(1, 1, Rgb{0, 0, 0});
  write_png(dir.file("p.png"), image, {{"Title", "t"}, {"Description", "a\tb\nc 1\n"}});

  const PngFile png = read_png(dir.file("p.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 3);
  EXPECT_EQ(png.height, 2);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.image.pixels, image.pixels);
  EXPECT_EQ(png.text.at("Title"), "t");
  EXPECT_EQ(png.text.at("Description"), "a\tb\nc 1\n");
}

TEST(PngWriter, UncreatableFileIsAnError) {
  TempDir dir;
  // The parent directory is never created, so the open itself fails and the message ends with the
  // system's text for that.
  const std::string path = dir.file("absent/p.png");
  try {
    write_png(path, RgbImage(1, 1, Rgb{}), {});
    // Reached when write_png returns normally; without it a missing exception would let the test
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const PlotError& error) {
    EXPECT_EQ(error.what(), path + ": cannot create: No such file or directory");
  }
}

TEST(PngWriter, FailedWriteIsAnErrorAndLeavesTheDeviceAlone) {
  // /dev/full accepts the open and fails every write.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  try {
    write_png("/dev/full", RgbImage(4, 4, Rgb{}), {});
    ADD_FAILURE() << "no error";
  } catch (const PlotError& error) {
    // rfind with position 0 can match just at the start, so this is a prefix test; the system's
    // reason after it is left open.
    EXPECT_EQ(std::string(error.what()).rfind("/dev/full: cannot write the picture: ", 0), 0u)
        << error.what();
  }
  // A clean-up that deletes the output after a failed write must not remove a device node.
  EXPECT_TRUE(file_exists("/dev/full"));
}

}  // namespace
