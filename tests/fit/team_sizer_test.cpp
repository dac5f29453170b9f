#include "fit/team_sizer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(FreeCoreCount, OthersBusyTimeLessOwnTimeLeavesTheRest) {
  struct Case {
    const char* name;
    double busy;  // busy ticks of the window over 4 cores of 100 ticks each
    double own;
    int expected;
  };
  const Case cases[] = {
      {"idle machine", 0.0, 0.0, 4},
      {"one core busy elsewhere", 100.0, 0.0, 3},
      {"own time is not others' load", 300.0, 200.0, 3},
      {"2.4 cores busy leave 1.6, rounded to 2", 240.0, 0.0, 2},
      {"2.6 cores busy leave 1.4, rounded to 1", 260.0, 0.0, 1},
      {"every core busy still leaves one thread", 400.0, 0.0, 1},
      {"own time counted past the busy time", 50.0, 80.0, 4},
  };
  const CoreTicks before{1000.0, 4000.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CoreTicks after{before.busy + c.busy, before.total + 400.0};
    EXPECT_EQ(free_core_count(before, after, c.own, 4), c.expected);
  }
}

TEST(FreeCoreCount, NoTicksInTheWindowLeaveEveryCore) {
  const CoreTicks ticks{10.0, 40.0};
  EXPECT_EQ(free_core_count(ticks, ticks, 0.0, 4), 4);
}

constexpr const char* kStat =
    "cpu  60 0 30 300 10 0 0 10 0 0\n"
    "cpu0 10 0 5 80 5 0 0 0 0 0\n"
    "cpu1 30 0 15 160 5 0 0 0 0 0\n"
    "cpu2 20 0 10 60 0 0 0 10 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n"
    "procs_running 7\n"
    "procs_blocked 0\n";

TEST(ParseCoreTicks, SumsTheChosenCoresOnly) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(2, &cores);
  // cpu0: 100 ticks, 15 busy; cpu2: 100 ticks, 40 busy (steal included).
  const CoreTicks ticks = parse_core_ticks(kStat, cores);
  EXPECT_EQ(ticks.total, 200.0);
  EXPECT_EQ(ticks.busy, 55.0);
}

TEST(ParseRunningTasks, ReadsTheCountOrZero) {
  EXPECT_EQ(parse_running_tasks(kStat), 7);
  EXPECT_EQ(parse_running_tasks("cpu 1 2 3\n"), 0);
}

TEST(ThreadIsRunning, ReadsTheStateAfterTheName) {
  EXPECT_TRUE(thread_is_running("4242 (sparsefactor) R 1 4242 4242 0 -1"));
  EXPECT_FALSE(thread_is_running("4242 (sparsefactor) S 1 4242 4242 0 -1"));
  // A name may hold spaces and parentheses of its own.
  EXPECT_TRUE(thread_is_running("4243 (a) S (b) R 1 4242"));
  EXPECT_FALSE(thread_is_running("4243 (a) R (b) S 1 4242"));
  EXPECT_FALSE(thread_is_running(""));
}

