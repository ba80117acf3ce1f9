// Voice detector: spectral front end (pre-emphasis, Hann window, mixed-radix FFT, power
// spectrum) and the classifier run every few frames.
#include "kd_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kd_common.h"

namespace {

// Turns a stream of samples into voice probabilities. Pre-emphasised samples slide through an
// analysis buffer; each time it is due it is windowed and transformed, and its power row enters a
// ring of recent rows. After a set number of rows the ring is unrolled into the model input and an
// ONNX Runtime session fills the probabilities that callers read between pushes. Creation checks
// the metadata and the tensor shapes before it sizes the buffers, and the runtime's tensors then
// wrap those buffers directly, so they must keep their address until release. Reset clears the
// running state but keeps tables, window and session.
constexpr int32_t kMaxOutputs = 4096;
// Bounds that keep the ring, the model input and the FFT tables small and their sizes exact.
constexpr int64_t kMaxFftSize = 65536;
constexpr int64_t kMaxFrames = 4096;
// Upper limit for the release time in seconds, which the engine multiplies by its sample rate to
// get a hold in samples.
constexpr double kMaxReleaseSeconds = 3600.0;
constexpr size_t kMetaLen = 63;

}  // namespace

// Holds the session, the tables fixed at creation and the running state of one stream. The two
// tensors point into model_input and model_output, so those vectors must not be resized once the
// tensors exist.
struct kd_detector {
    const OrtApi* api = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* mem = nullptr;
    OrtValue* input_tensor = nullptr;
    OrtValue* output_tensor = nullptr;
    int32_t sample_rate = 0;
    int32_t n_fft = 0;
    int32_t win = 0;
    int32_t hop = 0;
    int32_t frames = 0;
    int32_t bins = 0;
    // Counted in frames, not samples: with a hop of 128 and a value of 25, evaluations are 3200
    // samples apart.
    int32_t eval_every = 0;
    float preemph = 0;
    float threshold = 0;
    float release_s = 0;
    // n_fft = radix * pow2, with radix 1 or 3. The transform runs radix separate power-of-two FFTs
    // and then combines them.
    int32_t radix = 1;
    int32_t pow2 = 0;
    std::vector<int32_t> bitrev;
    std::vector<float> tw_cos, tw_sin;      // butterflies: -2 pi j / pow2
    std::vector<float> comb_cos, comb_sin;  // combining: -2 pi k / n_fft
    // Scratch for one transform: radix blocks of pow2 values each, overwritten by every frame.
    std::vector<float> work_re, work_im;
    std::vector<float> window;
    // Last raw input sample, before pre-emphasis. Keeping it here lets the filter run on across
    // push calls of any length.
    float prev = 0;
    std::vector<float> analysis;
    // Samples gathered before the first frame. It climbs to n_fft and stays there until a reset,
    // after which since_frame takes over.
    int32_t filled = 0;
    int32_t since_frame = 0;
    // frames rows of bins power values. ring_pos is the row written next, which is also the oldest
    // one.
    std::vector<float> ring;
    int32_t ring_pos = 0;
    int32_t since_eval = 0;
    std::vector<float> model_input;
    int32_t nout = 0;
    std::vector<float> model_output;
    // Holds at least 4 values even when the model has fewer outputs; the surplus entries stay 0.
    std::vector<float> probs;
};

