#include "model/densities.h"

#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LogNorm, StandardNormalAtZeroIsMinusHalfLogTwoPi) {
  EXPECT_EQ(log_norm(0.0, 0.0, 1.0), -0.9189385332046727);
}

TEST(LogNorm, ZeroOrNaNVarianceScoresPlusInfinity) {
  struct Case {
    double x;
    double mu;
    double v;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0}, {3.0, 3.0, 0.0}, {5.0, -1.0, 0.0}, {1.0, 0.0, -0.0}, {1.0, 0.0, kNaN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.mu << " " << c.v);
    EXPECT_EQ(log_norm(c.x, c.mu, c.v), kInf);
  }
  EXPECT_TRUE(std::isnan(log_norm(1.0, 0.0, -1.0)));
}

// Against the normal density of GSL, evaluated and logged independently.
// 1e-13: the two routes round differently, by a few ulp of the result.
TEST(LogNorm, MatchesTheNormalDensity) {
  struct Case {
    double x;
    double mu;
    double v;
  };
  const Case cases[] = {{1.0, 0.0, 4.0}, {3.0, 1.0, 2.0}, {-0.5, 0.25, 0.0625}, {2e-3, 0.0, 1e-6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.mu << " " << c.v);
    const double expected = std::log(gsl_ran_gaussian_pdf(c.x - c.mu, std::sqrt(c.v)));
    EXPECT_NEAR(log_norm(c.x, c.mu, c.v), expected, 1e-13);
  }
  // Hand values: ((-0.5 d^2) / v - 0.9189385332046727) - 0.5 log v.
  EXPECT_NEAR(log_norm(1.0, 0.0, 4.0), -1.737085713764618, 1e-15);
  EXPECT_NEAR(log_norm(3.0, 1.0, 2.0), -2.2655121234846454, 1e-15);
}

// log Gamma(1/2) = log(pi) / 2 = 0.57236494292470008707..., whose nearest
// double is 0.5723649429247001; at x = 1, b = 1 every other term vanishes.
TEST(LogGamma, UsesTheCorrectlyRoundedLogGammaOfOneHalf) {
  EXPECT_EQ(log_gamma(1.0, 0.5, 1.0), -1.0 - 0.5723649429247001);
}

TEST(LogGamma, ShapeOneIsTheExponentialDensity) {
  EXPECT_EQ(log_gamma(0.5, 1.0, 2.0), std::log(2.0) - 1.0);
  // 1e-15: log b - b x rounds once more than the closed form here.
  EXPECT_NEAR(log_gamma(3.0, 1.0, 0.25), std::log(0.25) - 0.75, 1e-15);
}

TEST(LogGamma, TakesIeeeValuesAtTheEdges) {
  // (0.5 - 1) log 0 = +inf, whatever the finite positive rate.
  for (double b : {1e-300, 0.5, 1.0, 2.0, 1e300}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(log_gamma(0.0, 0.5, b), kInf);
  }
  EXPECT_TRUE(std::isnan(log_gamma(0.0, 1.0, 2.0)));  // 0 x (-inf)
  EXPECT_EQ(log_gamma(0.0, 2.0, 1.0), -kInf);
  EXPECT_EQ(log_gamma(1.0, 0.5, 0.0), -kInf);  // a log 0
  EXPECT_EQ(log_gamma(2.0, 3.0, 0.0), -kInf);
  EXPECT_TRUE(std::isnan(log_gamma(-1.0, 0.5, 1.0)));
}

// Against GSL's gamma density, which takes the scale 1 / b. 1e-12: the
// density is formed through exp and logged again here.
TEST(LogGamma, MatchesTheGammaDensityWithRate) {
  struct Case {
    double x;
    double a;
    double b;
  };
  const Case cases[] = {{2.0, 0.5, 1.5}, {0.25, 0.5, 4.0}, {3.0, 2.5, 0.5}, {1e-3, 0.5, 1e3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.a << " " << c.b);
    const double expected = std::log(gsl_ran_gamma_pdf(c.x, c.a, 1.0 / c.b));
    EXPECT_NEAR(log_gamma(c.x, c.a, c.b), expected, 1e-12);
  }
}

}  // namespace
