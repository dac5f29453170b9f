#pragma once

// The sums over samples of the update steps, for a fit whose samples are
// split over processes. Each process holds a contiguous block of the samples
// (columns of Y and EX, rows of EX_T); everything of size P x K or
// smaller is held whole, and computed identically, by every process. The
// steps form their cross-sample sums from their own samples and call
// sum_over_samples at the point where that partial sum is complete: EX EX^T
// in the factor posterior, Y EX_T in the loading update, and the per-variable
// sums of the residual update. Afterwards every process holds the sum over
// all samples.
//
// In the single-process build the functions do nothing, so the steps compute
// exactly what they would without them. In the build with MPI
// (SPARSEFACTOR_MPI) the partial sums are added on process 0 (MPI_Reduce) and
// the result sent back to every process (MPI_Bcast), rather than by
// MPI_Allreduce: the standard does not promise that an all-reduce delivers
// the same bits to every process, and processes whose sums differ in the last
// bit could come to disagree on a pruned factor or an exact zero loading,
// which would end in a hang. With one process both are copies of the input,
// so a one-process run gives the bits of the single-process build.

#include <Eigen/Dense>
#include <cstdint>

// Replaces `m` on every process by the sum of the `m` of all processes (all
// of the same shape).
void sum_over_samples(Eigen::MatrixXd& m);

// The largest of the `value` of all processes, on every process.
double largest_over_samples(double value);

// True when other processes hold some of the samples, so that a partial
// sum is complete only after sum_over_samples. With every sample on this
// process a step may form such a sum block by block and use each block at
// once.
bool samples_are_split();

// Bytes of partial sums this process has contributed to sum_over_samples
// since the start of the run (0 in the single-process build), for measuring
// a fit's traffic. The reduction and the broadcast each move about this much
// per process over a tree; what the library actually sends may differ.
std::uint64_t sample_sum_bytes_sent();
