// The x86-64 vector intrinsics, for the files of the AVX2 and AVX-512
// kernels.
#pragma once

#include <immintrin.h>

// GCC 12's AVX-512 headers start some results from a self-initialised
// "undefined" vector, which its uninitialised-use warnings report at every
// inlined use of the intrinsic, in the files that include this one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
