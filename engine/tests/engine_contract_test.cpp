// Engine creation: the model contract, error texts, the initial state file, getters, setters
// and null handles, against the real runtime and generated models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "kd_engine.h"

using kdtest::Engine;
using kdtest::model;

namespace {

// A failed engine outputs silence of the right length and stays enabled.
void expect_silent_failed(kd_engine* e) {
    // The helper is called on handles whose creation failed, so a null handle has no place here:
    // it also reports failed, but its whole-hop entry returns -1 and the check below for 0 would
    // fail.
    EXPECT_EQ(kd_engine_failed(e), 1);
    // Processing off makes a working engine pass its input through. Switching it off first shows
    // that a failed engine outputs zeros even then.
    kd_engine_set_enabled(e, 0);
    const int hop = kd_engine_hop(e);
    // The two fill values tell the wrong outcomes apart: 0.5 in the output means the input came
    // through, 9.0 means the sample was not written.
    std::vector<float> in(static_cast<size_t>(hop) * 2 * 3, 0.5f), out(in.size(), 9.0f);
    // An ASSERT leaves this helper but not the test that called it, so a failing table row ends
    // here and the loop goes on to the next model.
    ASSERT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 3), 0);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    // A fresh buffer filled with 9.0 is needed because out already holds zeros from the first
    // call, which would hide a second entry that writes nothing.
    std::vector<float> out2(in.size(), 9.0f);
    kd_engine_process_interleaved(e, in.data(), out2.data(), hop * 3);
    for (float v : out2)
        ASSERT_EQ(v, 0.0f);
}

// One model that must fail to load, with the error text and the hop its handle reports. ErrorTable
// puts the rows through the same checks, so a new failure needs just a new row.
struct CreateCase {
    const char* model;
    const char* text;  // exact, or the prefix when prefix_only
    bool prefix_only;
    int hop;  // hop of the silent handle
};

// A hop rejected as out of range must not reach the handle: the row with kd.hop=2000000000 still
// expects 480, which also keeps the buffers of expect_silent_failed small. The 16000 Hz row
// expects 160, the same 10 ms that 480 samples last at 48000 Hz.
const CreateCase kCreateCases[] = {
    {"missing_file.onnx", "cannot load model: ", true, 480},
    {"not_a_model.onnx", "cannot load model: ", true, 480},
    {"bad_contract2.onnx", "model does not follow kd.contract=1", false, 480},
    {"bad_no_contract.onnx", "model does not follow kd.contract=1", false, 480},
    {"bad_hop0.onnx", "model does not follow kd.contract=1", false, 480},
    {"bad_state_negative.onnx", "model does not follow kd.contract=1", false, 480},
    {"bad_no_state_size.onnx", "model does not follow kd.contract=1", false, 480},
    {"bad_rate16k.onnx", "sample rate mismatch: model wants 16000 Hz, host gives 48000 Hz", false,
     160},
    {"bad_latency_negative.onnx", "model metadata out of range: kd.latency_samples=-5 (0..1048576)",
     false, 480},
    {"bad_hop_huge.onnx", "model metadata out of range: kd.hop=2000000000 (1..1048576)", false,
     480},
    {"bad_state_huge.onnx", "model metadata out of range: kd.state_size=2000000000 (0..4194304)",
     false, 480},
    {"bad_latency_huge.onnx",
     "model metadata out of range: kd.latency_samples=2000000000 (0..1048576)", false, 480},
    {"bad_hop_mismatch.onnx",
     "model tensors do not follow kd.contract=1: audio_in must be float [480], the model has "
     "float [960]",
     false, 480},
    {"bad_state_mismatch.onnx",
     "model tensors do not follow kd.contract=1: state_in must be float [300], the model has "
     "float [10]",
     false, 480},
    {"bad_tensor_names.onnx",
     "model tensors do not follow kd.contract=1: the model has no tensor audio_in", false, 480},
    {"bad_tensor_type.onnx",
     "model tensors do not follow kd.contract=1: audio_in must be float [480], the model has "
     "double [480]",
     false, 480},
    {"bad_extra_input.onnx",
     "model tensors do not follow kd.contract=1: the model needs exactly the inputs audio_in, "
     "state_in and the outputs audio_out, state_out; it has 3 inputs and 2 outputs",
     false, 480},
    {"bad_rank.onnx",
     "model tensors do not follow kd.contract=1: audio_in must be float [480], the model has "
     "float [1, 480]",
     false, 480},
};

