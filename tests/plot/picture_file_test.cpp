#include "plot/picture_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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

// Status 0 when a write past a file-size limit of 16 bytes is refused and
// leaves no file behind.
[[noreturn]] void write_beyond_a_size_limit(const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{16, 16};
  setrlimit(RLIMIT_FSIZE, &limit);
  const bool refused = error_of(path) == path + ": cannot write the picture: File too large";
  std::exit(refused && !file_exists(path) && !file_exists(path + ".tmp") ? 0 : 1);
}

// A file-size limit fails the write part way; neither the picture's name
// nor its temporary is left behind.
TEST(PictureFile, FailedWriteIsAnErrorAndLeavesNoFile) {
  TempDir dir;
  EXPECT_EXIT(write_beyond_a_size_limit(dir.file("p.png")), testing::ExitedWithCode(0), "");
}

// In a shared result directory anyone may plant a link at the picture's
// name; the picture replaces the link and leaves its target as it was,
// whether the target exists or not.
TEST(PictureFile, ReplacesALinkAtItsNameAndNeverWritesThroughIt) {
  TempDir dir;
  write_file(dir.file("precious"), "precious data");
  ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("p.png").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("absent").c_str(), dir.file("q.svg").c_str()), 0);
  write_picture(dir.file("p.png"), two_squares, 1);
  write_picture(dir.file("q.svg"), two_squares, 1);
  EXPECT_EQ(read_file(dir.file("precious")), "precious data");
  EXPECT_FALSE(file_exists(dir.file("absent")));
  for (const char* name : {"p.png", "q.svg"}) {
    struct stat info;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
  }
  EXPECT_TRUE(read_png(dir.file("p.png")).ok);
}

// 40000 pixels wide is beyond what Cairo draws as an image.
TEST(PictureFile, APngTooLargeToDrawSaysItsSizeAndTheLimit) {
  TempDir dir;
  const std::string path = dir.file("wide.png");
  try {
    write_picture(
        path,
        [](cairo_t* cr) {
          cairo_rectangle(cr, 0, 0, 40000, 10);
          cairo_fill(cr);
        },
        1);
    ADD_FAILURE() << "drawn";
  } catch (const PlotError& error) {
    EXPECT_EQ(error.what(),
              path +
                  ": the picture would be 40001 x 11, beyond the drawing library's 32767 "
                  "pixels a side; write an SVG or PDF instead");
  }
  EXPECT_FALSE(file_exists(path));
}

}  // namespace
