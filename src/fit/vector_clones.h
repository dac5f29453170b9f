#pragma once

// Element loops whose iterations are independent are compiled for AVX-512,
// AVX2 and the baseline x86-64, and the best the CPU has is chosen when the
// program loads, so a portable build still uses the widest vectors. Each
// vector lane does the operations a scalar loop would (add, multiply,
// divide and square root are correctly rounded) and contraction into fused
// multiply-adds stays off, so every clone gives the same bits.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SPARSEFACTOR_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SPARSEFACTOR_VECTOR_CLONES
#endif
