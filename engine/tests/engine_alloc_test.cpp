// The engine's own hop code allocates nothing: counted through the global allocation functions
// over stretches where the model does not run (rested after silence, or a failed engine), so
// that the runtime's own allocations stay out of the count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine_test_util.h"
#include "kd_engine.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

long allocations_while(kd_engine* e, int hops) {
    const int ch = 2, hop = kd_engine_hop(e);
    std::vector<float> in(static_cast<size_t>(hop) * ch * hops, 0.0f), out(in.size());
    std::vector<float> l(static_cast<size_t>(hop) * hops), r(l.size()), lo(l.size()), ro(l.size());
    const float* pin[2] = {l.data(), r.data()};
    float* pout[2] = {lo.data(), ro.data()};
    const long before = g_allocations.load();
    kd_engine_process_interleaved(e, in.data(), out.data(), hop * hops);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), hops), 0);
    kd_engine_process(e, pin, pout, hop * hops);
    kd_engine_set_policy(e, 5);
    kd_engine_set_enabled(e, 0);
    kd_engine_process_interleaved(e, in.data(), out.data(), hop * hops);
    kd_engine_set_enabled(e, 1);
    return g_allocations.load() - before;
}

TEST(EngineAllocations, NoneWhileTheModelRests) {
    // Silent hops still go through the buffers, the delay lines, the gain, the detector's front
    // end with its FFT and its silent evaluations, and the policy step.
    kdtest::Engine e("identity.onnx", 2, 0, "det_always.onnx");
    ASSERT_EQ(e.status, KD_ENGINE_READY);
    kd_engine_set_policy(e, 1);
    kdtest::run_hops(e, 2, 60, 0.0f);  // past the 50 quiet hops: the model rests
    EXPECT_EQ(allocations_while(e, 20), 0);
}

TEST(EngineAllocations, NoneInAFailedEngine) {
    kdtest::Engine e(nullptr);
    ASSERT_EQ(e.status, KD_ENGINE_FAILED);
    EXPECT_EQ(allocations_while(e, 20), 0);
}

}  // namespace
