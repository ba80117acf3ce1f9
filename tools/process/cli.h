// Command line of kd-process.
#pragma once

#include <cstdint>

namespace kdp {

inline constexpr const char* kUsageWav =
    "usage: kd-process -m model.onnx [--mono] [-d detector.onnx "
    "--mute-female-singing|--mute-female-voice [--fail-closed]] [--keep-delay] [--block N] "
    "[--aligned] in.wav out.wav\n";
inline constexpr const char* kUsageRaw =
    "usage: kd-process -m model.onnx [--mono] [-d ...] --raw [--channels 1|2] [--rate 48000] "
    "< in.f32 > out.f32\n";

// Frames per processing call are bounded so that block x channels x 4 bytes stays far inside
// every size type on the way (about 32 MiB of buffers at 8 channels).
inline constexpr int64_t kMaxBlock = int64_t{1} << 20;

struct Options {
    const char* model = nullptr;
    const char* detector = nullptr;
    bool mono = false;
    unsigned policy = 0;
    bool keep_delay = false;
    int64_t block = 256;
    bool aligned = false;
    bool raw = false;
    int64_t channels = 2;
    int64_t rate = 48000;
    const char* in = nullptr;
    const char* out = nullptr;
};

enum class Parse { kOk, kWavUsage, kRawUsage };

// Leading decimal integer of `s` as atoi reads it (blanks, a sign, digits; none gives 0),
// saturated to the 32-bit range instead of overflowing.
int64_t leading_int(const char* s);

// Fills `o` from the arguments. Options may come in any order and be repeated (last value
// wins, policy bits add up); a value option standing last counts as a positional argument.
// Returns which usage text to print when the command line is not complete.
Parse parse_args(int argc, const char* const* argv, Options* o);

}  // namespace kdp
