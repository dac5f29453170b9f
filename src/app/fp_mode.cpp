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
// OpenBLAS's own controls, declared here so that its CBLAS declarations
// (openblas/cblas.h) do not meet GSL's. blas_thread_shutdown_ is what the
// library's own fork handler calls to end its thread pool; a later call on
// more threads starts the pool again.
extern "C" void openblas_set_num_threads(int num_threads);
extern "C" int openblas_get_num_threads();
extern "C" int blas_thread_shutdown_(void);
#endif

void enable_reproducible_products() {
  Eigen::setNbThreads(1);
#ifdef EIGEN_USE_BLAS
  // Every product the BLAS sees is one block, already on a thread of its
  // own: it must run there, whole, in the same way whatever the thread
  // count.
  openblas_set_num_threads(1);
  // The library starts a pool of one thread per core when it loads, before
  // main, unless OPENBLAS_NUM_THREADS says otherwise; with one thread per
  // call the pool never gets work, but its threads spin for the first tenth
  // of a second or so, on the cores the fit's own threads start on. Ending
  // the pool here makes the default as fast as OPENBLAS_NUM_THREADS=1. A
  // call on more threads (none in the program) would start it again.
  blas_thread_shutdown_();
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
