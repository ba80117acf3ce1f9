// Engine creation, model loading with the kd.vision contract, parameters, status and errors.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kd_common.h"
#include "vision_internal.h"

namespace {

// Creates an engine handle around ONNX Runtime, opens up to four models for it, runs them and
// reports on its state. Creation still returns a handle when the runtime or a model fails. The
// problems are joined in the handle's error text, and the loaded flags show what can be used.
// Loading also sizes a model's input buffer, which must be filled before run_model wraps it as a
// tensor. Destruction releases the sessions before the environment they were created in.
constexpr size_t kErrorSize = 512;

kd_vision_params default_params() {
    kd_vision_params p;
    p.score_min = 0.1f;
    p.nms_iou = 0.5f;
    p.male_clear = 0.999f;
    p.nsfw_min = 0.6f;
    p.max_classify = 12;
    p.tiles = 3;
    p.tiles_per_frame = 0;
    p.contain = 0.0f;
    p.tile_score_min = 0.0f;
    p.segment_on = 1;
    p.mask_min = 0.15f;
    p.mask_cover_min = 0.25f;
    p.max_segments = 6;
    p.segment_min_px = 48;
    p.cache_frames = 0;
    return p;
}

// Length of the longest prefix of s within max bytes that does not end inside a UTF-8 sequence.
size_t utf8_cut(const std::string& s, size_t max) {
    // Beyond this return s is longer than max, so reading s[max] below stays in range. For the
    // bytes 61 C3 A9 and max 2, s[2] is a continuation byte, i steps back to the lead byte at 1,
    // and the result is 1.
    if (s.size() <= max) return s.size();
    size_t n = max;
    // Step back over continuation bytes to the start of the sequence that crosses the cut.
    size_t i = n;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i < n ? i : n;
}

void release_model(kd_vision* v, kd_model& m) {
    if (m.session) v->api->ReleaseSession(m.session);
    // The reset also clears the loaded flag, labels and input buffer, so a rejected model looks
    // like one that was not opened.
    m = kd_model{};
}

double read_real(const std::string& s, bool* ok) {
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    *ok = end != s.c_str();
    return d;
}

// Opens one model and checks its metadata. Answers whether it is usable.
bool load(kd_vision* v, kd_model& m, const char* path, const char* kind, int threads) {
    // An absent path means the model is not wanted, so no error text is added.
    if (!path || !*path) return false;
    const OrtApi* api = v->api;
    OrtSessionOptions* opts = nullptr;
    if (OrtStatus* st = api->CreateSessionOptions(&opts)) {
        kdv::append_error(v, "session options", kd::take_status(api, st));
        return false;
    }
    // Loading goes on whatever these three setters return.
    kd::failed(api, api->SetIntraOpNumThreads(opts, threads));
    kd::failed(api, api->SetInterOpNumThreads(opts, 1));
    kd::failed(api, api->SetSessionGraphOptimizationLevel(opts, ORT_ENABLE_ALL));
    OrtStatus* st = kd::create_session(api, v->env, path, opts, &m.session);
    // Released before the status is examined, so the success and failure paths both free the
    // options.
    api->ReleaseSessionOptions(opts);
    if (st) {
        m.session = nullptr;
        kdv::append_error(v, path, kd::take_status(api, st));
        return false;
    }
    OrtAllocator* alloc = nullptr;
    OrtModelMetadata* meta = nullptr;
    st = api->GetAllocatorWithDefaultOptions(&alloc);
    if (!st) st = api->SessionGetModelMetadata(m.session, &meta);
    if (st) {
        kdv::append_error(v, path, kd::take_status(api, st));
        release_model(v, m);
        return false;
    }
    bool ok = true;
    std::string value;
    // The checks short-circuit: once one fails, the later keys are not read and the model is
    // rejected below.
    ok = kd::lookup_meta(api, meta, alloc, "kd.vision", &value, 255) && kd::leading_int(value) == 1;
    if (ok) ok = kd::lookup_meta(api, meta, alloc, "kd.kind", &value, 31) && value == kind;
    if (ok) {
        int64_t w = 0, h = 0;
        if (kd::lookup_meta(api, meta, alloc, "kd.input_w", &value, 255))
            w = kd::leading_int(value);
        if (kd::lookup_meta(api, meta, alloc, "kd.input_h", &value, 255))
            h = kd::leading_int(value);
        // The range is checked before narrowing to int. It also caps the input buffer at 3 * 2048
        // * 2048 floats, about 50 MB. A missing size key leaves 0 and fails here.
        ok = w >= 1 && w <= 2048 && h >= 1 && h <= 2048;
        m.w = static_cast<int>(ok ? w : 0);
        m.h = static_cast<int>(ok ? h : 0);
    }
    if (ok && kd::lookup_meta(api, meta, alloc, "kd.pad", &value, 255)) {
        bool read = false;
        const double pad = read_real(value, &read);
        m.pad = read ? static_cast<float>(pad) : 0.0f;
    }
    if (ok && kd::lookup_meta(api, meta, alloc, "kd.context", &value, 255)) {
        bool read = false;
        double c = read_real(value, &read);
        if (!read) c = 0.0;
        // The negated test also rejects NaN, which strtod accepts as a number and which would pass
        // a plain out-of-range comparison.
        if (!(c >= 0.0 && c <= 1.0)) ok = false;
        m.context = static_cast<float>(c);
    }
    if (ok && kd::lookup_meta(api, meta, alloc, "kd.labels", &value, 255)) {
        size_t at = 0;
        // Splits on commas, skipping empty pieces: "man,,woman" gives labels 0 and 1. At most 8
        // labels are kept, each cut to 23 bytes.
        while (at <= value.size() && m.label_count < 8) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            if (comma > at)
                m.labels[m.label_count++] = value.substr(at, std::min<size_t>(comma - at, 23));
            at = comma + 1;
        }
    }
    if (ok && std::strcmp(kind, "classifier") == 0 && m.label_count < 2) ok = false;
    api->ReleaseModelMetadata(meta);

