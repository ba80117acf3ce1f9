// Streaming engine: model contract, creation, hop processing and the mute policies.
#include "kd_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kd_common.h"
#include "kd_detector.h"

namespace {

// Runs a streaming model over blocks of one hop per channel and plays the result with a smoothed
// gain. The sample-wise entries collect input until a hop is full, process it, and play that
// result during the next hop; the whole-hop entry processes first and plays at once. Both share
// the same hop buffers, delay line and recurrent states, so one may take over from the other only
// at a hop boundary. After the model, a policy step feeds the outputs to the optional detector and
// decides the mute. Creation stays marked as failed until its last step, and a failed engine still
// accepts audio and gives silence.
constexpr int kMaxChannels = KD_ENGINE_MAX_CHANNELS;
// Number of quiet hops in a row after which an instance rests: half a second with a hop of 480 at
// 48000 Hz.
constexpr int kQuietHopsToRest = 50;
// Absolute sample value above which a hop counts as loud; a single such sample is enough.
constexpr float kLoud = 0.00001f;
constexpr size_t kDetectorErrorSize = 256;

// Bounds that keep every buffer size and index well inside 32 bits.
constexpr int64_t kMaxHop = 1 << 20;
constexpr int64_t kMaxStateSize = 1 << 22;
constexpr int64_t kMaxLatency = 1 << 20;

}  // namespace

// Owns the runtime objects and all buffers. The tensors wrap the model and state vectors, so after
// creation those vectors are changed in place and not resized.
struct kd_engine {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* mem = nullptr;
    OrtIoBinding* binding = nullptr;
    int32_t failed = 0;
    uint32_t run_errors = 0;
    char model_name[128] = {};
    int32_t channels = 0;
    int32_t mono = 0;
    // Model instances with their own state: one per channel, or a single one when created mono. It
    // is 0 when creation failed before its buffers were made.
    int32_t instances = 0;
    int32_t sample_rate = 0;
    int32_t hop = 0;
    int32_t state_size = 0;
    int32_t latency = 0;
    std::vector<float> initial_state;
    // Two buffers per instance: state_index names the one the next run reads, and the other
    // receives the new state.
    std::vector<float> state[kMaxChannels][2];
    int32_t state_index[kMaxChannels] = {};
    int32_t quiet_hops[kMaxChannels] = {};
    OrtValue* state_tensor[kMaxChannels][2] = {};
    std::vector<float> model_input, model_output;
    OrtValue* input_tensor = nullptr;
    OrtValue* output_tensor = nullptr;
    std::vector<float> channel_input[kMaxChannels];
    std::vector<float> channel_delay[kMaxChannels];
    // Result of the last processed hop. The sample-wise entries play it while the next hop is
    // being collected.
    std::vector<float> channel_output[kMaxChannels];
    int32_t fill_pos = 0;
    // hop + latency samples. The bypass path reads from this line, so that switching the model off
    // does not shift the audio in time.
    int32_t delay_length = 0;
    int32_t delay_pos = 0;
    int32_t enabled = 0;
    // gain moves towards this value a little on each frame; a mute replaces the target by 0
    // without changing the stored level.
    float gain_target = 0;
    float gain = 0;
    float gain_coef = 0;
    kd_detector* detector = nullptr;
    char detector_error[kDetectorErrorSize] = {};
    uint32_t policy = 0;
    int32_t detector_requested = 0;
    int32_t muted = 0;
    // Samples left until the mute ends, counted down one hop at a time.
    int32_t mute_hold = 0;
    uint32_t detector_errors = 0;
    std::vector<float> detector_input;
};

namespace {

// Copies in place because the state tensors point at this memory. A model without state still has
// a one-value buffer, which is zeroed. The quiet counter is left to the caller.
void set_back(kd_engine* e, int i) {
    if (e->state_size > 0) {
        std::memcpy(e->state[i][0].data(), e->initial_state.data(),
                    sizeof(float) * static_cast<size_t>(e->state_size));
    } else {
        e->state[i][0][0] = 0.0f;
    }
    e->state_index[i] = 0;
}

std::string state_init_path(const char* model_path) {
    std::string p = model_path;
    // "net.onnx" becomes "net.state_init.bin". A path without that ending, or one that is nothing
    // but ".onnx", keeps its whole text in front of the suffix.
    if (p.size() >= 6 && p.compare(p.size() - 5, 5, ".onnx") == 0) p.resize(p.size() - 5);
    return p + ".state_init.bin";
}

// Reads exactly state size little-endian floats; anything short leaves the state at zeros.
void load_initial_state(kd_engine* e, const char* model_path) {
    const size_t n = static_cast<size_t>(e->state_size);
    if (n == 0) return;
    FILE* f = std::fopen(state_init_path(model_path).c_str(), "rb");
    // The file is optional: without it the initial state stays at the zeros assigned during
    // creation.
    if (!f) return;
    std::vector<unsigned char> bytes(n * 4);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) return;
    for (size_t i = 0; i < n; ++i) {
        // Assembling the value byte by byte gives the same floats on hosts of either byte order;
        // the copy then moves the bits without conversion.
        uint32_t u = static_cast<uint32_t>(bytes[4 * i]) |
                     static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                     static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        std::memcpy(&e->initial_state[i], &u, 4);
    }
}

