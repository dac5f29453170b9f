#pragma once

// The leading principal axes of the genes: the top eigenvectors of Y Y^T
// (P x P, summed over every sample of the fit) and their eigenvalues, the
// squared singular values of Y. They give the fit a start in the space the
// data's modules span (rotated_start.h).
//
// Y Y^T is never formed: its range is found by a randomized subspace
// iteration (Gaussian test vectors, twelve power steps, each product Y (Y^T Q)
// re-orthonormalised), and the eigenvectors are those of the small matrix
// Q^T Y Y^T Q, which has the eigenvalues of Y Y^T on that subspace. The
// search keeps 20 vectors beyond those asked for, so the leading ones come
// out to working precision even when the spectrum falls slowly; with no
// more genes than that, Q is the identity and the decomposition is exact.
// Every product is cut into the fixed blocks of blocked_product.h and
// summed over the processes' samples (sample_sums.h), so the result has the
// same bits on any thread count and any number of processes holding the
// same samples.

#include <gsl/gsl_rng.h>

#include <Eigen/Dense>

// Test vectors searched beyond the components asked for, and the power
// steps of the search.
constexpr int kSubspaceOversampling = 20;
constexpr int kSubspacePowerSteps = 12;

struct PrincipalComponents {
  Eigen::MatrixXd axes;         // P x count, orthonormal columns, leading first
  Eigen::VectorXd eigenvalues;  // count, descending, of Y Y^T over all samples
};

// The `count` leading components of the P x N matrix Y (this process's
// samples), count <= P, over the samples of weight 1 in `weight` (N entries
// of 1.0 and 0.0), or every sample when it is empty. The test vectors are
// drawn from `rng`, row by row of the P x (count + oversampling) matrix,
// unless Q is the identity.
PrincipalComponents principal_components(const Eigen::Ref<const Eigen::MatrixXd>& Y,
                                         const Eigen::VectorXd& weight,
                                         int count,
                                         gsl_rng* rng);