TEST(EngineCreate, ErrorTable) {
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(c.model);
        Engine e(c.model);
        EXPECT_EQ(e.status, KD_ENGINE_FAILED);
        // Failure still hands out a handle. The getters below accept null too, but would return 0
        // for the hop and hide the real cause.
        ASSERT_NE(e.e, nullptr);
        if (c.prefix_only) {
            // rfind with position 0 can match at the start of the string and nowhere else, so this
            // is a starts-with test.
            EXPECT_EQ(e.err.rfind(c.text, 0), 0u) << e.err;
            // The wording after the prefix comes from the runtime and may vary, so the test asks
            // just that something follows it.
            EXPECT_GT(e.err.size(), std::strlen(c.text)) << "the runtime's message is missing";
        } else {
            EXPECT_EQ(e.err, c.text);
        }
        EXPECT_EQ(kd_engine_hop(e), c.hop);
        // The sample-wise latency is one hop plus the model's own delay, and a failed engine has
        // no model delay: the 16000 Hz row expects 160 here and 0 for the aligned latency.
        EXPECT_EQ(kd_engine_latency(e), c.hop);
        EXPECT_EQ(kd_engine_aligned_latency(e), 0);
        expect_silent_failed(e);
    }
}

TEST(EngineCreate, MissingConfigOrPath) {
    Engine none(nullptr);
    EXPECT_EQ(none.status, KD_ENGINE_FAILED);
    EXPECT_EQ(none.err, "no model path");
    EXPECT_EQ(kd_engine_hop(none), 480);
    EXPECT_EQ(kd_engine_model_rate(none), 48000);
    EXPECT_STREQ(kd_engine_model_name(none), "none");
    expect_silent_failed(none);

    // A config without a path must end in the same error as no config at all.
    kd_engine_config cfg{nullptr, 2, 48000, 1, 0, nullptr};
    Engine no_path(&cfg);
    EXPECT_EQ(no_path.status, KD_ENGINE_FAILED);
    EXPECT_EQ(no_path.err, "no model path");
}

TEST(EngineCreate, InvalidUtf8Path) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. The hyphen also ends the second
    // escape: a hex digit in its place would be read as part of it.
    std::string path = model("\xff\xfe-identity.onnx");
    // The config holds a bare pointer, so the string needs a name that outlives the create call; a
    // temporary would be gone before the path is read.
    kd_engine_config cfg{path.c_str(), 2, 48000, 1, 0, nullptr};
    Engine e(&cfg);
    EXPECT_EQ(e.status, KD_ENGINE_FAILED);
    EXPECT_EQ(e.err, "cannot load model: model path is not valid UTF-8");
}

TEST(EngineCreate, ErrorBufferIsCutAndOptional) {
    kd_engine* e = nullptr;
    char small[8];
    // Eight bytes hold seven characters and the terminator, so "no model path" is cut to "no
    // mode".
    EXPECT_EQ(kd_engine_create(nullptr, &e, small, sizeof small), KD_ENGINE_FAILED);
    EXPECT_STREQ(small, "no mode");
    // The failed handle belongs to the caller and the next create overwrites e, so it has to be
    // destroyed first or it leaks.
    kd_engine_destroy(e);

    char untouched[4] = {'a', 'b', 'c', '\0'};
    // A size of 0 leaves no room even for the terminator, so the buffer must keep its old text.
    EXPECT_EQ(kd_engine_create(nullptr, &e, untouched, 0), KD_ENGINE_FAILED);
    EXPECT_STREQ(untouched, "abc");
    kd_engine_destroy(e);
    // A null buffer must be skipped even when the size claims 100 bytes.
    EXPECT_EQ(kd_engine_create(nullptr, &e, nullptr, 100), KD_ENGINE_FAILED);
    kd_engine_destroy(e);
}