// A model whose tensors do not match its metadata would fail every run; refuse it up front.
std::string check_tensors(const std::vector<kd::TensorDesc>& ins,
                          const std::vector<kd::TensorDesc>& outs, int64_t hop, int64_t state) {
    // A model without state still has the state tensors, with a single element.
    const int64_t state_dim = state > 0 ? state : 1;
    struct Want {
        const char* name;
        int64_t dim;
    };
    const Want want_in[] = {{"audio_in", hop}, {"state_in", state_dim}};
    const Want want_out[] = {{"audio_out", hop}, {"state_out", state_dim}};
    if (ins.size() != 2 || outs.size() != 2) {
        return "the model needs exactly the inputs audio_in, state_in and the outputs audio_out, "
               "state_out; it has " +
               std::to_string(ins.size()) + " inputs and " + std::to_string(outs.size()) +
               " outputs";
    }
    auto check = [](const std::vector<kd::TensorDesc>& have, const Want& w) -> std::string {
        const std::string wanted =
            std::string(w.name) + " must be float [" + std::to_string(w.dim) + "]";
        for (const auto& d : have) {
            if (d.name != w.name) continue;
            // A negative dimension is left open by the model and accepts the size from the
            // metadata; a fixed one must match exactly.
            bool ok = d.is_tensor && d.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT &&
                      d.dims.size() == 1 && (d.dims[0] < 0 || d.dims[0] == w.dim);
            return ok ? std::string() : wanted + ", the model has " + kd::describe(d);
        }
        return std::string("the model has no tensor ") + w.name;
    };
    for (const auto& w : want_in) {
        std::string err = check(ins, w);
        if (!err.empty()) return err;
    }
    for (const auto& w : want_out) {
        std::string err = check(outs, w);
        if (!err.empty()) return err;
    }
    return {};
}

// Gives every channel buffers of one hop, so that a failed engine outputs silence.
void make_failed_buffers(kd_engine* e) {
    // With no instances, the loops over model state in reset and in the mono switch have nothing
    // to touch.
    e->instances = 0;
    e->latency = 0;
    // Must not be 0, since the delay position is wrapped with this length. hop is at least 1 on
    // every way in here.
    e->delay_length = e->hop;
    const size_t hop = static_cast<size_t>(e->hop);
    for (int c = 0; c < e->channels; ++c) {
        e->channel_input[c].assign(hop, 0.0f);
        e->channel_output[c].assign(hop, 0.0f);
        e->channel_delay[c].assign(hop, 0.0f);
    }
}

// Runs the model once for instance i over model_input. Returns false on any failure.
bool model_step(kd_engine* e, int i) {
    const OrtApi* api = e->api;
    // The state tensors swap roles after each run and the instances take turns on one binding, so
    // all four tensors are bound anew every time.
    api->ClearBoundInputs(e->binding);
    api->ClearBoundOutputs(e->binding);
    const int cur = e->state_index[i];
    // The chain stops at the first failure. The state goes into the buffer that is not being read,
    // so the run does not overwrite its own input.
    if (kd::failed(api, api->BindInput(e->binding, "audio_in", e->input_tensor)) ||
        kd::failed(api, api->BindInput(e->binding, "state_in", e->state_tensor[i][cur])) ||
        kd::failed(api, api->BindOutput(e->binding, "audio_out", e->output_tensor)) ||
        kd::failed(api, api->BindOutput(e->binding, "state_out", e->state_tensor[i][1 - cur])) ||
        kd::failed(api, api->RunWithBinding(e->session, nullptr, e->binding))) {
        return false;
    }
    // Flipped only after a successful run; until then the old state remains the current one.
    e->state_index[i] = 1 - cur;
    const float* out = e->model_output.data();
    for (int32_t j = 0; j < e->hop; ++j) {
        // A NaN or infinity in the output counts as a failure although the state was already
        // swapped. The caller answers by setting the instance back to its initial state.
        if (!std::isfinite(out[j])) return false;
    }
    return true;
}