    // The first input's and output's names, whole: a cut name would fail every run.
    char* name = nullptr;
    st = api->SessionGetInputName(m.session, 0, alloc, &name);
    if (!st) {
        m.input_name = name ? name : "";
        // The runtime allocated this string, so it goes back to the same allocator once input_name
        // holds a copy.
        kd::failed(api, api->AllocatorFree(alloc, name));
        name = nullptr;
        st = api->SessionGetOutputName(m.session, 0, alloc, &name);
        if (!st) {
            m.output_name = name ? name : "";
            kd::failed(api, api->AllocatorFree(alloc, name));
        }
    }
    if (st) kdv::append_error(v, path, kd::take_status(api, st));

    if (!ok) {
        char text[600];
        std::snprintf(text, sizeof text, "%s: not an kd.vision %s model", path, kind);
        kdv::append_error(v, text, "");
        release_model(v, m);
        return false;
    }
    try {
        // One float per channel and pixel, matching the shape run_model declares; 224 by 224 gives
        // 150528 floats.
        m.input.assign(static_cast<size_t>(3) * m.w * m.h, 0.0f);
    } catch (const std::bad_alloc&) {
        release_model(v, m);
        return false;
    }
    m.loaded = true;
    return true;
}

}  // namespace

namespace kdv {

void append_error(kd_vision* v, const std::string& step, const std::string& message) {
    size_t len = std::strlen(v->error);
    // At least two bytes must remain for the separator besides the terminator, otherwise the new
    // text is dropped.
    if (len > 509) return;
    std::string text = len ? "; " : "";
    text += step;
    if (!message.empty()) text += ": " + message;
    // The limit keeps one byte for the terminator. With 500 bytes already used, 11 remain, and the
    // separator takes two of them.
    const size_t n = utf8_cut(text, kErrorSize - 1 - len);
    std::memcpy(v->error + len, text.data(), n);
    v->error[len + n] = '\0';
}

// On success the caller owns *out and must release it; *data points into that value and is valid
// until then. On failure *out is null, and *data and *count are left unwritten. dims may be null
// when the shape is not needed.
bool run_model(kd_vision* v, kd_model& m, OrtValue** out, const float** data, size_t* count,
               std::vector<int64_t>* dims) {
    const OrtApi* api = v->api;
    *out = nullptr;
    OrtValue* in = nullptr;
    const int64_t shape[4] = {1, 3, m.h, m.w};
    OrtStatus* st =
        api->CreateTensorWithDataAsOrtValue(v->mem, m.input.data(), m.input.size() * sizeof(float),
                                            shape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in);
    if (st) {
        append_error(v, "input tensor", kd::take_status(api, st));
        return false;
    }
    const char* in_name = m.input_name.c_str();
    const char* out_name = m.output_name.c_str();
    st = api->Run(m.session, nullptr, &in_name, &in, 1, &out_name, 1, out);
    // This frees just the tensor wrapper; the floats belong to m.input and stay for the next run.
    api->ReleaseValue(in);
    if (st) {
        *out = nullptr;
        append_error(v, "run", kd::take_status(api, st));
        return false;
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    st = api->GetTensorTypeAndShape(*out, &info);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t n = 0;
    if (!st) st = api->GetTensorElementType(info, &type);
    if (!st) st = api->GetTensorShapeElementCount(info, &n);
    if (!st && dims) {
        size_t rank = 0;
        st = api->GetDimensionsCount(info, &rank);
        if (!st) {
            dims->assign(rank, 0);
            // A scalar output has rank 0 and no dimensions to fetch, leaving dims empty.
            if (rank) st = api->GetDimensions(info, dims->data(), rank);
        }
    }
    if (info) api->ReleaseTensorTypeAndShapeInfo(info);
    float* p = nullptr;
    // The status is tested first because type is still undefined after a failed query, and that
    // failure is reported further down instead.
    if (!st && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        // Reading other element types as floats would read past the output.
        append_error(v, "output", "not float");
        api->ReleaseValue(*out);
        *out = nullptr;
        return false;
    }
    if (!st) st = api->GetTensorMutableData(*out, reinterpret_cast<void**>(&p));
    if (st) {
        append_error(v, "output", kd::take_status(api, st));
        api->ReleaseValue(*out);
        *out = nullptr;
        return false;
    }
    *data = p;
    *count = p ? n : 0;
    return true;
}

}  // namespace kdv

extern "C" kd_vision* kd_vision_create(const kd_vision_config* config, char* err, size_t err_size) {
    kd_vision* v = new (std::nothrow) kd_vision;
    if (!v) {
        kd::write_error(err, err_size, "out of memory");
        return nullptr;
    }
    v->params = default_params();
    v->policy = config ? config->policy : 0;
    // Exits after the allocation go through here, so the caller's buffer gets the same text as the
    // handle.
    auto finish = [&]() {
        kd::write_error(err, err_size, v->error);
        return v;
    };
    // The shared set-up also keeps the runtime from writing its usage database.
    v->api = kd::runtime_api();
    if (!v->api) {
        kdv::append_error(v, "ONNX Runtime API version mismatch", "");
        return finish();
    }
    if (OrtStatus* st = v->api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "sorvil-vision", &v->env)) {
        v->env = nullptr;
        kdv::append_error(v, "CreateEnv", kd::take_status(v->api, st));
        return finish();
    }
    if (OrtStatus* st =
            v->api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &v->mem)) {
        v->mem = nullptr;
        kdv::append_error(v, "memory info", kd::take_status(v->api, st));
        return finish();
    }
    // Without a configuration the handle has a working runtime but no models.
    if (!config) return finish();
    const int threads = config->threads > 0 ? config->threads : 2;
    // The results are not needed here: each model loads independently, and one failure does not
    // stop the next.
    load(v, v->det, config->detector_path, "detector", threads);
    load(v, v->gender, config->gender_path, "classifier", threads);
    load(v, v->nsfw, config->nsfw_path, "classifier", threads);
    load(v, v->seg, config->segmenter_path, "segmenter", threads);
    if (v->gender.loaded) {
        // Gathers the indices of the labels counted as male. "woman,man,boy" gives indices 1 and 2
        // and a male_count of 2.
        for (int i = 0; i < v->gender.label_count; ++i) {
            const std::string& l = v->gender.labels[i];
            if (l == "man" || l == "boy" || l == "male" || l == "other")
                v->male_idx[v->male_count++] = i;
        }
        if (!v->male_count) {
            kdv::append_error(v, "gender model has no 'man' label", "");
            release_model(v, v->gender);
        }
    }
    if (v->nsfw.loaded) {
        for (int i = 0; i < v->nsfw.label_count; ++i) {
            if (v->nsfw.labels[i] == "nsfw") v->nsfw_index = i;
        }
        // A negative index means no label matched; dropping the model makes kd_vision_status
        // report it as missing when policy asks for it.
        if (v->nsfw_index < 0) {
            kdv::append_error(v, "nudity model has no 'nsfw' label", "");
            release_model(v, v->nsfw);
        }
    }
    return finish();
}

