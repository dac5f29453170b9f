#include "fit/fitting_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/small_state.h"
#include "support/temp_dir.h"

namespace {

// What the scripted step does in each iteration. An UpdateStep is a plain
// function pointer, so the script of the running test is reached through a
// global.
struct Script {
  std::function<int(int itr)> count;  // non-zero loadings to leave in LAM
  std::function<double(int itr)> eta = [](int) { return 0.0; };
  std::function<void(int itr)> also;  // optional, runs after LAM and ETA are set
  std::vector<double> gamma_seen;     // GAMMA as each iteration's step found it
  int calls = 0;
};

Script* g_script = nullptr;

// Stands in for the seven update steps: the loop's timing does not depend on
// what they compute, only on the count of non-zero loadings and ETA.
void scripted_step(ModelState& state) {
  Script& script = *g_script;
  ++script.calls;
  script.gamma_seen.push_back(state.GAMMA);
  state.LAM.setZero();
  const int count = script.count(state.itr);
  ASSERT_LE(count, state.LAM.size()) << "at itr " << state.itr;
  for (int e = 0; e < count; ++e) state.LAM.data()[e] = 1.0;
  state.ETA = script.eta(state.itr);
  if (script.also) script.also(state.itr);
}

class FittingLoop : public testing::Test {
 protected:
  void SetUp() override { g_script = &script; }
  void TearDown() override { g_script = nullptr; }

  // Runs the loop on a state of 100 x 13 loadings, room for counts to 1300.
  FitResult run(int iteration_limit) {
    FitLoopConfig config;
    config.steps = {scripted_step};
    config.iteration_limit = iteration_limit;
    testing::internal::CaptureStdout();
    const FitResult result = run_fitting_loop(state, dir.path(), config);
    out = testing::internal::GetCapturedStdout();
    return result;
  }

  TempDir dir;
  ModelState state = make_small_state(Eigen::MatrixXd::Zero(100, 2), 13);
  Script script;
  std::string out;
};

TEST_F(FittingLoop, StopsWhenTheCountEqualsThatOf201IterationsBefore) {
  // Every count differs from every other except at 201, which repeats the
  // count of iteration 0.
  script.count = [](int itr) { return itr == 201 ? 1000 : 1000 + itr; };
  const double etas[] = {1.0, 3.0, 0.0, 7.0};
  script.eta = [&](int itr) { return etas[itr % 4]; };
  const FitResult result = run(300);

  EXPECT_EQ(result.end, FitEnd::kConverged);
  EXPECT_EQ(result.last_itr, 201);
  EXPECT_EQ(result.nonzero_count, 1000);
  EXPECT_EQ(result.last_snapshot_itr, 201);
  EXPECT_TRUE(result.results_complete);
  EXPECT_EQ(script.calls, 202);
  EXPECT_EQ(out, "Iteration 201\n");
  EXPECT_EQ(read_file(dir.file("itr")), "201\n");
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
  // The snapshot holds this iteration's ETA (3) and the GAMMA set from it.
  EXPECT_EQ(read_file(dir.file("ETA")), "3\n");
  EXPECT_EQ(read_file(dir.file("GAMMA")), "0.25\n");
  // Entry itr + 1 holds the count of iteration itr; entry 0 is never written.
  EXPECT_EQ(state.NONZERO_HISTORY(0), 0.0);
  EXPECT_EQ(state.NONZERO_HISTORY(1), 1000.0);
  EXPECT_EQ(state.NONZERO_HISTORY(201), 1200.0);
  EXPECT_EQ(state.NONZERO_HISTORY(202), 1000.0);
}

// A count that takes a new value at 350 and keeps it: the snapshot at 400 is
// only periodic, and the first stable comparison is at 551 = 350 + 201.
TEST_F(FittingLoop, WritesThePeriodicSnapshotOnTheWayToConvergence) {
  script.count = [](int itr) { return itr < 350 ? itr + 1 : 1000; };
  bool final_after_400 = true;
  std::string itr_after_400;
  script.also = [&](int itr) {
    if (itr == 401) {
      final_after_400 = file_exists(dir.file("final"));
      itr_after_400 = read_file(dir.file("itr"));
    }
  };
  const FitResult result = run(1000);

  EXPECT_EQ(result.end, FitEnd::kConverged);
  EXPECT_EQ(result.last_itr, 551);
  EXPECT_EQ(out, "Iteration 400\nIteration 551\n");
  EXPECT_FALSE(final_after_400);
  EXPECT_EQ(itr_after_400, "400\n");
  EXPECT_EQ(read_file(dir.file("itr")), "551\n");
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
}

// The progress display relies on both hooks: one after every iteration's
// tail with that iteration's count, one just before each "Iteration" line.
TEST_F(FittingLoop, CallsItsHooksAfterEachIterationAndBeforeEachSnapshot) {
  script.count = [](int itr) { return itr < 350 ? itr + 1 : 1000; };
  std::vector<int> counts;
  FitLoopConfig config;
  config.steps = {scripted_step};
  config.on_iteration = [&](const ModelState& s, int nonzero_count) {
    EXPECT_EQ(s.itr, static_cast<int>(counts.size()));
    counts.push_back(nonzero_count);
  };
  config.before_snapshot = [] { std::fputs("[before]", stdout); };
  testing::internal::CaptureStdout();
  run_fitting_loop(state, dir.path(), config);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[before]Iteration 400\n[before]Iteration 551\n");
  ASSERT_EQ(counts.size(), 552u);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[349], 350);
  EXPECT_EQ(counts[551], 1000);
}

