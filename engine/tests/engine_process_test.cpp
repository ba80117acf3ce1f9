// Hop processing: alignment of the three process entries, bypass, the silence rule, mono,
// failed model steps and the mute policies with their hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "kd_detector.h"
#include "kd_engine.h"

using kdtest::Engine;
using kdtest::model;

namespace {

constexpr int kHop = 480;

enum class Entry { kPlanar, kInterleaved, kHops };
enum class Mode { kOn, kOff, kToggling };

// Feeds interleaved input through one entry in uneven blocks (several hops at a time for
// kHops); when toggling, blocks end at hop boundaries, where processing is switched on and off
// every 3 hops. Returns the interleaved output.
std::vector<float> feed(kd_engine* e, int ch, const std::vector<float>& in, Entry entry,
                        Mode mode) {
    const size_t frames = in.size() / ch;
    std::vector<float> out(in.size(), -9.0f);
    const size_t blocks[] = {37, 480, 1000, 1, 443, 959, 2000};
    const size_t hop_blocks[] = {1, 3, 2};
    const bool toggling = mode == Mode::kToggling;
    kd_engine_set_enabled(e, mode == Mode::kOff ? 0 : 1);
    size_t pos = 0, bi = 0;
    while (pos < frames) {
        if (toggling && pos % kHop == 0) kd_engine_set_enabled(e, (pos / kHop / 3) % 2 == 0);
        size_t n;
        if (entry == Entry::kHops) {
            n = toggling ? kHop : std::min(hop_blocks[bi++ % 3] * kHop, frames - pos);
        } else {
            n = std::min(blocks[bi++ % 7], frames - pos);
            if (toggling) n = std::min(n, kHop - pos % kHop);
        }
        const float* src = in.data() + pos * ch;
        float* dst = out.data() + pos * ch;
        if (entry == Entry::kHops) {
            EXPECT_EQ(
                kd_engine_process_hops_interleaved(e, src, dst, static_cast<int32_t>(n / kHop)), 0);
        } else if (entry == Entry::kInterleaved) {
            kd_engine_process_interleaved(e, src, dst, static_cast<int32_t>(n));
        } else {
            std::vector<std::vector<float>> pin(ch, std::vector<float>(n)),
                pout(ch, std::vector<float>(n));
            for (size_t j = 0; j < n; ++j) {
                for (int c = 0; c < ch; ++c)
                    pin[c][j] = src[j * ch + c];
            }
            std::vector<const float*> ip;
            std::vector<float*> op;
            for (int c = 0; c < ch; ++c) {
                ip.push_back(pin[c].data());
                op.push_back(pout[c].data());
            }
            kd_engine_process(e, ip.data(), op.data(), static_cast<int32_t>(n));
            for (size_t j = 0; j < n; ++j) {
                for (int c = 0; c < ch; ++c)
                    dst[j * ch + c] = pout[c][j];
            }
        }
        pos += n;
    }
    return out;
}

TEST(EngineAlignment, DelayModelIsBitExactInEveryEntryAndMode) {
    // The delay model delays by 300 samples and so does the bypass line: output equals the
    // input moved by exactly the reported latency, whatever the entry and the processing state.
    const int ch = 2, hops = 20;
    const std::vector<float> in = kdtest::noise(static_cast<size_t>(kHop) * hops * ch);
    for (Entry entry : {Entry::kPlanar, Entry::kInterleaved, Entry::kHops}) {
        for (Mode mode : {Mode::kOn, Mode::kOff, Mode::kToggling}) {
            SCOPED_TRACE(testing::Message() << "entry " << static_cast<int>(entry) << " mode "
                                            << static_cast<int>(mode));
            Engine e("delay.onnx", ch);
            ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
            const int lag =
                entry == Entry::kHops ? kd_engine_aligned_latency(e) : kd_engine_latency(e);
            EXPECT_EQ(lag, entry == Entry::kHops ? 300 : 780);
            std::vector<float> out = feed(e, ch, in, entry, mode);
            const size_t frames = in.size() / ch;
            for (size_t j = 0; j < frames; ++j) {
                for (int c = 0; c < ch; ++c) {
                    const float want = j < static_cast<size_t>(lag) ? 0.0f : in[(j - lag) * ch + c];
                    ASSERT_EQ(out[j * ch + c], want) << "frame " << j << " channel " << c;
                }
            }
            EXPECT_EQ(kd_engine_run_errors(e), 0u);
        }
    }
}

TEST(EngineAlignment, NoLatencyBypass) {
    // With latency 0 and processing off, whole hops come back unchanged and the sample-wise
    // entry returns them one hop later; processing on halves them.
    const std::vector<float> in = kdtest::noise(kHop * 4 * 2, 0.5f, 3);
    for (Entry entry : {Entry::kInterleaved, Entry::kHops}) {
        for (Mode mode : {Mode::kOn, Mode::kOff}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(entry) << static_cast<int>(mode));
            Engine e("gain_half.onnx", 2);
            std::vector<float> out = feed(e, 2, in, entry, mode);
            const size_t lag = entry == Entry::kHops ? 0 : kHop;
            const float g = mode == Mode::kOn ? 0.5f : 1.0f;
            for (size_t i = 0; i < in.size(); ++i) {
                const float want = i < lag * 2 ? 0.0f : in[i - lag * 2] * g;
                ASSERT_EQ(out[i], want) << i;
            }
        }
    }
}