TEST(TeamSearch, KeepsAProbeOnlyWhenItsWindowRanFasterThanItsNeighbours) {
  // Windows in order: the floor the free cores give, the speed of the
  // window that ran on the team the search chose, the team it then chooses.
  // After each probe one window runs on the team kept so far.
  struct Window {
    int floor;
    double speed;
    int expected_team;
  };
  struct Case {
    const char* name;
    int team;
    std::vector<Window> windows;
  };
  const Case cases[] = {
      {"a quiet machine keeps every core", 8, {{8, 100.0, 8}, {8, 100.0, 8}, {8, 100.0, 8}}},
      {"free cores are taken at once", 2, {{6, 100.0, 6}}},
      {"climbs above the free cores; a probe that loses is tried again later, the other way "
       "first",
       1,
       // Up by half, down by a quarter (at least one): 2, 3 and 4 win; 6
       // loses and 3 is tried after one window on 4; 3 loses and, after
       // two, 5: up by half of half, since 6 lost.
       {{1, 100.0, 2},
        {1, 150.0, 1},
        {1, 100.0, 3},
        {1, 200.0, 2},
        {1, 150.0, 4},
        {1, 260.0, 3},
        {1, 200.0, 6},
        {1, 260.0, 4},
        {1, 260.0, 4},
        {1, 260.0, 3},
        {1, 200.0, 4},
        {1, 260.0, 4},
        {1, 260.0, 4},
        {1, 260.0, 5}}},
      {"a load that leaves steadily is not taken for a larger team's gain",
       1,
       // Every window 20 % faster than the one before, whatever its team:
       // the probe beats the window before it by 20 %, the mean of its two
       // neighbours by less than 10 %.
       {{1, 100.0, 2}, {1, 120.0, 1}, {1, 144.0, 1}, {1, 172.8, 1}, {1, 207.4, 2}}},
      {"a gain within the noise is not kept", 1, {{1, 100.0, 2}, {1, 105.0, 1}, {1, 100.0, 1}}},
      {"starts again from the free cores that are left",
       8,
       {{8, 100.0, 8}, {2, 100.0, 2}, {2, 100.0, 3}}},
      {"free cores that come and go leave the size found above them, then a smaller one is "
       "tried",
       1,
       // 2 wins, 3 loses; six cores free for one window, then none.
       {{1, 100.0, 2},
        {1, 150.0, 1},
        {1, 100.0, 3},
        {1, 150.0, 2},
        {1, 150.0, 2},
        {6, 150.0, 6},
        {1, 150.0, 2},
        {1, 150.0, 1}}},
      {"never below the free cores nor above the limit",
       7,
       {{7, 100.0, 8}, {7, 200.0, 7}, {7, 100.0, 8}, {7, 200.0, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamSearch search(c.team, 8, c.team);
    for (std::size_t w = 0; w < c.windows.size(); ++w) {
      SCOPED_TRACE(w);
      EXPECT_EQ(search.next(c.windows[w].floor, c.windows[w].speed), c.windows[w].expected_team);
      EXPECT_EQ(search.team(), c.windows[w].expected_team);
    }
  }
}

TEST(TeamSearch, AStartAboveTheFreeCoresIsKeptLikeAFoundSize) {
  // Started on 5 with no core free: 7 loses, so does 4 after a window on 5;
  // free cores for one window, then none, give 5 back.
  TeamSearch search(5, 8, 1);
  const int floors[] = {1, 1, 1, 1, 1, 1, 1, 8, 1};
  const double speeds[] = {100.0, 50.0, 100.0, 100.0, 100.0, 90.0, 100.0, 100.0, 100.0};
  const int expected[] = {7, 5, 5, 4, 5, 5, 5, 8, 5};
  for (int w = 0; w < 9; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(search.next(floors[w], speeds[w]), expected[w]);
  }
}

TEST(TeamSearch, AWindowCutShortOnALargerTeamGoesBack) {
  // Windows in order: the free cores' floor, the speed, whether the window
  // was cut short, then the team chosen and the speed the next window is
  // held to (0: none, it is not on a larger team).
  struct Window {
    int floor;
    double speed;
    bool cut_short;
    int expected_team;
    double expected_reference;
  };
  const Window windows[] = {
      // A probe is held to the speed of the team kept; cut short, it loses.
      {2, 100.0, false, 3, 100.0},
      {2, 10.0, true, 2, 0.0},
      {2, 100.0, false, 2, 0.0},
      // Free cores taken are held to the window before them; cut short,
      // the team goes back and they are not believed for one window, then
      // two, without probes meanwhile.
      {6, 100.0, false, 6, 100.0},
      {6, 20.0, true, 2, 0.0},
      {6, 100.0, false, 6, 100.0},
      {6, 20.0, true, 2, 0.0},
      {6, 100.0, false, 2, 0.0},
      {6, 100.0, false, 6, 100.0},
      // Taken and not cut short, they are kept; the search goes on from them.
      {6, 100.0, false, 8, 100.0},
  };
  TeamSearch search(2, 8, 2);
  for (std::size_t w = 0; w < std::size(windows); ++w) {
    SCOPED_TRACE(w);
    const Window& window = windows[w];
    EXPECT_EQ(search.next(window.floor, window.speed, window.cut_short), window.expected_team);
    EXPECT_EQ(search.reference_speed(), window.expected_reference);
  }
}

// Sets or clears OMP_NUM_THREADS for one test and puts it back after.
class ThreadCountVariable {
 public:
  explicit ThreadCountVariable(const char* value) {
    if (const char* old = std::getenv("OMP_NUM_THREADS")) saved_ = old;
    if (value) {
      setenv("OMP_NUM_THREADS", value, 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
  }
  ~ThreadCountVariable() {
    if (saved_) {
      setenv("OMP_NUM_THREADS", saved_->c_str(), 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TeamSizer, StaysWithinTheThreadCountAndPutsItBack) {
  const int saved_threads = omp_get_max_threads();
  struct Case {
    const char* variable;
    bool follow_free_cores;
    bool fixed;
  };
  const Case cases[] = {{nullptr, true, false}, {"2", true, true}, {nullptr, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "unset");
    SCOPED_TRACE(c.follow_free_cores);
    const ThreadCountVariable variable(c.variable);
    omp_set_num_threads(2);
    {
      TeamSizer team(c.follow_free_cores);
      team.refresh();
      if (c.fixed) {
        EXPECT_EQ(omp_get_max_threads(), 2);
      } else {
        EXPECT_GE(omp_get_max_threads(), 1);
        EXPECT_LE(omp_get_max_threads(), 2);
      }
    }
    EXPECT_EQ(omp_get_max_threads(), 2);
  }
  omp_set_num_threads(saved_threads);
}

}  // namespace
