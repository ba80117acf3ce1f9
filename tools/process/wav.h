// WAV files in and out of the offline tool: every common PCM and float layout is read into
// interleaved 32-bit floats; output is always 32-bit float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A decoded WAV file. `samples` holds frames x channels interleaved floats, allocated with
// malloc (so the tool may grow it in place); wav_free releases it.
struct wav_data {
    int channels = 0;
    int sample_rate = 0;
    uint64_t frames = 0;
    float* samples = nullptr;
};

// Reads the file at `path`. Returns 1 with `out` filled, or 0 with one of "cannot open <path>",
// "not a RIFF/WAVE file", "no data chunk", "data before fmt", "unsupported format F/B bit",
// "out of memory", "truncated file" in `err` (cut to `err_size`).
int wav_read(const char* path, wav_data* out, char* err, size_t err_size);

// The same over an open stream positioned at the file's first byte (the stream is not closed).
int wav_read_stream(FILE* f, wav_data* out, char* err, size_t err_size);

// The shape alone (channels, rate, the frames wav_read would give; no samples), with the same
// checks and texts as wav_read up to the data chunk.
int wav_probe(const char* path, wav_data* out, char* err, size_t err_size);

void wav_free(wav_data* w);

// Largest sample payload, in bytes, that the 32-bit size fields of a WAV header can describe.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// True when a float32 file of this shape fits the 32-bit size fields.
bool wav_f32_fits(int channels, uint64_t frames);

// Writes `w` as a float32 WAV file. The file is written to "<path>.tmp" beside the target and
// renamed over it only once complete, so a failure never leaves a partial file under `path`.
// Returns 1 on success, 0 on any failure (with a reason in `err` when one is given); a shape
// whose sizes do not fit the header is refused before anything is written.
int wav_write_f32(const char* path, const wav_data* w, char* err = nullptr, size_t err_size = 0);

// The same written piece by piece, for output that is produced while it is written.
// wav_writer_open refuses a shape that does not fit (null, with the reason in `err`);
// wav_writer_append adds frames in order (0 once anything failed, or past the declared count),
// sending them on to the disk every few megabytes, so that it may wait for the disk;
// wav_writer_commit checks that every declared frame came, closes the file and renames it into
// place (1), or removes it (0, with the reason); wav_writer_abort removes it. Commit and abort
// release the writer.
struct wav_writer;
wav_writer* wav_writer_open(const char* path, int channels, int sample_rate, uint64_t frames,
                            char* err, size_t err_size);
int wav_writer_append(wav_writer* w, const float* samples, uint64_t frames);
int wav_writer_commit(wav_writer* w, char* err, size_t err_size);
void wav_writer_abort(wav_writer* w);
