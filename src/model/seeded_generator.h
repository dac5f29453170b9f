#pragma once

// The random generator of a run: GSL's MT19937 seeded with the run's seed,
// freed with its owner. The random start draws its loadings from it, the
// rotated start its test vectors and its rotation's first guess.

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <memory>

struct GeneratorDeleter {
  void operator()(gsl_rng* rng) const { gsl_rng_free(rng); }
};
using SeededGenerator = std::unique_ptr<gsl_rng, GeneratorDeleter>;

inline SeededGenerator make_seeded_generator(std::uint64_t seed) {
  SeededGenerator rng(gsl_rng_alloc(gsl_rng_mt19937));
  gsl_rng_set(rng.get(), seed);
  return rng;
}
