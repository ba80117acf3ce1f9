// libFuzzer entry: any byte string handed to the WAV reader must give a record or an error
// text, never a crash, an over-read or a leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "wav.h"

namespace {

// Reads `data` through a pipe, which cannot seek (small inputs fit the pipe's buffer).
int read_piped(const uint8_t* data, size_t size, wav_data* w, char* err, size_t err_size) {
    int p[2];
    if (pipe(p) != 0) return -1;
    const bool sent = write(p[1], data, size) == static_cast<ssize_t>(size);
    close(p[1]);
    FILE* f = fdopen(p[0], "rb");
    if (!f) {
        close(p[0]);
        return -1;
    }
    const int ok = sent ? wav_read_stream(f, w, err, err_size) : -1;
    std::fclose(f);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    wav_data w;
    char err[128];
    const int ok = wav_read_stream(f, &w, err, sizeof err);
    std::fclose(f);
    if (ok) {
        // Touch every sample so that a record larger than what was allocated shows up.
        volatile float sum = 0;
        for (uint64_t i = 0; i < w.frames * static_cast<uint64_t>(w.channels); ++i)
            sum = sum + w.samples[i];
    } else if (std::memchr(err, 0, sizeof err) == nullptr) {
        __builtin_trap();
    }
    // The same bytes through a pipe give the same record: there the chunks are read past and
    // the samples grow as they come.
    wav_data pw;
    char perr[128];
    const int pok = read_piped(data, size, &pw, perr, sizeof perr);
    if (pok >= 0) {
        if (pok != ok) __builtin_trap();
        if (ok && (pw.channels != w.channels || pw.sample_rate != w.sample_rate ||
                   pw.frames != w.frames ||
                   std::memcmp(pw.samples, w.samples,
                               w.frames * static_cast<uint64_t>(w.channels) * sizeof(float)) != 0))
            __builtin_trap();
        wav_free(&pw);
    }
    wav_free(&w);
    return 0;
}
