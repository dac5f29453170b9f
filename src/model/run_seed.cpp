#include "model/run_seed.h"

#include <unistd.h>

#include <ctime>

std::uint64_t make_run_seed() {
  const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t pid = static_cast<std::int64_t>(getpid());
  // Unsigned multiplication of the sign-extended values wraps exactly as
  // the two's-complement product does.
  return static_cast<std::uint64_t>(seconds) * static_cast<std::uint64_t>(pid);
}