bool is_loud(const float* x, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        if (std::fabs(x[j]) > kLoud) return true;
    }
    return false;
}

enum StepResult { kSkipped = 0, kRan = 1, kStepFailed = -1 };

// Runs or skips the model for instance i under the silence rule.
StepResult run_or_skip(kd_engine* e, int i, bool loud) {
    // Quiet hops 1 to 49 still run, which lets the model's tail fade out. The 50th puts the state
    // back and skips, and later ones just skip. The first loud hop then starts from the initial
    // state.
    if (loud) {
        e->quiet_hops[i] = 0;
    } else {
        if (e->quiet_hops[i] >= kQuietHopsToRest) return kSkipped;
        if (++e->quiet_hops[i] == kQuietHopsToRest) {
            set_back(e, i);
            return kSkipped;
        }
    }
    return model_step(e, i) ? kRan : kStepFailed;
}

// Starts the hold or, when already muted, starts it over: 2 seconds at 48000 Hz give 96000
// samples. The cap keeps the conversion to 32 bits in range.
void arm_mute(kd_engine* e) {
    e->muted = 1;
    double hold = std::floor(static_cast<double>(kd_detector_release_s(e->detector)) *
                             static_cast<double>(e->sample_rate));
    e->mute_hold = hold >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(hold);
}

// The mean of the channels' hop buffers: the sum in channel order, then one scale.
void average_channels(const std::vector<float>* chans, int channels, size_t hop, float* out) {
    const float scale = 1.0f / static_cast<float>(channels);
    std::memcpy(out, chans[0].data(), hop * sizeof(float));
    for (int c = 1; c < channels; ++c) {
        const float* x = chans[c].data();
        for (size_t j = 0; j < hop; ++j)
            out[j] += x[j];
    }
    for (size_t j = 0; j < hop; ++j)
        out[j] *= scale;
}

// Runs once per hop after the output buffers are written, so the mute it decides already acts on
// the playback of that same hop.
void policy_step(kd_engine* e) {
    // Without a mute bit the detector is not fed either; its history stands still until a policy
    // asks for it again.
    if ((e->policy & (KD_POLICY_MUTE_FEMALE_SINGING | KD_POLICY_MUTE_FEMALE_VOICE)) == 0) {
        e->muted = 0;
        return;
    }
    // With no detector to ask, the mute simply follows the fail-closed bit and is decided anew
    // each hop, without a hold.
    if (!e->detector || e->failed) {
        e->muted = (e->policy & KD_POLICY_FAIL_CLOSED) ? 1 : 0;
        return;
    }
    float* mix = e->detector_input.data();
    // The detector listens to the processed channels, not to the input, so it judges what would be
    // heard.
    average_channels(e->channel_output, e->channels, static_cast<size_t>(e->hop), mix);

    const int32_t r = kd_detector_push(e->detector, mix, e->hop);
    if (r < 0) {
        ++e->detector_errors;
        // Without the fail-closed bit a failed evaluation changes nothing: a mute in force goes on
        // counting down.
        if (e->policy & KD_POLICY_FAIL_CLOSED) arm_mute(e);
    } else if (r > 0) {
        const float* p = kd_detector_probs(e->detector);
        float score = p[0];
        // With p[0] = 0.9, p[2] = 0.5 and a threshold of 0.5, the product 0.45 does not mute,
        // while the voice bit alone uses 0.9 and does.
        if (!(e->policy & KD_POLICY_MUTE_FEMALE_VOICE)) score *= p[2];
        if (score >= kd_detector_threshold(e->detector)) arm_mute(e);
    }
    // The hop that armed the mute is counted too: a hold of 96000 with a hop of 480 reaches 0 on
    // the 200th step including that one. Hops without an evaluation count as well.
    if (e->muted) {
        e->mute_hold -= e->hop;
        if (e->mute_hold <= 0) {
            e->muted = 0;
            e->mute_hold = 0;
        }
    }
}

void zero_outputs(kd_engine* e) {
    for (int c = 0; c < e->channels; ++c) {
        std::memset(e->channel_output[c].data(), 0, sizeof(float) * static_cast<size_t>(e->hop));
    }
}