namespace {

// Works on a half-built detector, since each handle is tested before its release. The tensors go
// before the delete because they refer to memory inside the vectors that the delete frees.
void release(kd_detector* d) {
    if (!d) return;
    if (const OrtApi* api = d->api) {
        if (d->input_tensor) api->ReleaseValue(d->input_tensor);
        if (d->output_tensor) api->ReleaseValue(d->output_tensor);
        if (d->mem) api->ReleaseMemoryInfo(d->mem);
        if (d->session) api->ReleaseSession(d->session);
    }
    delete d;
}

// Common exit of creation: writes the text, frees whatever was built so far and returns null, so
// that callers can return its result directly. d may be null.
kd_detector* fail(kd_detector* d, char* err, size_t size, const std::string& label,
                  const std::string& detail = {}) {
    kd::write_error(err, size, "detector: " + label, detail);
    release(d);
    return nullptr;
}

// Needs pow2 to be a power of two of at least 2. Everything is computed in double and rounded once
// to float, so errors do not build up along the tables.
void build_fft_tables(kd_detector* d) {
    const int32_t m = d->pow2, n = d->n_fft;
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    d->bitrev.assign(static_cast<size_t>(m), 0);
    for (int32_t j = 0; j < m; ++j) {
        // Mirrors the low bits of j: with m = 8 (3 bits), j = 1 (001) gives 4 (100) and j = 3
        // (011) gives 6 (110).
        int32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((j >> b) & 1) << (bits - 1 - b);
        d->bitrev[static_cast<size_t>(j)] = r;
    }
    const double two_pi = 2.0 * M_PI;
    d->tw_cos.assign(static_cast<size_t>(m / 2), 0.0f);
    d->tw_sin.assign(static_cast<size_t>(m / 2), 0.0f);
    for (int32_t j = 0; j < m / 2; ++j) {
        d->tw_cos[static_cast<size_t>(j)] = static_cast<float>(std::cos(-two_pi * j / m));
        d->tw_sin[static_cast<size_t>(j)] = static_cast<float>(std::sin(-two_pi * j / m));
    }
    // The combining table has all n entries rather than half, because frame() looks it up with r *
    // k reduced modulo n.
    d->comb_cos.assign(static_cast<size_t>(n), 0.0f);
    d->comb_sin.assign(static_cast<size_t>(n), 0.0f);
    for (int32_t k = 0; k < n; ++k) {
        d->comb_cos[static_cast<size_t>(k)] = static_cast<float>(std::cos(-two_pi * k / n));
        d->comb_sin[static_cast<size_t>(k)] = static_cast<float>(std::sin(-two_pi * k / n));
    }
}

// One frame: window the analysis buffer, transform it and store its power row in the ring.
void frame(kd_detector* d) {
    const int32_t m = d->pow2, radix = d->radix, n = d->n_fft;
    float* re = d->work_re.data();
    float* im = d->work_im.data();
    const float* x = d->analysis.data();
    const float* w = d->window.data();
    // Sub-sequence r (samples r, r + radix, ...) goes to re/im[r*m .. r*m + m), bit-reversed.
    for (int32_t r = 0; r < radix; ++r) {
        float* sre = re + static_cast<size_t>(r) * m;
        float* sim = im + static_cast<size_t>(r) * m;
        for (int32_t j = 0; j < m; ++j) {
            // With radix 3 the sub-sequences are samples 0, 3, 6..., then 1, 4, 7... and 2, 5,
            // 8...; with radix 1 there is a single one holding every sample.
            const int32_t t = r + radix * j;
            sre[d->bitrev[static_cast<size_t>(j)]] = x[t] * w[t];
            sim[d->bitrev[static_cast<size_t>(j)]] = 0.0f;
        }
        // In-place butterflies, with blocks doubling from 2 to m. They rely on the bit-reversed
        // order stored above and leave the spectrum in natural order.
        for (int32_t size = 2; size <= m; size <<= 1) {
            // One twiddle table serves all sizes by striding: for m = 8 and size = 4, step is 2,
            // so entries 0 and 2 are used.
            const int32_t half = size >> 1, step = m / size;
            for (int32_t start = 0; start < m; start += size) {
                for (int32_t j = 0; j < half; ++j) {
                    const float wr = d->tw_cos[static_cast<size_t>(j * step)];
                    const float wi = d->tw_sin[static_cast<size_t>(j * step)];
                    const int32_t a = start + j, b = a + half;
                    // The product is taken into locals first, because sre[b] and sim[b] are both
                    // overwritten below and both are needed for it.
                    const float br = sre[b] * wr - sim[b] * wi;
                    const float bi = sre[b] * wi + sim[b] * wr;
                    sre[b] = sre[a] - br;
                    sim[b] = sim[a] - bi;
                    sre[a] += br;
                    sim[a] += bi;
                }
            }
        }
    }
    float* row = d->ring.data() + static_cast<size_t>(d->ring_pos) * d->bins;
    for (int32_t k = 0; k < d->bins; ++k) {
        // Each sub-spectrum repeats with period m. For n_fft = 384 and m = 128, bin 150 reads
        // entry 22 of every block. With radix 1, k never reaches m and the inner loop does not
        // run.
        const int32_t km = k % m;
        float xr = re[km], xi = im[km];
        for (int32_t r = 1; r < radix; ++r) {
            // The rotation angle repeats every n steps: for n = 384, k = 192 and r = 2 the product
            // 384 wraps to entry 0.
            const int32_t idx = static_cast<int32_t>((static_cast<int64_t>(r) * k) % n);
            const float cr = d->comb_cos[static_cast<size_t>(idx)];
            const float ci = d->comb_sin[static_cast<size_t>(idx)];
            const float yr = re[static_cast<size_t>(r) * m + km];
            const float yi = im[static_cast<size_t>(r) * m + km];
            xr += yr * cr - yi * ci;
            xi += yr * ci + yi * cr;
        }
        // Squared magnitude, with no scaling by n_fft or by the window's sum.
        row[k] = xr * xr + xi * xi;
    }
    // After the step ring_pos names the oldest row, which is what window_to() starts from.
    d->ring_pos = (d->ring_pos + 1) % d->frames;
    // Keeps the newest n - hop samples at the front; push() writes the next hop samples behind
    // them. The ranges can overlap, hence memmove. When hop equals n_fft nothing is moved.
    std::memmove(d->analysis.data(), d->analysis.data() + d->hop,
                 sizeof(float) * static_cast<size_t>(n - d->hop));
}

// Transposes the ring into bin-major order: out[b * frames + f] is bin b of the f-th oldest row.
// Until the ring has filled once after a reset, the oldest frames are zeros.
void window_to(const kd_detector* d, float* out) {
    const int32_t frames = d->frames, bins = d->bins;
    for (int32_t f = 0; f < frames; ++f) {
        const float* row = d->ring.data() + static_cast<size_t>((d->ring_pos + f) % frames) * bins;
        for (int32_t b = 0; b < bins; ++b)
            out[static_cast<size_t>(b) * frames + f] = row[b];
    }
}

// Returns 1 when the evaluation is done (run or silent), -1 when it failed.
int evaluate(kd_detector* d) {
    window_to(d, d->model_input.data());
    double sum = 0.0;
    for (float v : d->model_input)
        sum += v;
    // A window whose summed power averages below 0.000001 per frame counts as silence: the model
    // is not run and the probabilities become 0. With 100 frames the limit is 0.0001.
    if (sum < d->frames * 0.000001) {
        std::fill(d->probs.begin(), d->probs.end(), 0.0f);
        return 1;
    }
    const OrtApi* api = d->api;
    const char* in_name = "power";
    const char* out_name = "probs";
    // output_tensor is already set, so the runtime writes into model_output instead of allocating
    // a new value. The input was refreshed in place through model_input.
    if (kd::failed(api, api->Run(d->session, nullptr, &in_name, &d->input_tensor, 1, &out_name, 1,
                                 &d->output_tensor))) {
        return -1;
    }
    for (int32_t i = 0; i < d->nout; ++i) {
        const float v = d->model_output[static_cast<size_t>(i)];
        if (!std::isfinite(v)) return -1;
        d->probs[static_cast<size_t>(i)] = v;
    }
    return 1;
}

// A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4. The first test
// keeps out 0, which would pass the second.
bool is_pow2(int32_t v) {
    return v >= 1 && (v & (v - 1)) == 0;
}

// Builds the detail of a range error, for example "kd.det_n_fft=70000 (1..65536)", quoting the
// metadata text as it was read.
std::string range_text(const char* key, const std::string& value, const char* range) {
    return std::string(key) + "=" + value + " (" + range + ")";
}

}  // namespace

