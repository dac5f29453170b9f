#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "app/duration_text.h"

namespace {

// Erase from the cursor to the end of the line (ANSI, understood by every
// terminal emulator in use).
constexpr const char* kEraseToEnd = "\033[K";

std::string speed_text(double iterations_per_second) {
  char text[64];
  if (!std::isfinite(iterations_per_second) || iterations_per_second <= 0.0) {
    return "- it/s";
  }
  if (iterations_per_second >= 100.0) {
    std::snprintf(text, sizeof text, "%.0f it/s", iterations_per_second);
  } else if (iterations_per_second >= 1.0) {
    std::snprintf(text, sizeof text, "%.1f it/s", iterations_per_second);
  } else {
    std::snprintf(text, sizeof text, "%.1f s/it", 1.0 / iterations_per_second);
  }
  return text;
}

// A line longer than the terminal wraps, and "\r" then goes back only to the
// start of its last row, leaving the others behind at every redraw. Cut it
// one column short of the width, so the cursor never reaches the margin.
std::string fit_to_terminal(std::string text, std::FILE* stream) {
  const int fd = fileno(stream);
  winsize size{};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
      text.size() >= size.ws_col) {
    text.resize(size.ws_col - 1u);
  }
  return text;
}

double seconds_between(ProgressLine::Clock::time_point from, ProgressLine::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string format_progress_line(const ProgressFigures& figures) {
  return "sparsefactor: iteration " + std::to_string(figures.itr) + ", K " +
         std::to_string(figures.K) + ", " + std::to_string(figures.nonzero_count) +
         " non-zero loadings, " + speed_text(figures.iterations_per_second) + ", " +
         format_duration(figures.elapsed_seconds);
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, Clock::time_point run_start)
    : stream_(stream), enabled_(enabled), run_start_(run_start), last_draw_(run_start) {}

ProgressLine::ProgressLine(Clock::time_point run_start)
    : ProgressLine(stderr, isatty(STDERR_FILENO) == 1, run_start) {}

void ProgressLine::start_fit() {
  last_draw_ = Clock::now();
  last_draw_itr_ = -1;
}

void ProgressLine::update(int itr, int K, long long nonzero_count) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  const double since_draw = seconds_between(last_draw_, now);
  if (shown_ && since_draw < kRefreshSeconds) return;

  ProgressFigures figures;
  figures.itr = itr;
  figures.K = K;
  figures.nonzero_count = nonzero_count;
  figures.iterations_per_second = (itr - last_draw_itr_) / since_draw;
  figures.elapsed_seconds = seconds_between(run_start_, now);
  const std::string text = fit_to_terminal(format_progress_line(figures), stream_);
  std::fprintf(stream_, "\r%s%s", text.c_str(), kEraseToEnd);
  std::fflush(stream_);
  shown_ = true;
  last_draw_ = now;
  last_draw_itr_ = itr;
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fprintf(stream_, "\r%s", kEraseToEnd);
  std::fflush(stream_);
  shown_ = false;
}
