#pragma once

// The line on standard error that shows a fit at work: iteration, factors
// left, non-zero loadings, speed and time since the run started. It is
// redrawn in place ("\r", the text, then erase to the end of the line) at
// most every kRefreshSeconds, so a fast fit does not spend its time on the
// terminal, and it is shown only when the stream is a terminal: a log file
// or a pipe never receives it.
//
// Anything else printed while the line is up would be mixed into it, so the
// line is erased first: before each snapshot (its "Iteration" line goes to
// standard output, often the same terminal), and before any message or the
// summary at the end. Nothing here touches the model state.

#include <chrono>
#include <cstdio>
#include <string>

constexpr double kRefreshSeconds = 0.2;

struct ProgressFigures {
  int itr = 0;                         // iteration just finished
  int K = 0;                           // factors left
  long long nonzero_count = 0;         // non-zero loadings
  double iterations_per_second = 0.0;  // since the previous refresh
  double elapsed_seconds = 0.0;        // since the run started
};

// The text of the line, without "\r" or erase codes, e.g.
// "sparsefactor: iteration 551, K 12, 3456 non-zero loadings, 85.2 it/s, 6.5 s".
// A speed below one iteration per second is shown as seconds per iteration,
// and a speed that could not be measured as "- it/s".
std::string format_progress_line(const ProgressFigures& figures);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws only when `enabled` (for standard error: when it is a terminal).
  ProgressLine(std::FILE* stream, bool enabled, Clock::time_point run_start);
  // On standard error, enabled when it is a terminal.
  explicit ProgressLine(Clock::time_point run_start);

  // The fit starts now: the speed of the first refresh is measured from here.
  void start_fit();
  // Called after every iteration; redraws when the line is not shown (the
  // first iteration, or just after clear) or kRefreshSeconds have passed
  // since the last redraw.
  void update(int itr, int K, long long nonzero_count);
  // Erases the line if it is shown; the next update draws it again.
  void clear();

 private:
  std::FILE* stream_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point run_start_;
  Clock::time_point last_draw_;
  int last_draw_itr_ = -1;
};
