// Voice detector: creation checks and texts, the spectral front end against a naive
// double-precision DFT, evaluation cadence and silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "kd_detector.h"

using kdtest::model;

namespace {

// Gives each test its own runtime environment. Detectors are created in that environment, so a
// test destroys them before TearDown releases it.
class Detector : public testing::Test {
  protected:
    void SetUp() override {
        api_ = OrtGetApiBase()->GetApi(19);
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "detector-test", &env_), nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when env_ may still be null.
        if (env_) api_->ReleaseEnv(env_);
    }
    kd_detector* create(const std::string& name, std::string* err = nullptr) {
        char buf[512];
        // Filling the buffer with x beforehand makes an error text that was never written, or
        // lacks its terminator, show up as a mismatch instead of passing as an empty string.
        std::memset(buf, 'x', sizeof buf - 1);
        buf[sizeof buf - 1] = '\0';
        const std::string path = model(name);
        kd_detector* d = kd_detector_create(api_, env_, path.c_str(), 48000, buf, sizeof buf);
        if (err) *err = d ? std::string() : std::string(buf);
        return d;
    }
    const OrtApi* api_ = nullptr;
    OrtEnv* env_ = nullptr;
};

// Each refused model must give a null handle and its own text. The full texts are compared
// exactly, so rewording a message in the detector means changing this table as well.
TEST_F(Detector, CreationErrorTable) {
    struct Case {
        const char* model;
        const char* text;
        bool prefix_only;
    };
    // Some rows pin down which check answers. 16777216 is a power of two, so the 2^k rule alone
    // would accept it and the range has to refuse it. NaN compares false with both bounds, so a
    // test for "below or above" would let it through. The 513 bins in the shape texts are n_fft /
    // 2 + 1 for an n_fft of 1024.
    const Case cases[] = {
        {"missing.onnx", "detector: cannot load: ", true},
        {"not_a_model.onnx", "detector: cannot load: ", true},
        {"det_bad_version2.onnx", "detector: not an kd.detector=1 model", false},
        {"det_bad_no_preemph.onnx", "detector: not an kd.detector=1 model", false},
        {"identity.onnx", "detector: not an kd.detector=1 model", false},
        {"det_bad_rate16k.onnx",
         "detector: sample rate mismatch: model wants 16000 Hz, engine runs at 48000 Hz", false},
        {"det_bad_nfft1000.onnx", "detector: n_fft must be 2^k or 3*2^k", false},
        {"det_bad_nfft3.onnx", "detector: n_fft must be 2^k or 3*2^k", false},
        {"det_bad_win_over_nfft.onnx", "detector: bad front-end metadata", false},
        {"det_bad_hop0.onnx", "detector: bad front-end metadata", false},
        {"det_bad_eval0.onnx", "detector: bad front-end metadata", false},
        {"det_bad_output_1d.onnx", "detector: output must be [1, n]", false},
        {"det_bad_output_5000.onnx", "detector: bad output size", false},
        {"det_bad_power_mismatch.onnx",
         "detector: input must be [1, bins, frames]: the model has float [1, 513, 16], the "
         "metadata gives [1, 513, 8]",
         false},
        {"det_bad_power_batch2.onnx",
         "detector: input must be [1, bins, frames]: the model has float [2, 513, 8], the "
         "metadata gives [1, 513, 8]",
         false},
        {"det_bad_nfft_huge.onnx",
         "detector: bad front-end metadata: kd.det_n_fft=16777216 (1..65536)", false},
        {"det_bad_frames_huge.onnx",
         "detector: bad front-end metadata: kd.det_frames=16777216 (1..4096)", false},
        {"det_bad_release_nan.onnx",
         "detector: bad front-end metadata: kd.det_release_s=nan (0..3600)", false},
        {"det_bad_threshold_over.onnx",
         "detector: bad front-end metadata: kd.det_threshold=1.5 (0..1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::string err;
        kd_detector* d = create(c.model, &err);
        EXPECT_EQ(d, nullptr);
        // Expected to be a null call; it frees the detector if a bad model was accepted after all.
        kd_detector_destroy(d);
        if (c.prefix_only) {
            // A match at position 0 means that err starts with the text. The rest is not fixed
            // here, only required to be there, hence the length check that follows.
            EXPECT_EQ(err.rfind(c.text, 0), 0u) << err;
            EXPECT_GT(err.size(), std::strlen(c.text));
        } else {
            EXPECT_EQ(err, c.text);
        }
    }
    char buf[64];
    EXPECT_EQ(kd_detector_create(nullptr, env_, "x.onnx", 48000, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "detector: no model");
    EXPECT_EQ(kd_detector_create(api_, nullptr, "x.onnx", 48000, buf, sizeof buf), nullptr);
    // A null buffer of size 0 is allowed: the caller gets the null handle and no text.
    EXPECT_EQ(kd_detector_create(api_, env_, nullptr, 48000, nullptr, 0), nullptr);
    // C3 announces a two-byte sequence but 28 is no continuation byte, so valid_utf8 fails and the
    // status text made by create_session must come through.
    const std::string bad_utf8 = model("\xc3\x28.onnx");
    EXPECT_EQ(kd_detector_create(api_, env_, bad_utf8.c_str(), 48000, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "detector: cannot load: model path is not valid UTF-8");
}

// Checks the values a detector reports right after creation, before any sample is pushed.
TEST_F(Detector, AcceptedModelsAndDefaults) {
    struct Case {
        const char* model;
        int nout, hop, eval_every;
        float threshold, release;
    };
    const Case cases[] = {
        {"det_defaults.onnx", 4, 480, 25, 0.5f, 2.0f},   {"det_always.onnx", 4, 480, 4, 0.5f, 2.0f},
        {"det_nfft1536.onnx", 4, 480, 4, 0.5f, 2.0f},    {"det_nfft2.onnx", 4, 1, 4, 0.5f, 2.0f},
        {"det_two_outputs.onnx", 2, 480, 4, 0.5f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::string err;
        kd_detector* d = create(c.model, &err);
        ASSERT_NE(d, nullptr) << err;
        EXPECT_EQ(kd_detector_nout(d), c.nout);
        EXPECT_EQ(kd_detector_hop(d), c.hop);
        EXPECT_EQ(kd_detector_eval_every(d), c.eval_every);
        // Exact comparison is fine, as 0.5 and 2.0 have exact float forms.
        EXPECT_EQ(kd_detector_threshold(d), c.threshold);
        EXPECT_EQ(kd_detector_release_s(d), c.release);
        // Four values are read even for the model with two outputs, so the array must not shrink
        // to nout.
        const float* p = kd_detector_probs(d);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p[i], 0.0f) << "at least 4 probabilities, zeroed";
        kd_detector_destroy(d);
    }
}

// A null handle must be accepted by these calls, and those with a result answer 0.
TEST_F(Detector, NullHandles) {
    kd_detector_destroy(nullptr);
    kd_detector_reset(nullptr);
    float x[4] = {};
    EXPECT_EQ(kd_detector_push(nullptr, x, 4), 0);
    EXPECT_EQ(kd_detector_nout(nullptr), 0);
    EXPECT_EQ(kd_detector_power_window(nullptr, x, 4), 0);
}

// Expected power window: the last `frames` frames, oldest first, zero rows for frames not yet
// seen, each the squared magnitude of a double-precision DFT of the pre-emphasised, windowed
// samples.
std::vector<double> naive_window(const std::vector<float>& x, size_t count, int n_fft, int win,
                                 int hop, int frames, double preemph) {
    const int bins = n_fft / 2 + 1;
    std::vector<double> y(count);
    double prev = 0.0;
    for (size_t i = 0; i < count; ++i) {
        // The filter uses the previous raw sample, not the filtered one, and starts from 0: inputs
        // 1, 1 with 0.97 give 1 and 0.03. It runs over the whole stream once, so overlapping
        // frames share the same filtered samples.
        y[i] = static_cast<double>(x[i]) - preemph * prev;
        prev = x[i];
    }
    std::vector<double> w(n_fft, 0.0);
    // Centres the window in the frame: 400 in 512 starts at 56. An odd remainder rounds down, so 5
    // in 6 starts at 0 and the spare zero is at the end.
    const int off = (n_fft - win) / 2;
    for (int j = 0; j < win; ++j) {
        // Symmetric Hann window. A length of 1 would divide by zero, so its single weight is set
        // to 1. A length of 2 consists of its two zero end points only, which makes every power
        // zero.
        w[off + j] = win == 1 ? 1.0 : 0.5 - 0.5 * std::cos(2.0 * M_PI * j / (win - 1));
    }
    // The count is unsigned, so short input must be caught before the subtraction. With n_fft 512
    // and hop 160, 832 samples give 1 + 320 / 160 = 3 frames.
    const long seen = count < static_cast<size_t>(n_fft)
                          ? 0
                          : 1 + static_cast<long>((count - n_fft) / static_cast<size_t>(hop));
    std::vector<double> cs(n_fft), sn(n_fft);
    for (int m = 0; m < n_fft; ++m) {
        cs[m] = std::cos(-2.0 * M_PI * m / n_fft);
        sn[m] = std::sin(-2.0 * M_PI * m / n_fft);
    }
    std::vector<double> out(static_cast<size_t>(bins) * frames, 0.0);
    for (int f = 0; f < frames; ++f) {
        // With 3 frames seen and 5 wanted, k runs from -2 to 2: the first two columns stay zero
        // and the newest frame comes last.
        const long k = seen - frames + f;  // frame index, oldest first
        if (k < 0) continue;
        const size_t start = static_cast<size_t>(k) * hop;
        for (int b = 0; b < bins; ++b) {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < n_fft; ++t) {
                const double v = y[start + t] * w[t];
                // The twiddle factors repeat every n_fft steps, so the product is reduced to an
                // index into the tables.
                const int m = static_cast<int>((static_cast<long>(b) * t) % n_fft);
                re += v * cs[m];
                im += v * sn[m];
            }
            // One row per bin with its frames side by side, the [bins, frames] order of the model
            // input.
            out[static_cast<size_t>(b) * frames + f] = re * re + im * im;
        }
    }
    return out;
}

TEST_F(Detector, FrontEndMatchesANaiveDft) {
    struct Case {
        int n_fft, win, hop;
    };
    // Powers of two and three times powers of two, windows shorter than the frame, a window of
    // one sample, the smallest sizes of both kinds.
    const Case cases[] = {{512, 400, 160}, {1024, 800, 480}, {768, 600, 240}, {1536, 1200, 480},
                          {6, 5, 2},       {2, 2, 1},        {16, 1, 4}};
    const int frames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_fft << "/" << c.win << "/" << c.hop);
        const std::string name = "det_fe_" + std::to_string(c.n_fft) + "_" + std::to_string(c.win) +
                                 "_" + std::to_string(c.hop) + ".onnx";
        std::string err;
        kd_detector* d = create(name, &err);
        ASSERT_NE(d, nullptr) << err;
        const int bins = c.n_fft / 2 + 1;
        // Two sines and some noise, pushed in uneven pieces.
        const size_t total = static_cast<size_t>(c.n_fft) + static_cast<size_t>(c.hop) * 11 + 7;
        std::vector<float> x(total);
        // A fixed seed repeats the same noise on each run.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-0.05f, 0.05f);
        for (size_t i = 0; i < total; ++i) {
            x[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440.0 * i / 48000) +
                                      0.2 * std::sin(2 * M_PI * 5300.0 * i / 48000)) +
                   u(rng);
        }
        std::vector<float> got(static_cast<size_t>(bins) * frames);
        // A buffer one value too short must be refused with 0.
        EXPECT_EQ(kd_detector_power_window(d, got.data(), got.size() - 1), 0);
        for (int round = 0; round < 2; ++round) {  // the second round checks reset
            SCOPED_TRACE(round);
            // Both rounds push the same samples, so a previous sample, ring position or old frame
            // that survives the reset would show as a difference in the second.
            kd_detector_reset(d);
            // Checkpoints: before the first frame, with the ring partly filled, and wrapped.
            const size_t checkpoints[] = {static_cast<size_t>(c.n_fft) - 1,
                                          static_cast<size_t>(c.n_fft + c.hop * 2), total};
            size_t pos = 0, piece = 1;
            for (size_t cp : checkpoints) {
                while (pos < cp) {
                    const size_t n = std::min(piece, cp - pos);
                    kd_detector_push(d, x.data() + pos, static_cast<int32_t>(n));
                    pos += n;
                    // Piece lengths run 1, 4, 13, 40, 121, 364, 96 and so on, never above 997, so
                    // pushes end at varying places within a hop. The min above stops a piece at
                    // the checkpoint.
                    piece = piece * 3 % 997 + 1;
                }
                // Succeeds before the first frame too, with an all-zero window. Pushing goes on
                // afterwards, so reading must leave the detector's state alone.
                ASSERT_EQ(kd_detector_power_window(d, got.data(), got.size()), 1);
                const std::vector<double> want =
                    naive_window(x, pos, c.n_fft, c.win, c.hop, frames, 0.97);
                double peak = 0.0;
                for (double v : want)
                    peak = std::max(peak, v);
                for (size_t i = 0; i < want.size(); ++i) {
                    // An expected window that is all zero, before the first frame or with the
                    // two-sample window, must be matched exactly. Otherwise the tolerance follows
                    // the largest power in the window, because float rounding from strong bins
                    // would swamp a relative check on weak ones.
                    if (want[i] == 0.0 && peak == 0.0) {
                        ASSERT_EQ(got[i], 0.0f) << i;
                    } else {
                        ASSERT_NEAR(got[i], want[i], 1e-4 * peak + 1e-9)
                            << "after " << pos << " samples, bin " << i / frames << " frame "
                            << i % frames;
                    }
                }
            }
        }
        kd_detector_destroy(d);
    }
}

