// The engine record shared by model loading and per-frame detection.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>
#include <vector>

#include "kd_vision.h"

struct kd_model {
    OrtSession* session = nullptr;
    int w = 0, h = 0;      // input size, 1..2048 when loaded
    float pad = 0.5f;      // letterbox margin value
    float context = 0.1f;  // segmenter crop margin, 0..1
    int label_count = 0;
    std::string labels[8];                // each at most 23 bytes
    std::string input_name, output_name;  // whole, however long
    std::vector<float> input;             // 3 x w x h, planar
    bool loaded = false;
};

struct kd_gender_entry {
    float box[4];
    float male;
    int age;
};

struct kd_vision {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtMemoryInfo* mem = nullptr;
    kd_model det, gender, nsfw, seg;
    int policy = 0;
    kd_vision_params params{};
    int male_idx[8] = {};
    int male_count = 0;
    float last_nsfw = -1.0f;
    int nsfw_index = -1;
    char error[512] = "";
    // Per-frame working state.
    kd_det scratch[512];
    int ncand = 0;
    unsigned rotation = 0;
    kd_gender_entry cache[64];
    int cache_count = 0;
    std::vector<float> seg_mask;                  // copy of the last segmenter output
    std::vector<std::vector<float>> tile_inputs;  // detector inputs of tiles resampled together
};

namespace kdv {

// Appends "step: message" (or "step") to the error text, "; " between messages; nothing while
// the text holds more than 509 bytes; cut to fit at a character boundary.
void append_error(kd_vision* v, const std::string& step, const std::string& message);

// Runs a model over its filled input buffer; on success *out holds the output value (released
// by the caller) and *data, *count its floats. Failures append "input tensor", "run" or
// "output" with the runtime's message and answer false.
bool run_model(kd_vision* v, kd_model& m, OrtValue** out, const float** data, size_t* count,
               std::vector<int64_t>* dims = nullptr);

// Resamples the frame rectangle x0..x1 by y0..y1 (pixels) into the top-left ow x oh of the
// model's input planes (bilinear up to a step of 2, a box mean above), each byte / 255.
void sample_region(const uint8_t* px, int w, int h, int stride, float x0, float y0, float x1,
                   float y1, int ow, int oh, kd_model& m);

// Sets the model's input to its pad value and letterboxes the region rx, ry, rw, rh into its
// top-left, keeping the aspect; answers the scale (input pixels per frame pixel).
float letterbox_region(const uint8_t* px, int w, int h, int stride, kd_model& m, int rx, int ry,
                       int rw, int rh);

// One square tile of a wide or tall frame, with the edges it shares with other tiles: bit 0
// above, bit 1 below, bit 2 left, bit 3 right.
struct Tile {
    int x, y, side, flags;
};

// The tiles one call scans, advancing the rotation counter when only some are scanned.
std::vector<Tile> plan_tiles(const kd_vision_params& p, unsigned* rotation, int w, int h);

// Letterboxes tiles that lie on the same rows (those of a wide frame), tile k into inputs[k]
// (sized like the model's input), in one pass over those rows when they are resampled by box
// means; each input is then what letterbox_region gives for that tile. Answers their scale, or
// 0 when the tiles do not share rows that way (nothing is written then).
float letterbox_shared(const uint8_t* px, int w, int h, int stride, const kd_model& m,
                       const std::vector<Tile>& tiles, std::vector<std::vector<float>>& inputs);

}  // namespace kdv