extern "C" {

kd_detector* kd_detector_create(const OrtApi* api, OrtEnv* env, const char* model_path,
                                int32_t sample_rate, char* err, size_t err_size) {
    if (!api || !env || !model_path) return fail(nullptr, err, err_size, "no model");
    kd_detector* d = new (std::nothrow) kd_detector();
    if (!d) return fail(nullptr, err, err_size, "out of memory");
    d->api = api;

    OrtSessionOptions* options = nullptr;
    OrtStatus* st = api->CreateSessionOptions(&options);
    if (st) return fail(d, err, err_size, "options", kd::take_status(api, st));
    // These three settings are tuning only: their results are not acted on, and creation goes on
    // whatever they return.
    kd::failed(api, api->SetIntraOpNumThreads(options, 1));
    kd::failed(api, api->SetInterOpNumThreads(options, 1));
    kd::failed(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    st = kd::create_session(api, env, model_path, options, &d->session);
    // Released before the status is looked at, so that both outcomes free the options.
    api->ReleaseSessionOptions(options);
    if (st) return fail(d, err, err_size, "cannot load", kd::take_status(api, st));

    OrtAllocator* alloc = nullptr;
    st = api->GetAllocatorWithDefaultOptions(&alloc);
    OrtModelMetadata* meta = nullptr;
    if (!st) st = api->SessionGetModelMetadata(d->session, &meta);
    if (st) return fail(d, err, err_size, "metadata", kd::take_status(api, st));

    // The order fixes the indices used for v and have below. The first seven keys are required,
    // the last three optional.
    static const char* const kKeys[10] = {
        "kd.detector",      "kd.det_sample_rate",    "kd.det_n_fft",   "kd.det_win",
        "kd.det_hop",       "kd.det_frames",         "kd.det_preemph", "kd.det_threshold",
        "kd.det_release_s", "kd.det_eval_every_hops"};
    std::string v[10];
    bool have[10];
    for (int k = 0; k < 10; ++k)
        have[k] = kd::lookup_meta(api, meta, alloc, kKeys[k], &v[k], kMetaLen);
    api->ReleaseModelMetadata(meta);
    bool complete = true;
    for (int k = 0; k < 7; ++k)
        complete = complete && have[k];
    if (!complete || kd::leading_int(v[0]) != 1) {
        return fail(d, err, err_size, "not an kd.detector=1 model");
    }

    const int64_t rate = kd::leading_int(v[1]);
    const int64_t n_fft = kd::leading_int(v[2]);
    const int64_t win = kd::leading_int(v[3]);
    const int64_t hop = kd::leading_int(v[4]);
    const int64_t frames = kd::leading_int(v[5]);
    const double preemph = std::strtod(v[6].c_str(), nullptr);
    // An absent or empty optional value falls back to a default: threshold 0.5, release 2 seconds,
    // one evaluation per 25 frames.
    const double threshold = (have[7] && !v[7].empty()) ? std::strtod(v[7].c_str(), nullptr) : 0.5;
    const double release = (have[8] && !v[8].empty()) ? std::strtod(v[8].c_str(), nullptr) : 2.0;
    const int64_t eval_every = (have[9] && !v[9].empty()) ? kd::leading_int(v[9]) : 25;
    // The front end does not resample, so bins would stand for other frequencies at another rate.
    // A mismatch is refused instead.
    if (rate != sample_rate) {
        return fail(d, err, err_size, "sample rate mismatch",
                    "model wants " + std::to_string(rate) + " Hz, engine runs at " +
                        std::to_string(sample_rate) + " Hz");
    }
    const char* bad = "bad front-end metadata";
    // win <= n_fft lets the window fit the frame. hop <= n_fft keeps both the write position n_fft
    // - hop in push() and the length moved in frame() from going negative.
    if (n_fft < 1 || win < 1 || win > n_fft || hop < 1 || hop > n_fft || frames < 1 ||
        eval_every < 1) {
        return fail(d, err, err_size, bad);
    }
    // Values the sizes and the mute hold are computed from must stay in range.
    if (n_fft > kMaxFftSize) {
        return fail(d, err, err_size, bad, range_text(kKeys[2], v[2], "1..65536"));
    }
    if (frames > kMaxFrames) {
        return fail(d, err, err_size, bad, range_text(kKeys[5], v[5], "1..4096"));
    }
    if (eval_every > INT32_MAX) {
        return fail(d, err, err_size, bad, range_text(kKeys[9], v[9], "1..2147483647"));
    }
    // strtod also accepts "inf" and "nan", so parsing alone does not guarantee a usable number.
    if (!std::isfinite(preemph)) {
        return fail(d, err, err_size, bad, range_text(kKeys[6], v[6], "a finite number"));
    }
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(threshold >= 0.0 && threshold <= 1.0)) {
        return fail(d, err, err_size, bad, range_text(kKeys[7], v[7], "0..1"));
    }
    if (!(release >= 0.0 && release <= kMaxReleaseSeconds)) {
        return fail(d, err, err_size, bad, range_text(kKeys[8], v[8], "0..3600"));
    }
    d->sample_rate = sample_rate;
    d->n_fft = static_cast<int32_t>(n_fft);
    d->win = static_cast<int32_t>(win);
    d->hop = static_cast<int32_t>(hop);
    d->frames = static_cast<int32_t>(frames);
    d->eval_every = static_cast<int32_t>(eval_every);
    d->preemph = static_cast<float>(preemph);
    d->threshold = static_cast<float>(threshold);
    d->release_s = static_cast<float>(release);
    // The input is real, so the upper half of the spectrum mirrors the lower: n_fft = 512 needs
    // 257 bins.
    d->bins = d->n_fft / 2 + 1;

    std::vector<kd::TensorDesc> ins, outs;
    st = kd::describe_io(api, d->session, alloc, true, &ins);
    if (!st) st = kd::describe_io(api, d->session, alloc, false, &outs);
    if (st) return fail(d, err, err_size, "output shape", kd::take_status(api, st));
    const kd::TensorDesc* probs = nullptr;
    for (const auto& o : outs) {
        if (o.name == "probs") probs = &o;
    }
    // Falling back to the first output lets the shape checks report their own errors; the name
    // itself is still required further down.
    if (!probs && !outs.empty()) probs = &outs[0];
    if (!probs || !probs->is_tensor) return fail(d, err, err_size, "output shape");
    if (probs->dims.size() != 2) return fail(d, err, err_size, "output must be [1, n]");
    const int64_t n = probs->dims[1];
    // The output buffer is allocated up front, so the count must be a concrete positive number; a
    // negative dimension is refused here.
    if (n < 1 || n > kMaxOutputs) return fail(d, err, err_size, "bad output size");
    d->nout = static_cast<int32_t>(n);

    // 512 gives 1 x 512 and 384 gives 3 x 128. 576 gives 3 x 192 and is refused below, as only one
    // factor of 3 is split off.
    d->radix = d->n_fft % 3 == 0 ? 3 : 1;
    d->pow2 = d->n_fft / d->radix;
    if (d->pow2 < 2 || !is_pow2(d->pow2)) {
        return fail(d, err, err_size, "n_fft must be 2^k or 3*2^k");
    }

    // A model whose tensors disagree with its metadata would fail every evaluation.
    const kd::TensorDesc* power = nullptr;
    for (const auto& i : ins) {
        if (i.name == "power") power = &i;
    }
    // evaluate() passes exactly one input and asks for one output by these names. Further outputs
    // do no harm, since they are not requested.
    if (ins.size() != 1 || !power || probs->name != "probs") {
        return fail(d, err, err_size, "model needs the input power and the output probs");
    }
    // A negative dimension is one the model leaves open, so it accepts whatever size the metadata
    // gives.
    auto dim_ok = [](int64_t have_dim, int64_t want) { return have_dim < 0 || have_dim == want; };
    if (!power->is_tensor || power->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
        power->dims.size() != 3 || !dim_ok(power->dims[0], 1) || !dim_ok(power->dims[1], d->bins) ||
        !dim_ok(power->dims[2], d->frames)) {
        return fail(d, err, err_size, "input must be [1, bins, frames]",
                    "the model has " + kd::describe(*power) + ", the metadata gives [1, " +
                        std::to_string(d->bins) + ", " + std::to_string(d->frames) + "]");
    }
    if (probs->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return fail(d, err, err_size, "output must be float", kd::describe(*probs));
    }

    const size_t nf = static_cast<size_t>(d->n_fft);
    const size_t window_floats = static_cast<size_t>(d->bins) * static_cast<size_t>(d->frames);
    // At least 4 values, as the header promises to readers of the probabilities. The output tensor
    // itself covers just nout of them.
    const size_t nprob = static_cast<size_t>(d->nout < 4 ? 4 : d->nout);
    try {
        build_fft_tables(d);
        d->work_re.assign(nf, 0.0f);
        d->work_im.assign(nf, 0.0f);
        d->window.assign(nf, 0.0f);
        d->analysis.assign(nf, 0.0f);
        d->ring.assign(window_floats, 0.0f);
        d->model_input.assign(window_floats, 0.0f);
        d->model_output.assign(nprob, 0.0f);
        d->probs.assign(nprob, 0.0f);
    } catch (const std::bad_alloc&) {
        return fail(d, err, err_size, "out of memory");
    }

    // Symmetric Hann window, centred in the FFT frame with zeros on both sides. A window of
    // one sample is a single 1.
    const int32_t offset = (d->n_fft - d->win) / 2;
    // The general formula would divide by win - 1 = 0 here.
    if (d->win == 1) {
        d->window[static_cast<size_t>(offset)] = 1.0f;
    } else {
        // For win = 5 the values are 0, 0.5, 1, 0.5, 0; with n_fft = 8 the offset is 1 and they
        // land on positions 1 to 5.
        for (int32_t j = 0; j < d->win; ++j) {
            d->window[static_cast<size_t>(offset + j)] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * j / (d->win - 1)));
        }
    }

    st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &d->mem);
    if (st) return fail(d, err, err_size, "mem", kd::take_status(api, st));
    const int64_t in_shape[3] = {1, d->bins, d->frames};
    const int64_t out_shape[2] = {1, d->nout};
    // The runtime uses the given memory without copying it, which is why all vectors were sized
    // beforehand.
    st = api->CreateTensorWithDataAsOrtValue(d->mem, d->model_input.data(),
                                             window_floats * sizeof(float), in_shape, 3,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &d->input_tensor);
    if (!st) {
        st = api->CreateTensorWithDataAsOrtValue(
            d->mem, d->model_output.data(), static_cast<size_t>(d->nout) * sizeof(float), out_shape,
            2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &d->output_tensor);
    }
    if (st) return fail(d, err, err_size, "tensor", kd::take_status(api, st));

    kd_detector_reset(d);
    return d;
}

