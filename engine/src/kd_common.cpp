/*
 * Thin layer over the ONNX Runtime C API that turns its statuses, allocated strings and type
 * records into plain C++ values. The OrtApi from runtime_api is passed to the other helpers as an
 * argument. create_session and describe_io hand a failure status to their caller, who then owns it
 * and ends it with take_status or failed; lookup_meta uses up its own statuses and reports a bool.
 * What describe_io collects, describe turns into text for messages, and write_error carries such
 * text into a caller's fixed buffer.
 */
#include "kd_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kd {

// The static initialiser runs once, even when several threads arrive together, and sets the
// variable before its first call into the runtime. GetApi gives null if the runtime lacks API
// version 19; that null is kept too, so callers must test the result.
const OrtApi* runtime_api() {
    static const OrtApi* api = [] {
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
        const OrtApiBase* base = OrtGetApiBase();
        return base ? base->GetApi(19) : nullptr;
    }();
    return api;
}

void write_error(char* buf, size_t size, const std::string& label, const std::string& detail) {
    if (!buf || size == 0) return;
    std::string text = detail.empty() ? label : label + ": " + detail;
    // One byte is kept for the terminator: with size 8, "detector" is cut to "detecto". The size 0
    // exit above keeps size - 1 from wrapping.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::string take_status(const OrtApi* api, OrtStatus* status) {
    if (!status) return {};
    const char* msg = api->GetErrorMessage(status);
    // The message belongs to the status, so it must be copied before the release.
    std::string text = msg ? msg : "";
    api->ReleaseStatus(status);
    return text;
}

bool failed(const OrtApi* api, OrtStatus* status) {
    if (!status) return false;
    api->ReleaseStatus(status);
    return true;
}

// Decodes each sequence to its code point, then checks the value. For E2 82 AC the lead byte gives
// 2, the next 0x82 and the last 0x20AC. The pointer must not be null.
bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned c = *p;
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            // The terminating zero is no continuation byte either, so a sequence cut off by the
            // end of the string fails here and nothing past it is read.
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 that a two-byte form must reach, so it is refused.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

OrtStatus* create_session(const OrtApi* api, OrtEnv* env, const char* path,
                          const OrtSessionOptions* options, OrtSession** session) {
    // The runtime takes narrow paths here; UTF-8 is checked as a wide conversion would.
    if (!valid_utf8(path)) {
        return api->CreateStatus(ORT_INVALID_ARGUMENT, "model path is not valid UTF-8");
    }
    return api->CreateSession(env, path, options, session);
}

bool lookup_meta(const OrtApi* api, const OrtModelMetadata* meta, OrtAllocator* alloc,
                 const char* key, std::string* value, size_t max_len) {
    char* raw = nullptr;
    if (failed(api, api->ModelMetadataLookupCustomMetadataMap(meta, alloc, key, &raw))) {
        return false;
    }
    if (!raw) return false;
    // Only success writes to value; on the false returns above it keeps its former content.
    value->assign(raw, strnlen(raw, max_len));
    failed(api, api->AllocatorFree(alloc, raw));  // the text is already copied
    return true;
}

int64_t leading_int(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits and gives INT64_MAX, while 8 saturates.
        if (value > (INT64_MAX - (text[i] - '0')) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 + (text[i] - '0');
    }
    if (saturated) return negative ? INT64_MIN : INT64_MAX;
    return negative ? -value : value;
}

OrtStatus* describe_io(const OrtApi* api, OrtSession* session, OrtAllocator* alloc, bool inputs,
                       std::vector<TensorDesc>* out) {
    size_t count = 0;
    OrtStatus* st = inputs ? api->SessionGetInputCount(session, &count)
                           : api->SessionGetOutputCount(session, &count);
    if (st) return st;
    // Sized once up front, so the reference d stays valid within the loop. After a failure the
    // entries not yet reached keep their defaults.
    out->assign(count, TensorDesc{});
    for (size_t i = 0; i < count; ++i) {
        TensorDesc& d = (*out)[i];
        char* name = nullptr;
        st = inputs ? api->SessionGetInputName(session, i, alloc, &name)
                    : api->SessionGetOutputName(session, i, alloc, &name);
        if (st) return st;
        d.name = name ? name : "";
        failed(api, api->AllocatorFree(alloc, name));
        OrtTypeInfo* info = nullptr;
        st = inputs ? api->SessionGetInputTypeInfo(session, i, &info)
                    : api->SessionGetOutputTypeInfo(session, i, &info);
        if (st) return st;
        const OrtTensorTypeAndShapeInfo* tinfo = nullptr;
        st = api->CastTypeInfoToTensorInfo(info, &tinfo);
        // For a sequence or map the cast succeeds but leaves tinfo null, and the entry stays
        // marked as not a tensor.
        if (!st && tinfo) {
            d.is_tensor = true;
            size_t n = 0;
            st = api->GetTensorElementType(tinfo, &d.type);
            if (!st) st = api->GetDimensionsCount(tinfo, &n);
            if (!st) {
                d.dims.assign(n, 0);
                if (n) st = api->GetDimensions(tinfo, d.dims.data(), n);
            }
        }
        // tinfo points into info, so the release waits until the shape is read, and it comes
        // before the status check so that a failure does not leak info.
        api->ReleaseTypeInfo(info);
        if (st) return st;
    }
    return nullptr;
}

// A negative dimension is one the model leaves open and prints as "?", so {1, -1} of floats gives
// "float [1, ?]"; a scalar gives "float []".
std::string describe(const TensorDesc& d) {
    if (!d.is_tensor) return "not a tensor";
    std::string text;
    switch (d.type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            text = "float";
            break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            text = "double";
            break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            text = "float16";
            break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            text = "int64";
            break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            text = "int32";
            break;
        default:
            text = "type " + std::to_string(static_cast<int>(d.type));
            break;
    }
    text += " [";
    for (size_t i = 0; i < d.dims.size(); ++i) {
        if (i) text += ", ";
        text += d.dims[i] < 0 ? std::string("?") : std::to_string(d.dims[i]);
    }
    return text + "]";
}

}  // namespace kd