// Runs the model(s) over the completed hop in the channel input buffers.
void process_hop(kd_engine* e) {
    const size_t hop = static_cast<size_t>(e->hop);
    if (e->failed) {
        zero_outputs(e);
    } else if (e->mono) {
        float* in = e->model_input.data();
        // The average goes straight into the model's input, and instance 0 alone is used; its
        // result is copied to all channels.
        average_channels(e->channel_input, e->channels, hop, in);
        const StepResult r = run_or_skip(e, 0, is_loud(in, e->hop));
        if (r == kRan) {
            for (int c = 0; c < e->channels; ++c) {
                std::memcpy(e->channel_output[c].data(), e->model_output.data(),
                            hop * sizeof(float));
            }
        } else {
            // A skipped hop and a failed one both give silence, but only the failure is counted
            // and resets the state.
            if (r == kStepFailed) {
                // Only the model's state goes back: a mute in force and the detector's
                // history stay, as on the per-channel path.
                ++e->run_errors;
                set_back(e, 0);
            }
            zero_outputs(e);
        }
    } else {
        // The instances share model_input and model_output, so each channel must be copied in, run
        // and copied out before the next one. A failure silences its own channel and leaves the
        // others running.
        for (int c = 0; c < e->channels; ++c) {
            std::memcpy(e->model_input.data(), e->channel_input[c].data(), hop * sizeof(float));
            const StepResult r = run_or_skip(e, c, is_loud(e->model_input.data(), e->hop));
            float* out = e->channel_output[c].data();
            if (r == kRan) {
                std::memcpy(out, e->model_output.data(), hop * sizeof(float));
            } else {
                if (r == kStepFailed) {
                    ++e->run_errors;
                    set_back(e, c);
                }
                std::memset(out, 0, hop * sizeof(float));
            }
        }
    }
    policy_step(e);
}

inline void gain_step(kd_engine* e) {
    // A mute acts only while the engine is enabled; the bypassed signal still follows the gate
    // level.
    const float target = (e->muted && e->enabled) ? 0.0f : e->gain_target;
    // Covers a fixed share of the remaining distance per frame, so level changes and mutes fade
    // instead of clicking.
    e->gain += (target - e->gain) * e->gain_coef;
}

// One frame of the sample-wise entries; in(c) and out(c) address channel c of the frame.
template <typename In, typename Out>
void process_frames(kd_engine* e, int32_t frames, In in, Out out) {
    for (int32_t i = 0; i < frames; ++i) {
        gain_step(e);
        const int32_t fp = e->fill_pos, dp = e->delay_pos;
        for (int c = 0; c < e->channels; ++c) {
            const float x = in(c, i);
            float* delay = e->channel_delay[c].data();
            // The model path reads the previous hop's result at the same position. The bypass
            // reads the delay slot before it is overwritten, which makes its sample delay_length
            // old: 720 samples for hop 480 and latency 240.
            const float y = e->enabled ? e->channel_output[c][static_cast<size_t>(fp)] : delay[dp];
            // x was fetched before out(c, i) is written, so a channel may be processed in place.
            delay[dp] = x;
            e->channel_input[c][static_cast<size_t>(fp)] = x;
            out(c, i) = y * e->gain;
        }
        if (++e->delay_pos == e->delay_length) e->delay_pos = 0;
        if (++e->fill_pos == e->hop) {
            e->fill_pos = 0;
            // Runs after the hop's last frame has been played, because that frame still needed the
            // old channel_output. The next frame starts with the new result.
            process_hop(e);
        }
    }
}

}  // namespace