extern "C" void kd_vision_destroy(kd_vision* v) {
    if (!v) return;
    // With no runtime API, creation stopped before making any runtime object, so just the handle
    // is freed.
    if (v->api) {
        release_model(v, v->det);
        release_model(v, v->gender);
        release_model(v, v->nsfw);
        release_model(v, v->seg);
        if (v->mem) v->api->ReleaseMemoryInfo(v->mem);
        if (v->env) v->api->ReleaseEnv(v->env);
    }
    delete v;
}

extern "C" void kd_vision_set_policy(kd_vision* v, int32_t policy) {
    // Changes the flags without loading or releasing models; the next status call uses the new
    // value.
    if (v) v->policy = policy;
}

extern "C" void kd_vision_get_params(const kd_vision* v, kd_vision_params* out) {
    if (v && out) *out = v->params;
}

extern "C" void kd_vision_set_params(kd_vision* v, const kd_vision_params* params) {
    // Replaces the whole set, so to change one value, start from the result of
    // kd_vision_get_params.
    if (v && params) v->params = *params;
}

extern "C" const char* kd_vision_error(const kd_vision* v) {
    // The pointer refers to the handle's own buffer, so it must not be used after
    // kd_vision_destroy.
    return v ? v->error : "no vision";
}

extern "C" float kd_vision_last_nsfw(const kd_vision* v) {
    return v ? v->last_nsfw : -1.0f;
}

// Returns a bit for each model that policy requires but is not loaded: 1 for the detector, 2 for
// nsfw. Policy 3 with just the detector loaded gives 2. A null handle reports both bits. The
// gender and segmenter models do not affect the result.
extern "C" int32_t kd_vision_status(const kd_vision* v) {
    if (!v) return 3;
    int32_t s = 0;
    if ((v->policy & 1) && !v->det.loaded) s |= 1;
    if ((v->policy & 2) && !v->nsfw.loaded) s |= 2;
    return s;
}
