// The suite's entry point. Products run as they do in the program: one
// fixed block per OpenMP thread, with the BLAS kept on the calling thread.

#include <gtest/gtest.h>

#include "app/fp_mode.h"

int main(int argc, char** argv) {
  enable_reproducible_products();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