TEST(EngineCreate, NoOutputPointerStillChecksTheModelAndLeaksNothing) {
    // Without a place for the handle the engine is released again (the leak checker of the
    // sanitizer build sees anything left behind); status and text still describe the model.
    struct Case {
        const char* model;
        int32_t status;
        const char* text;
    };
    const Case cases[] = {
        {"delay.onnx", KD_ENGINE_READY, ""},
        {"bad_contract2.onnx", KD_ENGINE_FAILED, "model does not follow kd.contract=1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Both paths are kept in named strings because cfg points into them. The detector is
        // loaded as well, so that its release is covered along with the model's.
        const std::string m = model(c.model), d = model("det_always.onnx");
        kd_engine_config cfg{m.c_str(), 2, 48000, 1, 0, d.c_str()};
        // Starting from "x" shows that a successful create writes an empty text instead of leaving
        // the buffer alone.
        char err[256] = "x";
        EXPECT_EQ(kd_engine_create(&cfg, nullptr, err, sizeof err), c.status);
        EXPECT_STREQ(err, c.text);
    }
    char err[64] = "x";
    EXPECT_EQ(kd_engine_create(nullptr, nullptr, err, sizeof err), KD_ENGINE_FAILED);
    EXPECT_STREQ(err, "no model path");
}

TEST(EngineCreate, ReadyModelsAndTheirGetters) {
    struct Case {
        const char* model;
        const char* name;
        int latency;
    };
    // The latency column is the model's own delay, without the hop. A model that reports no name
    // reads "none", the same as an engine without a model.
    const Case cases[] = {{"delay.onnx", "delay", 300},
                          {"gain_half.onnx", "none", 0},
                          {"identity.onnx", "identity", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Engine e(c.model);
        ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(kd_engine_failed(e), 0);
        EXPECT_EQ(kd_engine_hop(e), 480);
        // The sample-wise entries hold back one hop, the whole-hop entry does not: the delay model
        // gives 480 + 300 = 780 here and 300 for the aligned latency.
        EXPECT_EQ(kd_engine_latency(e), 480 + c.latency);
        EXPECT_EQ(kd_engine_aligned_latency(e), c.latency);
        EXPECT_EQ(kd_engine_model_rate(e), 48000);
        EXPECT_STREQ(kd_engine_model_name(e), c.name);
        EXPECT_EQ(kd_engine_run_errors(e), 0u);
        EXPECT_STREQ(kd_engine_detector_error(e), "");
        // Ones in the array show that the four values are overwritten with zeros even when there
        // is no detector to ask.
        float p[4] = {1, 1, 1, 1};
        EXPECT_EQ(kd_engine_detector_status(e, p), -1);
        EXPECT_EQ(p[0] + p[1] + p[2] + p[3], 0.0f);
    }
}

TEST(EngineCreate, ConfigDefaults) {
    // Channels outside 1..8 mean 2, a rate of 0 means 48000, threads 0 means 1: a stereo
    // gain-half engine at 48 kHz halves both channels of an interleaved stereo hop.
    for (int channels : {0, 9, -1}) {
        SCOPED_TRACE(channels);
        std::string m = model("gain_half.onnx");
        kd_engine_config cfg{m.c_str(), channels, 0, 0, 0, ""};
        Engine e(&cfg);
        ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
        EXPECT_EQ(kd_engine_model_rate(e), 48000);
        // One stereo hop is 960 floats. An engine that took the channel count as 1 would handle
        // 480 of them, and the comparison would fail in the second half.
        std::vector<float> in = kdtest::noise(480 * 2), out(in.size());
        ASSERT_EQ(kd_engine_process_hops_interleaved(e, in.data(), out.data(), 1), 0);
        // Halving a float of this size just lowers its exponent, so exact equality is fair.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i] * 0.5f) << i;
        EXPECT_STREQ(kd_engine_detector_error(e), "");  // an empty detector path is none
        EXPECT_EQ(kd_engine_detector_status(e, nullptr), -1);
    }
}

TEST(EngineCreate, InitialStateFile) {
    // The counter adds state[0] to the input: its state file starts it at 1000 (the extra float
    // after the state is ignored); a file one float short leaves the state at zeros.
    struct Case {
        const char* model;
        float first;
    };
    for (const Case& c : {Case{"counter.onnx", 1000.0f}, Case{"counter_short_init.onnx", 0.0f}}) {
        SCOPED_TRACE(c.model);
        Engine e(c.model, 1);
        ASSERT_EQ(e.status, KD_ENGINE_READY) << e.err;
        // The input is loud, so the silence rule does not rest the model. With one channel,
        // out[480] is the first sample of the second hop, one step later: 1000.5, then 1001.5.
        std::vector<float> out = kdtest::run_hops(e, 1, 2, 0.5f);
        EXPECT_EQ(out[0], c.first + 0.5f);
        EXPECT_EQ(out[480], c.first + 1.5f);
        // Two steps have moved the count to 1002, so a reset that kept the state would read 1002.5
        // next.
        kd_engine_reset(e);
        out = kdtest::run_hops(e, 1, 1, 0.5f);
        EXPECT_EQ(out[0], c.first + 0.5f) << "reset returns to the initial state";
    }
}

TEST(EngineCreate, DetectorFailureDoesNotFailTheEngine) {
    struct Case {
        const char* detector;
        const char* text;
        bool prefix_only;
    };
    const Case cases[] = {
        {"missing_detector.onnx", "detector: cannot load: ", true},
        {"det_bad_version2.onnx", "detector: not an kd.detector=1 model", false},
        {"det_bad_power_mismatch.onnx",
         "detector: input must be [1, bins, frames]: the model has float [1, 513, 16], the "
         "metadata gives [1, 513, 8]",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detector);
        // The sound model is a good one, so whatever goes wrong here comes from the detector. Its
        // error has a getter of its own and leaves the creation text empty.
        Engine e("identity.onnx", 2, 0, c.detector);
        EXPECT_EQ(e.status, KD_ENGINE_READY);
        EXPECT_EQ(e.err, "");
        float p[4] = {1, 1, 1, 1};
        EXPECT_EQ(kd_engine_detector_status(e, p), -1);
        EXPECT_EQ(p[0] + p[1] + p[2] + p[3], 0.0f);
        std::string text = kd_engine_detector_error(e);
        if (c.prefix_only) {
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
    }
    Engine ok("identity.onnx", 2, 0, "det_never.onnx");
    ASSERT_EQ(ok.status, KD_ENGINE_READY);
    EXPECT_STREQ(kd_engine_detector_error(ok), "");
    // With no policy set, 0 means a loaded detector and no mute, where the failed detectors above
    // read -1.
    EXPECT_EQ(kd_engine_detector_status(ok, nullptr), 0);
}

TEST(EngineSetters, EnabledMonoAndGate) {
    Engine failed(nullptr);
    kd_engine_set_enabled(failed, 0);
    // The return value is the mono state in force after the call, not a success code, so a refused
    // request returns the old state.
    EXPECT_EQ(kd_engine_set_mono(failed, 1), 0) << "a failed engine keeps its mono state";

    Engine one("identity.onnx", 1);
    EXPECT_EQ(kd_engine_set_mono(one, 1), 0) << "mono needs two channels";
    Engine created_mono("identity.onnx", 2, 1);
    EXPECT_EQ(kd_engine_set_mono(created_mono, 0), 1) << "one instance cannot serve two channels";
    Engine stereo("identity.onnx", 2);
    EXPECT_EQ(kd_engine_set_mono(stereo, 1), 1);
    // Asking again for the state already in force returns it unchanged.
    EXPECT_EQ(kd_engine_set_mono(stereo, 1), 1);
    EXPECT_EQ(kd_engine_set_mono(stereo, 0), 0);

    // Gate: the level is clamped to 0..1; 2 keeps unity gain exactly, -1 fades to silence.
    struct Case {
        float gate;
        float level;
    };
    for (const Case& c : {Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{0.25f, 0.25f}}) {
        SCOPED_TRACE(c.gate);
        Engine e("identity.onnx", 1);
        kd_engine_set_gate(e, c.gate);
        std::vector<float> out = kdtest::run_hops(e, 1, 100, 0.5f);  // 1 s: 200 time constants
        EXPECT_NEAR(out.back(), 0.5f * c.level, 1e-5f);
        // The gain starts at 1, so a gate clamped to 1 leaves nothing to fade and the samples stay
        // exactly 0.5. Without the clamp they would climb towards 1.0.
        if (c.gate >= 1.0f) {
            for (float v : out)
                ASSERT_EQ(v, 0.5f);
        }
    }
}

TEST(EngineSetters, GainFollowsAFiveMillisecondPole) {
    Engine e("identity.onnx", 1);
    kd_engine_set_gate(e, 0.0f);
    // With an input of 1.0 the output is the gain itself, and one hop of 480 frames covers two
    // time constants.
    std::vector<float> out = kdtest::run_hops(e, 1, 1, 1.0f);
    // The gain closes this share of its distance to the target per frame, and does so before the
    // first sample is scaled. Towards 0, frame n therefore reads (1 - coef)^(n + 1): about 0.9958
    // at frame 0 and 0.368 at frame 239.
    const double coef = 1.0 - std::exp(-1.0 / (48000 * 0.005));
    EXPECT_NEAR(coef, 0.004158, 1e-6);
    EXPECT_NEAR(out[0], 1.0 - coef, 1e-6);
    // After 240 frames (one time constant) the level is about 1/e.
    EXPECT_NEAR(out[239], std::exp(-1.0), 1e-3);
}

TEST(EngineNull, EveryFunctionAcceptsANullHandle) {
    kd_engine_destroy(nullptr);
    kd_engine_reset(nullptr);
    // Eight floats are enough for the 4 stereo frames named below.
    float buf[8] = {};
    const float* in[1] = {buf};
    float* out[1] = {buf};
    kd_engine_process(nullptr, in, out, 4);
    kd_engine_process_interleaved(nullptr, buf, buf, 4);
    // The entry that returns a status reports -1, while the two void ones above simply return.
    EXPECT_EQ(kd_engine_process_hops_interleaved(nullptr, buf, buf, 1), -1);
    EXPECT_EQ(kd_engine_latency(nullptr), 0);
    EXPECT_EQ(kd_engine_aligned_latency(nullptr), 0);
    // A null handle differs from a failed engine, which keeps a hop of 480, a rate of 48000 and
    // the name "none".
    EXPECT_EQ(kd_engine_hop(nullptr), 0);
    EXPECT_EQ(kd_engine_model_rate(nullptr), 0);
    EXPECT_EQ(kd_engine_failed(nullptr), 1);
    EXPECT_EQ(kd_engine_run_errors(nullptr), 0u);
    EXPECT_STREQ(kd_engine_model_name(nullptr), "");
    kd_engine_set_enabled(nullptr, 1);
    EXPECT_EQ(kd_engine_set_mono(nullptr, 1), 0);
    kd_engine_set_gate(nullptr, 0.5f);
    kd_engine_set_policy(nullptr, 5);
    float p[4] = {1, 1, 1, 1};
    EXPECT_EQ(kd_engine_detector_status(nullptr, p), -1);
    // The array is cleared even without a handle, so a caller does not read stale probabilities.
    EXPECT_EQ(p[0] + p[1] + p[2] + p[3], 0.0f);
    EXPECT_EQ(kd_engine_detector_status(nullptr, nullptr), -1);
    EXPECT_STREQ(kd_engine_detector_error(nullptr), "");
}

}  // namespace
