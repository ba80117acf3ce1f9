/*
 * Works out, without touching a device, when a captured peak is a leak, how per-app buffers are
 * mixed and cut, and what one output step pads, drops and writes. Mixing and trimming both take
 * from the front of the same pending buffers, whose sizes count samples, while the results count
 * frames of two samples. The figure from StandingExcess goes into plan_output as its excess.
 * LeakGuard and StandingExcess keep state between calls, so their times must come from one
 * millisecond clock.
 */
#include "audio_rules.h"

#include <algorithm>

namespace sorvil::filter {

// At a floor of 1e-4, three sessions give 7.5e-4. A count of zero is taken as one, which keeps the
// limit above zero.
float leak_limit(float floor, int sessions) {
    // In double, so that the limit for one session is the float nearest 2.5e-4 itself.
    return static_cast<float>(2.5e-4 * std::max(1, sessions) * (double(floor) / double(kFloor)));
}

bool LeakGuard::check(float peak, float limit, double now, bool* counted) {
    if (counted) *counted = false;
    if (!(peak > limit)) return false;
    // Must be read before the hold is extended, or no leak would count. Leaks at 1000 and 1200 ms
    // count once and hold until 1500.
    if (counted) *counted = !(now < hold_until_);
    hold_until_ = now + kHoldMs;
    return true;
}

namespace {
std::vector<AppBuffer*> pointers(std::vector<AppBuffer>& apps) {
    std::vector<AppBuffer*> p;
    for (auto& a : apps)
        p.push_back(&a);
    return p;
}
}  // namespace

size_t mix_apps(std::vector<AppBuffer>& apps, std::vector<float>& out, double now) {
    return mix_apps(pointers(apps), out, now);
}

uint32_t trim_apps(std::vector<AppBuffer>& apps) {
    return trim_apps(pointers(apps));
}

size_t mix_apps(const std::vector<AppBuffer*>& apps, std::vector<float>& out, double now) {
    size_t m = SIZE_MAX;
    bool any = false;
    for (const AppBuffer* p : apps) {
        const AppBuffer& a = *p;
        // A live app with nothing pending makes m zero, so the mix waits for its next packet;
        // after 80 ms of quiet it no longer holds the others back.
        if (a.pending.empty() && !(now - a.last_packet < 80.0)) continue;
        any = true;
        m = std::min(m, a.pending.size() / kChannels);
    }
    if (!any || m == 0) return 0;
    size_t base = out.size();
    out.resize(base + m * kChannels, 0.0f);
    float* dst = out.data() + base;
    for (AppBuffer* p : apps) {
        AppBuffer& a = *p;
        size_t n = std::min(a.pending.size(), m * kChannels);
        if (n == 0) continue;
        const float* src = a.pending.data();
        for (size_t i = 0; i < n; ++i)
            dst[i] += src[i];
        a.pending.erase(a.pending.begin(), a.pending.begin() + static_cast<ptrdiff_t>(n));
    }
    return m;
}

uint32_t trim_apps(const std::vector<AppBuffer*>& apps) {
    uint32_t dropped = 0;
    for (AppBuffer* p : apps) {
        AppBuffer& a = *p;
        if (a.pending.size() <= 9601) continue;
        size_t cut = a.pending.size() - 1920;
        a.pending.erase(a.pending.begin(), a.pending.begin() + static_cast<ptrdiff_t>(cut));
        dropped += static_cast<uint32_t>(cut / kChannels);
    }
    return dropped;
}

uint32_t StandingExcess::excess(double now, uint32_t padding, uint32_t cushion) {
    if (window_start_ < 0) window_start_ = now;
    window_low_ = std::min(window_low_, padding);
    if (now - window_start_ < kWindowMs) return 0;
    const uint32_t low = window_low_;
    restart();
    // With a cushion of 960, a low of 1500 drops 540 frames, while 1440 or less drops none.
    return low > cushion + kSlack ? low - cushion : 0;
}

OutputStep plan_output(size_t queued_frames, uint32_t padding, uint32_t buffer_frames,
                       uint32_t excess) {
    OutputStep s;
    size_t q = queued_frames;
    uint32_t p = padding;
    if (p == 0 && q > 0) {
        s.underrun = true;
        if (buffer_frames > 960) {
            s.silence = 960;
            p = 960;
        }
    }
    // Above 80 ms in all, the queue is cut towards a total of 20 ms: 3500 queued and 500 in the
    // device drop 3040, leaving 460 + 500 = 960.
    if (q + p > 3840) {
        size_t d = std::min(q + p - 960, q);
        s.drop = static_cast<uint32_t>(d);
        q -= d;
    } else if (!s.underrun && excess > 0) {
        s.drop = static_cast<uint32_t>(std::min<size_t>(excess, q));
        q -= s.drop;
    }
    uint32_t room = buffer_frames > p ? buffer_frames - p : 0;
    s.write = static_cast<uint32_t>(std::min<size_t>(q, room));
    s.padding = p;
    return s;
}

}  // namespace sorvil::filter