TEST_F(Detector, PushResultsAndSilence) {
    // det_nan outputs NaN whenever it runs, so a result of 1 with zero probabilities shows that
    // a silent window skipped the model.
    kd_detector* d = create("det_nan.onnx");
    ASSERT_NE(d, nullptr);
    std::vector<float> zeros(1023, 0.0f), loud(480 * 4, 0.5f);
    EXPECT_EQ(kd_detector_push(d, zeros.data(), 1023), 0) << "no frame before 1024 samples";
    EXPECT_EQ(kd_detector_push(d, zeros.data(), 0), 0);
    std::vector<float> more(1 + 480 * 3, 0.0f);  // frames 1..4: the first evaluation
    // 1023 + 1441 = 2464 = 1024 + 3 * 480 samples, which completes the fourth frame and so the
    // first evaluation.
    EXPECT_EQ(kd_detector_push(d, more.data(), static_cast<int32_t>(more.size())), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kd_detector_probs(d)[i], 0.0f);
    // Four more hops complete frame 8 and a second evaluation. The window is no longer silent, so
    // the model runs, and its NaN must turn into -1.
    EXPECT_EQ(kd_detector_push(d, loud.data(), static_cast<int32_t>(loud.size())), -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kd_detector_probs(d)[i], 0.0f) << "kept on failure";
    kd_detector_destroy(d);

    kd_detector* a = create("det_always.onnx");
    ASSERT_NE(a, nullptr);
    // Exactly four frames long, so the evaluation must fall due on the very last sample: one
    // sample less gives 0, and that sample alone then gives 1.
    std::vector<float> tone(1024 + 480 * 3);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * std::sin(0.05f * i);
    EXPECT_EQ(kd_detector_push(a, tone.data(), static_cast<int32_t>(tone.size() - 1)), 0);
    EXPECT_EQ(kd_detector_push(a, tone.data() + tone.size() - 1, 1), 1);
    const float* p = kd_detector_probs(a);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 1.0f);
    // Reset must clear the published probabilities as well as the audio state.
    kd_detector_reset(a);
    EXPECT_EQ(kd_detector_probs(a)[0], 0.0f);
    kd_detector_destroy(a);
}