namespace {

int32_t create_engine(const kd_engine_config* config, kd_engine** out, char* err, size_t err_size) {
    kd::write_error(err, err_size, "");
    kd_engine* e = new (std::nothrow) kd_engine();
    if (!e) {
        *out = nullptr;
        kd::write_error(err, err_size, "out of memory");
        return KD_ENGINE_OUT_OF_MEMORY;
    }
    *out = e;
    // Pessimistic until the last step, so any early return leaves an engine that plays silence.
    e->failed = 1;
    e->enabled = 1;
    e->gain_target = e->gain = 1.0f;
    // Provisional hop, used for the silent buffers when creation fails before the model's own hop
    // is known.
    e->hop = 480;
    std::snprintf(e->model_name, sizeof e->model_name, "%s", "none");

    bool buffers_made = false;
    // Common exit for failures after the handle exists. An empty label leaves the error text as it
    // is. It returns status 2, or 5 when even the silent buffers cannot be allocated.
    auto fail = [&](const std::string& label, const std::string& detail = {}) -> int32_t {
        if (!label.empty()) kd::write_error(err, err_size, label, detail);
        e->failed = 1;
        // Once the real buffers exist they already have the right sizes, and replacing them would
        // pull memory from under the tensors.
        if (!buffers_made) {
            try {
                make_failed_buffers(e);
            } catch (const std::bad_alloc&) {
                // Without buffers the handle could not process audio, so it is destroyed and the
                // caller gets null.
                kd_engine_destroy(e);
                *out = nullptr;
                kd::write_error(err, err_size, "out of memory");
                return KD_ENGINE_OUT_OF_MEMORY;
            }
        }
        return KD_ENGINE_FAILED;
    };

    if (!config) {
        e->channels = 2;
        e->sample_rate = 48000;
        return fail("no model path");
    }
    e->channels =
        (config->channels >= 1 && config->channels <= kMaxChannels) ? config->channels : 2;
    e->sample_rate = config->sample_rate > 0 ? config->sample_rate : 48000;
    if (!config->model_path) return fail("no model path");

    const OrtApi* api = kd::runtime_api();
    if (!api) return fail("ONNX Runtime API version mismatch");
    e->api = api;
    OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kesh-dolan", &e->env);
    if (st) return fail("CreateEnv", kd::take_status(api, st));

    OrtSessionOptions* options = nullptr;
    st = api->CreateSessionOptions(&options);
    if (st) return fail("SessionOptions", kd::take_status(api, st));
    // The results of these four settings are not acted on; the session is created either way.
    kd::failed(api, api->SetIntraOpNumThreads(options, config->threads < 2 ? 1 : config->threads));
    kd::failed(api, api->SetInterOpNumThreads(options, 1));
    kd::failed(api, api->SetSessionExecutionMode(options, ORT_SEQUENTIAL));
    kd::failed(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    st = kd::create_session(api, e->env, config->model_path, options, &e->session);
    // Freed before the status check so that a failed load releases the options as well.
    api->ReleaseSessionOptions(options);
    if (st) return fail("cannot load model", kd::take_status(api, st));

    OrtAllocator* alloc = nullptr;
    st = api->GetAllocatorWithDefaultOptions(&alloc);
    if (st) return fail("allocator", kd::take_status(api, st));
    OrtModelMetadata* meta = nullptr;
    st = api->SessionGetModelMetadata(e->session, &meta);
    if (st) return fail("metadata", kd::take_status(api, st));

    // value[] is filled in this order and unpacked by index below.
    const char* required[] = {"kd.contract", "kd.sample_rate", "kd.hop", "kd.state_size"};
    int64_t value[4] = {};
    bool complete = true;
    std::string text;
    for (int k = 0; k < 4; ++k) {
        if (!kd::lookup_meta(api, meta, alloc, required[k], &text, 4096)) {
            complete = false;
            break;
        }
        value[k] = kd::leading_int(text);
    }
    // Optional key: a model that does not state a latency is taken to have none.
    int64_t latency = 0;
    if (kd::lookup_meta(api, meta, alloc, "kd.latency_samples", &text, 4096)) {
        latency = kd::leading_int(text);
    }
    if (kd::lookup_meta(api, meta, alloc, "kd.model_name", &text, sizeof e->model_name - 1)) {
        std::snprintf(e->model_name, sizeof e->model_name, "%s", text.c_str());
    }
    // Released before the values are judged, so the returns below need not free it.
    api->ReleaseModelMetadata(meta);

    const int64_t contract = value[0], rate = value[1], hop = value[2], state = value[3];
    if (!complete || contract != 1 || hop < 1 || state < 0) {
        return fail("model does not follow kd.contract=1");
    }
    struct Bound {
        const char* key;
        int64_t v, lo, hi;
    };
    const Bound bounds[] = {{"kd.hop", hop, 1, kMaxHop},
                            {"kd.state_size", state, 0, kMaxStateSize},
                            {"kd.latency_samples", latency, 0, kMaxLatency}};
    // Checked before anything is narrowed to 32 bits or used as a size. A hop of 2000000 is
    // reported as "kd.hop=2000000 (1..1048576)".
    for (const Bound& b : bounds) {
        if (b.v < b.lo || b.v > b.hi) {
            return fail("model metadata out of range",
                        std::string(b.key) + "=" + std::to_string(b.v) + " (" +
                            std::to_string(b.lo) + ".." + std::to_string(b.hi) + ")");
        }
    }
    if (rate != e->sample_rate) {
        // Set before failing, so that the silent engine works in, and reports, the model's hop
        // rather than the provisional one.
        e->hop = static_cast<int32_t>(hop);
        return fail("sample rate mismatch", "model wants " + std::to_string(rate) +
                                                " Hz, host gives " +
                                                std::to_string(e->sample_rate) + " Hz");
    }

    std::vector<kd::TensorDesc> ins, outs;
    st = kd::describe_io(api, e->session, alloc, true, &ins);
    if (!st) st = kd::describe_io(api, e->session, alloc, false, &outs);
    if (st) return fail("model tensors", kd::take_status(api, st));
    std::string tensor_error = check_tensors(ins, outs, hop, state);
    if (!tensor_error.empty()) {
        e->hop = static_cast<int32_t>(hop);
        return fail("model tensors do not follow kd.contract=1", tensor_error);
    }

    e->hop = static_cast<int32_t>(hop);
    e->state_size = static_cast<int32_t>(state);
    e->latency = static_cast<int32_t>(latency);
    if (config->mono) {
        // A single channel has nothing to average and keeps the flag at 0, but it still gets its
        // one instance.
        e->mono = e->channels >= 2 ? 1 : 0;
        e->instances = 1;
    } else {
        e->mono = 0;
        e->instances = e->channels;
    }

    const size_t nhop = static_cast<size_t>(e->hop);
    // At least one element, matching the one-value state tensor that a model without state must
    // have.
    const size_t nstate = static_cast<size_t>(e->state_size > 0 ? e->state_size : 1);
    try {
        e->initial_state.assign(nstate, 0.0f);
        e->model_input.assign(nhop, 0.0f);
        e->model_output.assign(nhop, 0.0f);
        // State is kept per instance, while the audio buffers below are needed for each channel
        // even in mono.
        for (int i = 0; i < e->instances; ++i) {
            e->state[i][0].assign(nstate, 0.0f);
            e->state[i][1].assign(nstate, 0.0f);
        }
        for (int c = 0; c < e->channels; ++c) {
            e->channel_input[c].assign(nhop, 0.0f);
            e->channel_output[c].assign(nhop, 0.0f);
            e->channel_delay[c].assign(nhop + static_cast<size_t>(e->latency), 0.0f);
        }
        e->detector_input.assign(nhop, 0.0f);
    } catch (const std::bad_alloc&) {
        // buffers_made is still false here, so fail() replaces the partly built channel buffers
        // with the smaller silent set.
        return fail("out of memory");
    }
    buffers_made = true;
    e->delay_length = e->hop + e->latency;
    // Must follow the allocation of initial_state and come before the reset at the end, which
    // copies it into the running states.
    load_initial_state(e, config->model_path);

    st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &e->mem);
    if (st) return fail("mem", kd::take_status(api, st));
    const int64_t hop_shape[1] = {hop};
    const int64_t state_shape[1] = {static_cast<int64_t>(nstate)};
    // Returns true on failure. The tensor refers to the vector's own memory, so audio and state
    // pass to and from the model without further copies by the runtime.
    auto wrap = [&](std::vector<float>& buf, const int64_t* shape, OrtValue** v) {
        return kd::failed(api, api->CreateTensorWithDataAsOrtValue(
                                   e->mem, buf.data(), buf.size() * sizeof(float), shape, 1,
                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, v));
    };
    if (wrap(e->model_input, hop_shape, &e->input_tensor) ||
        wrap(e->model_output, hop_shape, &e->output_tensor)) {
        return fail("");
    }
    for (int i = 0; i < e->instances; ++i) {
        if (wrap(e->state[i][0], state_shape, &e->state_tensor[i][0]) ||
            wrap(e->state[i][1], state_shape, &e->state_tensor[i][1])) {
            return fail("");
        }
    }
    st = api->CreateIoBinding(e->session, &e->binding);
    if (st) return fail("IoBinding", kd::take_status(api, st));

    // One-pole smoothing with a time constant of 5 ms: at 48000 Hz the coefficient is about
    // 0.00416, and after 240 frames some 63 percent of a level change is done.
    e->gain_coef =
        static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(e->sample_rate) * 0.005)));

    if (config->detector_path && config->detector_path[0]) {
        e->detector_requested = 1;
        // A detector that fails to load does not fail the engine. The handle stays null, the
        // reason is kept in detector_error, and the fail-closed bit decides what a mute policy
        // does.
        e->detector = kd_detector_create(api, e->env, config->detector_path, e->sample_rate,
                                         e->detector_error, sizeof e->detector_error);
    }

    e->failed = 0;
    // Puts the loaded initial state into the running buffers, which hold zeros up to this point.
    kd_engine_reset(e);
    kd::write_error(err, err_size, "");
    return KD_ENGINE_READY;
}

}  // namespace

