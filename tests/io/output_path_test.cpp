/*
 * Checks that output_path adds one slash whatever the directory ends in, even when it is empty.
 */
#include "io/output_path.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputPath, ConcatenatesWithOneSlash) {
  EXPECT_EQ(output_path("res", "command.txt"), "res/command.txt");
  EXPECT_EQ(output_path("res/", "command.txt"), "res//command.txt");
  EXPECT_EQ(output_path("", "LAM"), "/LAM");
}

}  // namespace