// Iteration 200 repeats the counts of iteration 0 and of the never written
// history entry 0 (both 0), yet nothing is compared before 201 and no
// snapshot is due at 200; no other count ever repeats, so the run goes on
// to the iteration limit.
TEST_F(FittingLoop, NeitherStopsNorWritesAtIteration200) {
  script.count = [](int itr) { return itr == 0 || itr == 200 ? 0 : itr + 1; };
  const FitResult result = run(450);

  EXPECT_EQ(result.end, FitEnd::kIterationLimit);
  EXPECT_EQ(result.last_itr, 449);
  EXPECT_EQ(state.itr, 450);
  EXPECT_EQ(script.calls, 450);
  EXPECT_EQ(result.last_snapshot_itr, 400);
  EXPECT_TRUE(result.results_complete);
  EXPECT_EQ(out, "Iteration 400\n");
  EXPECT_EQ(read_file(dir.file("itr")), "400\n");
  EXPECT_FALSE(file_exists(dir.file("final")));
}

TEST_F(FittingLoop, EndsSilentlyAtTheIterationLimit) {
  EXPECT_EQ(FitLoopConfig().iteration_limit, 999999);
  script.count = [](int itr) { return itr + 1; };
  const FitResult result = run(5);
  EXPECT_EQ(result.end, FitEnd::kIterationLimit);
  EXPECT_EQ(result.last_itr, 4);
  EXPECT_EQ(result.last_snapshot_itr, -1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(FittingLoop, NextIterationSeesGammaFromThisEta) {
  script.count = [](int itr) { return itr + 1; };
  const double etas[] = {1.0, 3.0, 0.0, 7.0};  // GAMMA 0.5, 0.25, 1, 0.125
  script.eta = [&](int itr) { return etas[itr % 4]; };
  run(8);
  EXPECT_EQ(script.gamma_seen, (std::vector<double>{1.0, 0.5, 0.25, 1.0, 0.125, 0.5, 0.25, 1.0}));
  EXPECT_EQ(state.GAMMA, 0.125);
}

// A directory where "PSI" belongs makes that one file fail: the snapshot is
// incomplete, so "final" must not vouch for it, although it could be written.
TEST_F(FittingLoop, WithholdsFinalAfterAnIncompleteSnapshot) {
  std::filesystem::create_directories(dir.file("PSI") + "/blocker");
  script.count = [](int) { return 5; };
  testing::internal::CaptureStderr();
  const FitResult result = run(1000);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result.end, FitEnd::kConverged);
  EXPECT_EQ(result.last_itr, 201);
  EXPECT_FALSE(result.results_complete);
  EXPECT_EQ(out, "Iteration 201\n");
  EXPECT_NE(err.find("cannot write " + dir.file("PSI")), std::string::npos) << err;
  EXPECT_FALSE(file_exists(dir.file("final")));
}

TEST_F(FittingLoop, GoesOnAfterAFailedPeriodicSnapshot) {
  std::filesystem::create_directories(dir.file("PSI") + "/blocker");
  script.count = [](int itr) { return itr < 350 ? itr + 1 : 1000; };
  script.also = [&](int itr) {
    if (itr == 401) std::filesystem::remove_all(dir.file("PSI"));
  };
  testing::internal::CaptureStderr();
  const FitResult result = run(1000);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result.end, FitEnd::kConverged);
  EXPECT_EQ(result.last_itr, 551);
  EXPECT_TRUE(result.results_complete);
  EXPECT_EQ(out, "Iteration 400\nIteration 551\n");
  EXPECT_NE(err.find("cannot write " + dir.file("PSI")), std::string::npos) << err;
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
  std::string unit_variances;
  for (int i = 0; i < 100; ++i) unit_variances += "1\n";
  EXPECT_EQ(read_file(dir.file("PSI")), unit_variances);
}

// A fit that never converges ends with the snapshot of the last multiple of
// 200 on disk, whole: all sixteen files, no temporary, no "final". At 600
// the script leaves 601 loadings of 1 in LAM, so its file holds 601 ones.
TEST_F(FittingLoop, KeepsTheLastPeriodicSnapshotWholeAtTheIterationLimit) {
  script.count = [](int itr) { return itr + 1; };
  const FitResult result = run(700);

  EXPECT_EQ(result.end, FitEnd::kIterationLimit);
  EXPECT_EQ(result.last_snapshot_itr, 600);
  EXPECT_TRUE(result.results_complete);
  EXPECT_EQ(out, "Iteration 400\nIteration 600\n");
  EXPECT_EQ(read_file(dir.file("itr")), "600\n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 16);
  EXPECT_FALSE(file_exists(dir.file("final")));
  std::istringstream lam(read_file(dir.file("LAM")));
  int ones = 0;
  for (std::string value; lam >> value;) ones += value == "1" ? 1 : 0;
  EXPECT_EQ(ones, 601);
}

}  // namespace