TEST(EngineAlignment, PartialHopBlocksTheWholeHopEntry) {
    Engine e("identity.onnx", 2);
    std::vector<float> in(kHop * 2, 0.5f), out(in.size(), 9.0f);
    kd_engine_process_interleaved(e, in.data(), out.data(), 100);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(out[i], 0.0f);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), -1);
    kd_engine_process_interleaved(e, in.data(), out.data(), kHop - 100);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 0), 0);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), -1), -1);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
    // Frames of 0 or less do nothing.
    kd_engine_process_interleaved(e, in.data(), out.data(), 0);
    kd_engine_process_interleaved(e, in.data(), out.data(), -5);
    EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
}

// The counter adds its step count (from 1000) to its input; zeros therefore read the count.
TEST(EngineSilence, ModelRestsAfterFiftyQuietHops) {
    Engine e("counter.onnx", 1);
    ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
    EXPECT_EQ(kdtest::run_hops(e, 1, 1, 0.5f)[0], 1000.5f);
    for (int q = 1; q <= 49; ++q) {
        std::vector<float> out = kdtest::run_hops(e, 1, 1, 0.0f);
        ASSERT_EQ(out[0], 1000.0f + q) << "quiet hop " << q << " still runs the model";
    }
    for (int q = 50; q <= 60; ++q) {
        std::vector<float> out = kdtest::run_hops(e, 1, 1, 0.0f);
        ASSERT_EQ(out[0], 0.0f) << "quiet hop " << q;
    }
    // Values up to 1e-5 are quiet; the next loud hop starts from the initial state.
    EXPECT_EQ(kdtest::run_hops(e, 1, 1, 0.00001f)[0], 0.0f);
    EXPECT_EQ(kdtest::run_hops(e, 1, 1, 0.5f)[0], 1000.5f);
    EXPECT_EQ(kdtest::run_hops(e, 1, 1, 0.5f)[0], 1001.5f);
    EXPECT_EQ(kd_engine_run_errors(e), 0u);
}

TEST(EngineSilence, EachChannelRestsOnItsOwn) {
    Engine e("counter.onnx", 2);
    std::vector<float> in(kHop * 2), out(in.size());
    auto hop = [&](float left, float right) {
        for (int j = 0; j < kHop; ++j) {
            in[j * 2] = left;
            in[j * 2 + 1] = right;
        }
        EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
    };
    hop(0.5f, 0.5f);
    for (int i = 0; i < 60; ++i)
        hop(0.5f, 0.0f);
    EXPECT_EQ(out[0], 1060.5f) << "the loud channel keeps counting";
    EXPECT_EQ(out[1], 0.0f) << "the quiet channel rests";
    hop(0.5f, 0.5f);
    EXPECT_EQ(out[0], 1061.5f);
    EXPECT_EQ(out[1], 1000.5f) << "the rested channel starts from the initial state";
}

TEST(EngineMono, AverageRunsOnceAndSwitchesResetState) {
    Engine e("counter.onnx", 2, 1);
    ASSERT_EQ(e.status, KD_ENGINE_READY);
    std::vector<float> in(kHop * 2), out(in.size());
    for (int j = 0; j < kHop; ++j) {
        in[j * 2] = 0.25f;
        in[j * 2 + 1] = 0.75f;
    }
    ASSERT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
    EXPECT_EQ(out[0], 1000.5f);
    EXPECT_EQ(out[1], 1000.5f);
    ASSERT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
    EXPECT_EQ(out[1], 1001.5f) << "one instance, one step per hop";

    // A stereo engine switched to mono and back starts every instance afresh.
    Engine s("counter.onnx", 2);
    for (int h = 0; h < 3; ++h) {
        ASSERT_EQ(kd_engine_process_hops_interleaved(s, in.data(), out.data(), 1), 0);
    }
    EXPECT_EQ(out[0], 1002.25f);
    EXPECT_EQ(out[1], 1002.75f);
    EXPECT_EQ(kd_engine_set_mono(s, 1), 1);
    ASSERT_EQ(kd_engine_process_hops_interleaved(s, in.data(), out.data(), 1), 0);
    EXPECT_EQ(out[0], 1000.5f);
    EXPECT_EQ(out[1], 1000.5f);
    EXPECT_EQ(kd_engine_set_mono(s, 0), 0);
    ASSERT_EQ(kd_engine_process_hops_interleaved(s, in.data(), out.data(), 1), 0);
    EXPECT_EQ(out[0], 1000.25f);
    EXPECT_EQ(out[1], 1000.75f);
}

