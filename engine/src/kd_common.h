// Helpers shared by the engine and the detector: error texts, metadata, tensor descriptions.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kd {

// The runtime's API, set up once for every engine and detector of the process. The runtime
// otherwise keeps a usage database under the user's cache folder and syncs it at every engine
// start; no program of ours writes it.
const OrtApi* runtime_api();

// Writes "label" or "label: detail" into buf, cut to size; nothing when buf is null or size 0.
void write_error(char* buf, size_t size, const std::string& label, const std::string& detail = {});

// The runtime's message of a status (empty for success); the status is released.
std::string take_status(const OrtApi* api, OrtStatus* status);

// Releases a status and tells whether it was a failure.
bool failed(const OrtApi* api, OrtStatus* status);

bool valid_utf8(const char* s);

// Creates a session from a UTF-8 path; invalid UTF-8 gives an invalid-argument status.
OrtStatus* create_session(const OrtApi* api, OrtEnv* env, const char* path,
                          const OrtSessionOptions* options, OrtSession** session);

// Looks a key up in the model's custom metadata. Returns false when it is missing (or the
// lookup fails); the value is cut to max_len bytes.
bool lookup_meta(const OrtApi* api, const OrtModelMetadata* meta, OrtAllocator* alloc,
                 const char* key, std::string* value, size_t max_len);

// The leading decimal integer of a text (optional blanks and sign); no digits gives 0; values
// beyond 64 bits saturate.
int64_t leading_int(const std::string& text);

struct TensorDesc {
    std::string name;
    bool is_tensor = false;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::vector<int64_t> dims;
};

// Describes every input (or output) of a session. Returns the runtime's failure, if any.
OrtStatus* describe_io(const OrtApi* api, OrtSession* session, OrtAllocator* alloc, bool inputs,
                       std::vector<TensorDesc>* out);

// "float [480]", "double [1, 960]", "not a tensor".
std::string describe(const TensorDesc& d);

}  // namespace kd
