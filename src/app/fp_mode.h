#pragma once

// Denormal results are flushed to zero and denormal operands read as zero for
// the whole run. The fit drives some shrinkage variables towards 1e-300 and
// others towards 1e300; which factors survive then depends on this mode, so
// it must hold on every thread that computes, the OpenMP workers included.

void enable_flush_to_zero();

// Eigen's own product threading is switched off for the whole run: its depth
// blocking follows the thread count, so a product's rounding would change
// with the number of cores. The update steps split their large products
// into fixed blocks over OpenMP threads instead (fit/blocked_product.h), so
// a fit gives the same bits whatever the thread count.
void enable_reproducible_products();

// Both modes for the life of the object, for a fit inside a host process
// (Python, R) whose own arithmetic must not change: the calling thread's
// control register and OpenBLAS's thread count are saved first and put back
// at the end, and the OpenMP workers get the caller's flush-to-zero and
// denormals-are-zero settings back.
class HostModeScope {
 public:
  HostModeScope();
  ~HostModeScope();
  HostModeScope(const HostModeScope&) = delete;
  HostModeScope& operator=(const HostModeScope&) = delete;

 private:
  unsigned int saved_csr_;
  int saved_blas_threads_;
};