void kd_detector_destroy(kd_detector* d) {
    release(d);
}

// The next frame again needs a full n_fft samples. Clearing probs keeps a reader from seeing
// results of the earlier stream.
void kd_detector_reset(kd_detector* d) {
    if (!d) return;
    d->prev = 0.0f;
    d->filled = 0;
    d->since_frame = 0;
    d->ring_pos = 0;
    d->since_eval = 0;
    std::fill(d->analysis.begin(), d->analysis.end(), 0.0f);
    std::fill(d->ring.begin(), d->ring.end(), 0.0f);
    std::fill(d->probs.begin(), d->probs.end(), 0.0f);
}

// The outcome does not depend on how a stream is cut into calls, as every counter lives in the
// detector. One call may cover several frames and evaluations.
int32_t kd_detector_push(kd_detector* d, const float* samples, int32_t count) {
    if (!d || !samples || count < 1) return 0;
    int32_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = x - d->preemph * d->prev;
        d->prev = x;
        bool due;
        if (d->filled < d->n_fft) {
            d->analysis[static_cast<size_t>(d->filled++)] = y;
            due = d->filled == d->n_fft;
        } else {
            // Later frames need just hop new samples, written at the tail: with n_fft = 512 and
            // hop = 128 they fill positions 384 to 511.
            d->analysis[static_cast<size_t>(d->n_fft - d->hop + d->since_frame++)] = y;
            due = d->since_frame == d->hop;
            if (due) d->since_frame = 0;
        }
        if (!due) continue;
        frame(d);
        // With those sizes and eval_every = 25, the first evaluation comes after 512 + 24 * 128 =
        // 3584 samples.
        if (++d->since_eval < d->eval_every) continue;
        d->since_eval = 0;
        // A failure sticks for the rest of the call, but the remaining samples are still consumed
        // so that the stream position stays right.
        if (evaluate(d) < 0) {
            result = -1;
        } else if (result == 0) {
            result = 1;
        }
    }
    return result;
}

// The pointer stays the same until the detector is destroyed, while the values change with pushes
// and resets.
const float* kd_detector_probs(const kd_detector* d) {
    return d ? d->probs.data() : nullptr;
}
float kd_detector_threshold(const kd_detector* d) {
    return d ? d->threshold : 0.0f;
}
float kd_detector_release_s(const kd_detector* d) {
    return d ? d->release_s : 0.0f;
}
int32_t kd_detector_hop(const kd_detector* d) {
    return d ? d->hop : 0;
}
int32_t kd_detector_eval_every(const kd_detector* d) {
    return d ? d->eval_every : 0;
}
int32_t kd_detector_nout(const kd_detector* d) {
    return d ? d->nout : 0;
}

int32_t kd_detector_power_window(const kd_detector* d, float* out, size_t capacity) {
    if (!d || !out) return 0;
    // capacity counts floats, not bytes, and nothing is written when it is too small.
    if (capacity < static_cast<size_t>(d->bins) * static_cast<size_t>(d->frames)) return 0;
    window_to(d, out);
    return 1;
}

}  // extern "C"
