// libFuzzer entry: any byte string handed to the WAV reader must give a record or an error
// text, never a crash, an over-read or a leak.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    wav_data w;
    char err[128];
    if (wav_read_stream(f, &w, err, sizeof err)) {
        // Touch every sample so that a record larger than what was allocated shows up.
        volatile float sum = 0;
        for (uint64_t i = 0; i < w.frames * static_cast<uint64_t>(w.channels); ++i)
            sum = sum + w.samples[i];
        wav_free(&w);
    } else if (std::memchr(err, 0, sizeof err) == nullptr) {
        __builtin_trap();
    }
    std::fclose(f);
    return 0;
}