// sqrt(x) + step count: a negative hop makes the model output NaN, a failed step.
TEST(EngineFailedStep, SilencesAndSetsBackOnlyTheFailingChannel) {
    Engine e("nan_counter.onnx", 2);
    ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
    std::vector<float> in(kHop * 2), out(in.size());
    auto hop = [&](float left, float right) {
        for (int j = 0; j < kHop; ++j) {
            in[j * 2] = left;
            in[j * 2 + 1] = right;
        }
        EXPECT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
    };
    hop(0.25f, 0.25f);
    hop(0.25f, 0.25f);
    EXPECT_EQ(out[0], 1.5f);
    hop(-0.25f, 0.25f);
    EXPECT_EQ(kd_engine_run_errors(e), 1u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 2.5f);
    hop(0.25f, 0.25f);
    EXPECT_EQ(out[0], 0.5f) << "the failing instance is back at its initial state";
    EXPECT_EQ(out[1], 3.5f) << "the other instance is untouched";
}

// A failed step in mono sets back only the model's state: a mute in force stays and the
// detector keeps its history (resetting the whole engine let singing through after each failure).
TEST(EngineFailedStep, MonoFailureKeepsTheMuteAndTheDetector) {
    Engine e("nan_counter.onnx", 2, 1, "det_always.onnx");
    ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
    kd_engine_set_policy(e, KD_POLICY_MUTE_FEMALE_SINGING | KD_POLICY_FAIL_CLOSED);
    kdtest::run_hops(e, 2, 10, 0.25f);
    ASSERT_EQ(kd_engine_detector_status(e, nullptr), 1) << "the detector armed the mute";
    float before[4];
    kd_engine_detector_status(e, before);

    std::vector<float> out = kdtest::run_hops(e, 2, 1, -0.25f);
    EXPECT_EQ(kd_engine_run_errors(e), 1u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(kd_engine_detector_status(e, nullptr), 1) << "the mute is still in force";
    float after[4];
    kd_engine_detector_status(e, after);
    EXPECT_EQ(after[0], before[0]) << "the detector's probabilities were not cleared";
    EXPECT_EQ(after[2], before[2]);

    // The model is back at its initial state: with the mute lifted, the 20th hop reads
    // sqrt(0.25) + 19 (it would read 30.5 had the state carried on).
    kd_engine_set_policy(e, 0);
    out = kdtest::run_hops(e, 2, 20, 0.25f);
    EXPECT_NEAR(out.back(), 19.5f, 1e-3f);
}

struct PolicyCase {
    const char* detector;  // null: none asked for
    uint32_t policy;
    bool mutes;
};

TEST(EnginePolicy, DecisionTable) {
    const PolicyCase cases[] = {
        {"det_voice_09_sing_05.onnx", 1, false},  // 0.9 x 0.5 = 0.45 < 0.5
        {"det_voice_09_sing_05.onnx", 3, true},   // voice alone: 0.9
        {"det_voice_09_sing_05.onnx", 2, true},
        {"det_voice_1_sing_05.onnx", 1, true},  // exactly at the threshold
        {"det_always.onnx", 4, false},          // fail closed alone never mutes
        {"det_always.onnx", 0, false},
        {"det_always.onnx", 1, true},
        {"det_never.onnx", 7, false},
        {"det_follow.onnx", 1, true},        // a loud level reads 1
        {"det_two_outputs.onnx", 1, false},  // output 2 reads 0
        {"det_two_outputs.onnx", 2, true},
        {"det_nan.onnx", 1, false},  // failed evaluations, open
        {"det_nan.onnx", 5, true},   // failed evaluations, closed
        {nullptr, 5, true},          // no detector, closed
        {nullptr, 1, false},
        {"det_bad_version2.onnx", 5, true},  // a detector that never loaded
        {"det_bad_version2.onnx", 3, false},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.detector ? c.detector : "none") << " policy " << c.policy);
        Engine e("identity.onnx", 2, 0, c.detector ? c.detector : "");
        ASSERT_EQ(e.status, KD_ENGINE_READY);
        kd_engine_set_policy(e, c.policy);
        std::vector<float> out = kdtest::run_hops(e, 2, 20, 0.5f);
        const int32_t status = kd_engine_detector_status(e, nullptr);
        if (c.mutes) {
            EXPECT_EQ(status, 1);
            EXPECT_LT(std::fabs(out.back()), 1e-4f) << "the output faded out";
        } else {
            EXPECT_LE(status, 0);
            EXPECT_EQ(out.back(), 0.5f);
        }
    }
}

