#pragma once

// Sets flush-to-zero on this thread for its lifetime, as the program runs:
// a test of a value that underflows sees the 0 the program sees, not a
// subnormal.

#include <xmmintrin.h>

class FlushToZero {
 public:
  FlushToZero() : saved_(_MM_GET_FLUSH_ZERO_MODE()) { _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON); }
  ~FlushToZero() { _MM_SET_FLUSH_ZERO_MODE(saved_); }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
  unsigned int saved_;
};
