// Internal to the layout module, its tests and benchmarks.
#ifndef KB_LAYOUT_INTERNAL_H
#define KB_LAYOUT_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

// Limits the vector path of the mosaic drawing: 0 scalar only, 1 at most SSE2, 2 at most AVX2,
// -1 the best the CPU has (the default). Answers the best level the CPU has.
int kb_mosaic_isa(int level);

#ifdef __cplusplus
}
#endif

#endif