TEST(EnginePolicy, NoDetectorFailClosedMutesFromTheFirstHop) {
    Engine e("identity.onnx", 2);
    kd_engine_set_policy(e, 5);
    std::vector<float> out = kdtest::run_hops(e, 2, 1, 0.5f);
    EXPECT_EQ(kd_engine_detector_status(e, nullptr), 1);
    EXPECT_LT(out.back(), 0.5f * 0.2f) << "fading within the first hop";
    out = kdtest::run_hops(e, 2, 4, 0.5f);  // 10 time constants in all
    EXPECT_LT(out.back(), 1e-4f);
    kd_engine_set_policy(e, 4);
    EXPECT_EQ(kd_engine_detector_status(e, nullptr), -1) << "clearing bits 1 and 2 unmutes at once";
}

TEST(EnginePolicy, ProcessingOffIgnoresTheMute) {
    Engine e("identity.onnx", 2, 0, "det_always.onnx");
    kd_engine_set_policy(e, 1);
    kd_engine_set_enabled(e, 0);
    std::vector<float> out = kdtest::run_hops(e, 2, 20, 0.5f);
    EXPECT_EQ(kd_engine_detector_status(e, nullptr), 1) << "the decision is still taken";
    for (float v : out)
        ASSERT_EQ(v, 0.5f);
}

// Muted is set from an arming hop's policy step until the step of the 199th hop after the last
// arming (2 s of 480-sample hops at 48 kHz). The arming hops come from a detector of the same
// model fed the same sound beside the engine.
TEST(EnginePolicy, HoldCountsFromTheLastDecision) {
    const char* env_key = "hold";
    const OrtApi* api = OrtGetApiBase()->GetApi(19);
    OrtEnv* env = nullptr;
    ASSERT_EQ(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, env_key, &env), nullptr);
    const std::string dpath = model("det_always.onnx");
    kd_detector* oracle = kd_detector_create(api, env, dpath.c_str(), 48000, nullptr, 0);
    ASSERT_NE(oracle, nullptr);

    Engine e("identity.onnx", 1, 0, "det_always.onnx");
    kd_engine_set_policy(e, 1);
    // Two loud bursts 100 hops apart, silence elsewhere.
    const int hops = 600;
    std::vector<int> arms;
    std::vector<int> muted(hops);
    for (int h = 0; h < hops; ++h) {
        const float v = (h == 0 || h == 100) ? 0.5f : 0.0f;
        std::vector<float> out = kdtest::run_hops(e, 1, 1, v);
        // The detector hears the processed sound, which for identity is the input.
        std::vector<float> mix(kHop, v);
        const int32_t r = kd_detector_push(oracle, mix.data(), kHop);
        const float* p = kd_detector_probs(oracle);
        if (r > 0 && p[0] * p[2] >= 0.5f) arms.push_back(h);
        muted[h] = kd_engine_detector_status(e, nullptr);
    }
    ASSERT_GE(arms.size(), 2u);
    ASSERT_GE(arms.back(), 100) << "the second burst re-armed";
    int last = -1000;
    size_t next = 0;
    for (int h = 0; h < hops; ++h) {
        while (next < arms.size() && arms[next] <= h)
            last = arms[next++];
        const int want = (h - last) <= 198 ? 1 : 0;
        ASSERT_EQ(muted[h], want) << "hop " << h << ", last arming hop " << last;
    }
    EXPECT_EQ(muted[arms.back() + 198], 1);
    EXPECT_EQ(muted[arms.back() + 199], 0);
    kd_detector_destroy(oracle);
    api->ReleaseEnv(env);
}

TEST(EngineReset, ClearsStreamStateButKeepsSettings) {
    Engine e("delay.onnx", 2, 0, "det_always.onnx");
    kd_engine_set_policy(e, 1);
    kd_engine_set_gate(e, 0.5f);
    kdtest::run_hops(e, 2, 10, 0.5f);
    ASSERT_EQ(kd_engine_detector_status(e, nullptr), 1);
    kd_engine_reset(e);
    float p[4];
    EXPECT_EQ(kd_engine_detector_status(e, p), 0) << "reset clears the mute";
    EXPECT_EQ(p[0], 0.0f) << "and the detector";
    kd_engine_set_policy(e, 0);
    // The delay line is empty again, and the gate is kept: the first 300 samples are zeros.
    std::vector<float> out = kdtest::run_hops(e, 2, 1, 0.5f);
    EXPECT_EQ(out[299 * 2], 0.0f);
    EXPECT_GT(out[300 * 2], 0.0f);
    out = kdtest::run_hops(e, 2, 100, 0.5f);
    EXPECT_NEAR(out.back(), 0.25f, 1e-4f);
}

}  // namespace