extern "C" {

int32_t kd_engine_create(const kd_engine_config* config, kd_engine** out, char* err,
                         size_t err_size) {
    if (out) return create_engine(config, out, err, err_size);
    // Nowhere to hand the handle to: the status and text still tell how the model fared, and
    // the engine is released at once instead of leaking.
    kd_engine* e = nullptr;
    // The same path is used with a local handle, which may come back null; destroying null does
    // nothing.
    const int32_t status = create_engine(config, &e, err, err_size);
    kd_engine_destroy(e);
    return status;
}

void kd_engine_destroy(kd_engine* e) {
    if (!e) return;
    // api is null when creation stopped before the runtime was reached, and then no runtime object
    // or detector exists to be released.
    if (const OrtApi* api = e->api) {
        // The binding goes first because it still refers to tensors of the last run. The
        // environment goes last, after both sessions created in it.
        if (e->binding) api->ReleaseIoBinding(e->binding);
        if (e->input_tensor) api->ReleaseValue(e->input_tensor);
        if (e->output_tensor) api->ReleaseValue(e->output_tensor);
        for (auto& pair : e->state_tensor) {
            for (OrtValue* v : pair) {
                if (v) api->ReleaseValue(v);
            }
        }
        if (e->mem) api->ReleaseMemoryInfo(e->mem);
        if (e->session) api->ReleaseSession(e->session);
        // The detector's session lives in the environment, so it goes before it.
        kd_detector_destroy(e->detector);
        e->detector = nullptr;
        if (e->env) api->ReleaseEnv(e->env);
    }
    delete e;
}

// Puts the stream back to its start at a hop boundary. The current gain is kept as it stands, so a
// fade in progress continues from there.
void kd_engine_reset(kd_engine* e) {
    if (!e) return;
    for (int i = 0; i < e->instances; ++i) {
        set_back(e, i);
        e->quiet_hops[i] = 0;
    }
    for (int c = 0; c < e->channels; ++c) {
        std::fill(e->channel_input[c].begin(), e->channel_input[c].end(), 0.0f);
        std::fill(e->channel_output[c].begin(), e->channel_output[c].end(), 0.0f);
        std::fill(e->channel_delay[c].begin(), e->channel_delay[c].end(), 0.0f);
    }
    e->fill_pos = 0;
    e->delay_pos = 0;
    kd_detector_reset(e->detector);
    e->muted = 0;
    e->mute_hold = 0;
}

void kd_engine_process(kd_engine* e, const float* const* in, float* const* out, int32_t frames) {
    // On a bad argument nothing is written, so the output buffers keep their old content.
    if (!e || frames <= 0 || !in || !out) return;
    process_frames(
        e, frames, [in](int c, int32_t i) { return in[c][i]; },
        [out](int c, int32_t i) -> float& { return out[c][i]; });
}

void kd_engine_process_interleaved(kd_engine* e, const float* in, float* out, int32_t frames) {
    if (!e || frames <= 0 || !in || !out) return;
    const size_t ch = static_cast<size_t>(e->channels);
    process_frames(
        e, frames, [in, ch](int c, int32_t i) { return in[static_cast<size_t>(i) * ch + c]; },
        [out, ch](int c, int32_t i) -> float& { return out[static_cast<size_t>(i) * ch + c]; });
}

int32_t kd_engine_process_hops_interleaved(kd_engine* e, const float* in, float* out,
                                           int32_t hops) {
    // A partly filled hop would be overwritten by the copy below, so the call is refused until the
    // sample-wise entries reach a boundary or the engine is reset.
    if (!e || hops < 0 || e->fill_pos != 0) return -1;
    // Zero hops succeed even with null buffers, as this comes before the pointer check.
    if (hops == 0) return 0;
    if (!in || !out) return -1;
    const int ch = e->channels;
    const size_t hop = static_cast<size_t>(e->hop);
    for (int32_t h = 0; h < hops; ++h) {
        const float* hin = in + static_cast<size_t>(h) * hop * static_cast<size_t>(ch);
        float* hout = out + static_cast<size_t>(h) * hop * static_cast<size_t>(ch);
        for (int c = 0; c < ch; ++c) {
            // The whole hop is copied out before any of it is written back, so in and out may be
            // the same buffer.
            float* buf = e->channel_input[c].data();
            for (size_t j = 0; j < hop; ++j)
                buf[j] = hin[j * static_cast<size_t>(ch) + c];
        }
        // The model runs before playback here, which is why this entry has no extra hop of delay.
        process_hop(e);
        for (size_t j = 0; j < hop; ++j) {
            gain_step(e);
            const int32_t dp = e->delay_pos;
            // The slot hop places ahead was written latency samples ago: with hop 480, latency 240
            // and length 720, position 100 reads slot 580.
            const int32_t bypass_pos = (e->hop + dp) % e->delay_length;
            for (int c = 0; c < ch; ++c) {
                const float x = e->channel_input[c][j];
                float* delay = e->channel_delay[c].data();
                // With no latency the computed slot is dp itself, which still holds the sample
                // from one hop earlier, so the current sample is used directly.
                const float bypass = e->latency == 0 ? x : delay[bypass_pos];
                // The line is kept up to date even while the model path is heard, so a later
                // bypass or a change to the sample-wise entries finds the right history.
                delay[dp] = x;
                const float y = e->enabled ? e->channel_output[c][j] : bypass;
                hout[j * static_cast<size_t>(ch) + c] = y * e->gain;
            }
            if (++e->delay_pos == e->delay_length) e->delay_pos = 0;
        }
    }
    return 0;
}

int32_t kd_engine_latency(const kd_engine* e) {
    return e ? e->hop + e->latency : 0;
}
int32_t kd_engine_aligned_latency(const kd_engine* e) {
    return e ? e->latency : 0;
}
int32_t kd_engine_hop(const kd_engine* e) {
    return e ? e->hop : 0;
}
int32_t kd_engine_model_rate(const kd_engine* e) {
    // On a ready engine this equals the model's rate, because creation refuses a mismatch.
    return e ? e->sample_rate : 0;
}
int32_t kd_engine_failed(const kd_engine* e) {
    return e ? e->failed : 1;
}
uint32_t kd_engine_run_errors(const kd_engine* e) {
    return e ? e->run_errors : 0;
}
const char* kd_engine_model_name(const kd_engine* e) {
    // The text lives inside the engine, so the pointer is good until the engine is destroyed.
    return e ? e->model_name : "";
}

void kd_engine_set_enabled(kd_engine* e, int32_t enabled) {
    if (!e) return;
    // Keeping a failed engine enabled makes it play its zeroed outputs; the bypass would let the
    // input through.
    e->enabled = (enabled || e->failed) ? 1 : 0;
}

int32_t kd_engine_set_mono(kd_engine* e, int32_t mono) {
    if (!e) return 0;
    const int32_t want = (mono && e->channels >= 2) ? 1 : 0;
    if (e->failed || want == e->mono) return e->mono;
    // An engine created mono with several channels has a single instance and cannot go per channel
    // later. The reverse works, since mono needs only instance 0.
    if (!want && e->instances < e->channels) return e->mono;
    e->mono = want;
    // The states were built up on a different signal, so each instance starts again from the
    // initial state with its quiet counter at 0.
    for (int i = 0; i < e->instances; ++i) {
        set_back(e, i);
        e->quiet_hops[i] = 0;
    }
    return e->mono;
}

// Sets just the target; the audible level glides there over the following frames.
void kd_engine_set_gate(kd_engine* e, float level) {
    if (!e) return;
    // NaN compares false both ways and ends at 0.
    e->gain_target = level >= 1.0f ? 1.0f : (level > 0.0f ? level : 0.0f);
}

void kd_engine_set_policy(kd_engine* e, uint32_t policy) {
    if (!e) return;
    e->policy = policy;
    // Dropping both mute bits ends a mute at once. Any other change takes effect when the next hop
    // is processed.
    if ((policy & (KD_POLICY_MUTE_FEMALE_SINGING | KD_POLICY_MUTE_FEMALE_VOICE)) == 0) {
        e->muted = 0;
        e->mute_hold = 0;
    }
}

int32_t kd_engine_detector_status(const kd_engine* e, float* probs) {
    if (e && e->detector) {
        // Copying 4 values is within bounds even for a model with fewer outputs, because the
        // detector pads its probabilities to 4.
        if (probs) std::memcpy(probs, kd_detector_probs(e->detector), 4 * sizeof(float));
        return e->muted ? 1 : 0;
    }
    if (probs) std::memset(probs, 0, 4 * sizeof(float));
    if (!e) return -1;
    // Without a detector a mute can only come from the fail-closed bit, so 1 tells that case apart
    // from plain absence.
    return e->muted ? 1 : -1;
}

const char* kd_engine_detector_error(const kd_engine* e) {
    return e ? e->detector_error : "";
}

}  // extern "C"