TEST_F(Detector, FollowModelTracksTheLevel) {
    // Other programs' tests rely on this fixture: a sine of amplitude A reads about (A / 0.1)^2.
    struct Case {
        float amplitude, p;
    };
    // (0.02 / 0.1)^2 = 0.04 and (0.05 / 0.1)^2 = 0.25; for 0.3 the square would be 9, and the
    // expected reading stops at 1.
    for (const Case& c : {Case{0.02f, 0.04f}, Case{0.05f, 0.25f}, Case{0.3f, 1.0f}}) {
        SCOPED_TRACE(c.amplitude);
        std::string err;
        kd_detector* d = create("det_follow.onnx", &err);
        ASSERT_NE(d, nullptr) << err;
        std::vector<float> x(1024 + 480 * 11);  // frames 1..12: the window holds 8 full frames
        for (size_t i = 0; i < x.size(); ++i) {
            // 1000 Hz at 48000 Hz has a period of 48 samples, so a hop of 480 is ten whole periods
            // and each frame starts at the same phase. The level then does not waver from frame to
            // frame.
            x[i] = c.amplitude * std::sin(2.0f * static_cast<float>(M_PI) * 1000.0f * i / 48000);
        }
        EXPECT_EQ(kd_detector_push(d, x.data(), static_cast<int32_t>(x.size())), 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(kd_detector_probs(d)[i], c.p, 0.01f);
        kd_detector_destroy(d);
    }
}

}  // namespace
