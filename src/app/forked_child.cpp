#include "app/forked_child.h"

#include <omp.h>
#include <pthread.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> g_forked_after_fit{false};

// Runs in the child, where only async-signal-safe work is sure to be safe:
// a flag and OpenMP's thread count, which only sets a value of the calling
// thread.
void in_child() {
  g_forked_after_fit.store(true, std::memory_order_relaxed);
  omp_set_num_threads(1);
}

}  // namespace

void watch_for_forks() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, in_child); });
}

bool forked_after_fit() { return g_forked_after_fit.load(std::memory_order_relaxed); }
