#include "app/fp_mode.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <Eigen/Core>

namespace {

void set_mode_on_this_thread() {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

}  // namespace

void enable_flush_to_zero() {
  set_mode_on_this_thread();
  // Threads created from now on inherit the mode; a worker pool that already
  // exists does not, so set it on every member of the pool as well.
#pragma omp parallel
  set_mode_on_this_thread();
}

#ifdef EIGEN_USE_BLAS
// OpenBLAS's own controls (openblas/cblas.h), declared here so that its
// CBLAS declarations do not meet GSL's.
extern "C" void openblas_set_num_threads(int num_threads);
extern "C" int openblas_get_num_threads();
#endif

void enable_reproducible_products() {
  Eigen::setNbThreads(1);
#ifdef EIGEN_USE_BLAS
  // Every product the BLAS sees is one block, already on a thread of its
  // own: it must run there, whole, in the same way whatever the thread
  // count.
  openblas_set_num_threads(1);
#endif
}

namespace {

constexpr unsigned int kDenormalBits = _MM_FLUSH_ZERO_MASK | _MM_DENORMALS_ZERO_MASK;

}  // namespace

HostModeScope::HostModeScope() : saved_csr_(_mm_getcsr()), saved_blas_threads_(0) {
#ifdef EIGEN_USE_BLAS
  saved_blas_threads_ = openblas_get_num_threads();
#endif
  enable_flush_to_zero();
  enable_reproducible_products();
}

HostModeScope::~HostModeScope() {
  const unsigned int denormal_bits = saved_csr_ & kDenormalBits;
#pragma omp parallel
  _mm_setcsr((_mm_getcsr() & ~kDenormalBits) | denormal_bits);
  _mm_setcsr(saved_csr_);
#ifdef EIGEN_USE_BLAS
  openblas_set_num_threads(saved_blas_threads_);
#endif
}
