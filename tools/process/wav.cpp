#include "wav.h"

#include "huge_pages.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

static_assert(std::endian::native == std::endian::little,
              "samples are copied to and from files as little-endian floats");

namespace {

void set_err(char* err, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

void set_err(char* err, size_t size, const char* fmt, ...) {
    if (!err || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

uint16_t u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A pipe cannot seek: its bytes are read past instead.
bool skip(FILE* f, uint64_t bytes, bool seekable) {
    if (bytes == 0) return true;
    if (seekable) return fseeko(f, static_cast<off_t>(bytes), SEEK_CUR) == 0;
    unsigned char buf[4096];
    while (bytes > 0) {
        const size_t want = bytes < sizeof buf ? static_cast<size_t>(bytes) : sizeof buf;
        if (std::fread(buf, 1, want, f) != want) return false;
        bytes -= want;
    }
    return true;
}

// Bytes left in the stream from the current position, or UINT64_MAX when it cannot be told.
// Caps the allocation for a data chunk whose declared size is larger than the file.
uint64_t bytes_left(FILE* f) {
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return UINT64_MAX;
    const off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0) return 0;
    return end > here ? static_cast<uint64_t>(end - here) : 0;
}

void convert(const unsigned char* src, float* dst, size_t count, int format, int bits) {
    if (format == 3 && bits == 32) {
        std::memcpy(dst, src, count * 4);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        switch (bits) {
            case 16:
                dst[i] = static_cast<float>(static_cast<int16_t>(u16(src + 2 * i))) / 32768.0f;
                break;
            case 24: {
                const unsigned char* p = src + 3 * i;
                int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
                if (v & 0x800000) v -= 0x1000000;
                dst[i] = static_cast<float>(v) / 8388608.0f;
                break;
            }
            case 32:
                dst[i] = static_cast<float>(
                    static_cast<double>(static_cast<int32_t>(u32(src + 4 * i))) / 2147483648.0);
                break;
            default: {
                double d;
                std::memcpy(&d, src + 8 * i, 8);
                dst[i] = static_cast<float>(d);
                break;
            }
        }
    }
}

// Samples allocated first for a data chunk whose real length cannot be known in advance.
constexpr uint64_t kFirstSamples = uint64_t{1} << 20;

bool supported(int format, int bits) {
    if (format == 1) return bits == 16 || bits == 24 || bits == 32;
    if (format == 3) return bits == 32 || bits == 64;
    return false;
}

}  // namespace

namespace {

// The chunk walk; with `header_only` it stops at the data chunk with the shape filled in and no
// samples read.
int read_stream(FILE* f, wav_data* out, char* err, size_t err_size, bool header_only) {
    *out = wav_data{};
    const bool seekable = ftello(f) >= 0;
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        set_err(err, err_size, "not a RIFF/WAVE file");
        return 0;
    }
    bool have_fmt = false;
    int format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    for (;;) {
        unsigned char hdr[8];
        if (std::fread(hdr, 1, 8, f) != 8) {
            set_err(err, err_size, "no data chunk");
            return 0;
        }
        const uint32_t size = u32(hdr + 4);
        if (std::memcmp(hdr, "fmt ", 4) == 0) {
            // Tag, channels, rate and bits live in the first 16 bytes; a shorter chunk would
            // leave them unread.
            unsigned char fmt[40] = {};
            const size_t want = size < 40 ? size : 40;
            if (size < 16 || std::fread(fmt, 1, want, f) != want) {
                set_err(err, err_size, "truncated file");
                return 0;
            }
            if (!skip(f, size - want, seekable)) {
                set_err(err, err_size, "truncated file");
                return 0;
            }
            format = u16(fmt);
            channels = u16(fmt + 2);
            rate = u32(fmt + 4);
            bits = u16(fmt + 14);
            if (format == 0xFFFE && size >= 26) format = u16(fmt + 24);
            have_fmt = true;
        } else if (std::memcmp(hdr, "data", 4) == 0) {
            if (!have_fmt || channels == 0) {
                set_err(err, err_size, "data before fmt");
                return 0;
            }
            if (!supported(format, bits)) {
                set_err(err, err_size, "unsupported format %d/%d bit", format, bits);
                return 0;
            }
            const size_t sample_bytes = static_cast<size_t>(bits / 8);
            const size_t frame_bytes = sample_bytes * static_cast<size_t>(channels);
            uint64_t frames = size / frame_bytes;
            const uint64_t left = bytes_left(f);
            if (left != UINT64_MAX && frames > left / frame_bytes) frames = left / frame_bytes;
            if (header_only) {
                out->channels = channels;
                out->sample_rate = rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
                out->frames = frames;
                return 1;
            }
            // Where the end of the stream cannot be told (a pipe), the declared size may be a
            // placeholder far past the real audio: the buffer then grows as the samples come.
            const uint64_t first = std::max<uint64_t>(1, kFirstSamples / channels);
            uint64_t cap = left == UINT64_MAX && frames > first ? first : frames;
            const size_t count = static_cast<size_t>(cap) * static_cast<size_t>(channels);
            float* samples = static_cast<float*>(std::malloc(count ? count * sizeof(float) : 1));
            kdp::advise_huge_pages(samples, count * sizeof(float));
            const size_t chunk_frames = (size_t{1} << 16) / frame_bytes + 1;
            unsigned char* buf =
                static_cast<unsigned char*>(std::malloc(chunk_frames * frame_bytes));
            auto out_of_memory = [&] {
                std::free(samples);
                std::free(buf);
                set_err(err, err_size, "out of memory");
                return 0;
            };
            if (!samples || !buf) return out_of_memory();
            // A data chunk shorter than declared gives the whole frames that are there.
            uint64_t done = 0;
            while (done < frames) {
                if (done == cap) {
                    const uint64_t grown = frames - cap > cap ? cap * 2 : frames;
                    float* p = static_cast<float*>(
                        std::realloc(samples, static_cast<size_t>(grown) *
                                                  static_cast<size_t>(channels) * sizeof(float)));
                    if (!p) return out_of_memory();
                    samples = p;
                    cap = grown;
                }
                float* dst = samples + done * static_cast<uint64_t>(channels);
                if (format == 3 && bits == 32) {
                    // Already the in-memory layout: read straight into place.
                    const size_t want = static_cast<size_t>(cap - done);
                    const size_t got = std::fread(dst, frame_bytes, want, f);
                    done += got;
                    if (got < want) break;
                    continue;
                }
                const size_t want =
                    static_cast<size_t>(cap - done < chunk_frames ? cap - done : chunk_frames);
                const size_t got = std::fread(buf, frame_bytes, want, f);
                convert(buf, dst, got * static_cast<size_t>(channels), format, bits);
                done += got;
                if (got < want) break;
            }
            std::free(buf);
            if (std::ferror(f)) {
                std::free(samples);
                set_err(err, err_size, "truncated file");
                return 0;
            }
            out->channels = channels;
            out->sample_rate = rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
            out->frames = done;
            out->samples = samples;
            return 1;
        } else if (!skip(f, static_cast<uint64_t>(size) + (size & 1u), seekable)) {
            set_err(err, err_size, "no data chunk");
            return 0;
        }
    }
}

int read_path(const char* path, wav_data* out, char* err, size_t err_size, bool header_only) {
    *out = wav_data{};
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        set_err(err, err_size, "cannot open %s", path);
        return 0;
    }
    const int ok = read_stream(f, out, err, err_size, header_only);
    std::fclose(f);
    return ok;
}

}  // namespace

int wav_read_stream(FILE* f, wav_data* out, char* err, size_t err_size) {
    return read_stream(f, out, err, err_size, false);
}

int wav_read(const char* path, wav_data* out, char* err, size_t err_size) {
    return read_path(path, out, err, err_size, false);
}

int wav_probe(const char* path, wav_data* out, char* err, size_t err_size) {
    return read_path(path, out, err, err_size, true);
}

void wav_free(wav_data* w) {
    if (!w) return;
    std::free(w->samples);
    w->samples = nullptr;
    w->frames = 0;
}

bool wav_f32_fits(int channels, uint64_t frames) {
    if (channels < 1 || channels > 0xFFFF / 4) return false;
    const uint64_t frame_bytes = static_cast<uint64_t>(channels) * 4;
    return frames <= kWavMaxDataBytes / frame_bytes;
}

// Appended bytes gathered before their writes are started, and before they are flushed through
// the disk's cache: few calls next to the copying, and little left for the final flush.
constexpr uint64_t kWritebackStep = uint64_t{1} << 19;
constexpr uint64_t kSyncStep = uint64_t{1} << 22;

struct wav_writer {
    std::string path, tmp;
    FILE* f = nullptr;
    int channels = 0;
    uint64_t frames = 0, written = 0;
    uint64_t queued = 0;  // bytes from the start whose writes have been started
    uint64_t synced = 0;  // bytes from the start already flushed to the disk
    int error = 0;        // errno of the first failed write
};

wav_writer* wav_writer_open(const char* path, int channels, int sample_rate, uint64_t frames,
                            char* err, size_t err_size) {
    const uint64_t byte_rate = static_cast<uint64_t>(sample_rate < 0 ? 0 : sample_rate) * 4 *
                               static_cast<uint64_t>(channels < 0 ? 0 : channels);
    if (!wav_f32_fits(channels, frames) || byte_rate > 0xFFFFFFFFull) {
        set_err(err, err_size,
                "%d channels x %llu frames of 32-bit floats do not fit a WAV file's 32-bit sizes",
                channels, static_cast<unsigned long long>(frames));
        return nullptr;
    }
    const uint64_t data_bytes = frames * static_cast<uint64_t>(channels) * 4;
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<uint32_t>(36 + data_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 3);
    put16(h + 22, static_cast<uint32_t>(channels));
    put32(h + 24, static_cast<uint32_t>(sample_rate));
    put32(h + 28, static_cast<uint32_t>(byte_rate));
    put16(h + 32, static_cast<uint32_t>(channels * 4));
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(data_bytes));

    wav_writer* w = new (std::nothrow) wav_writer;
    if (!w) {
        set_err(err, err_size, "out of memory");
        return nullptr;
    }
    w->path = path;
    w->tmp = w->path + ".tmp";
    w->channels = channels;
    w->frames = frames;
    w->f = std::fopen(w->tmp.c_str(), "wb");
    if (!w->f) {
        set_err(err, err_size, "cannot create %s: %s", w->tmp.c_str(), std::strerror(errno));
        delete w;
        return nullptr;
    }
    if (std::fwrite(h, 1, sizeof h, w->f) != sizeof h) w->error = errno ? errno : EIO;
    return w;
}

int wav_writer_append(wav_writer* w, const float* samples, uint64_t frames) {
    if (w->error) return 0;
    if (frames > w->frames - w->written) {
        w->error = EINVAL;
        return 0;
    }
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(w->channels);
    if (count && std::fwrite(samples, sizeof(float), count, w->f) != count) {
        w->error = errno ? errno : EIO;
        return 0;
    }
    w->written += frames;
    // Output written piece by piece goes to disk behind it: the writes of each piece are started
    // at once, and every few megabytes they are flushed through the disk's cache. The flush
    // before the rename then finds little left to do, where it would otherwise wait for the
    // whole file. The last piece is left to that flush.
    const uint64_t end = 44 + w->written * static_cast<uint64_t>(w->channels) * 4;
    if (w->written < w->frames && end - w->queued >= kWritebackStep) {
        if (std::fflush(w->f) != 0) {
            w->error = errno ? errno : EIO;
            return 0;
        }
        const int fd = fileno(w->f);
        // Only a hint: where it is refused, the flushes do the work.
        sync_file_range(fd, static_cast<off_t>(w->queued), static_cast<off_t>(end - w->queued),
                        SYNC_FILE_RANGE_WRITE);
        w->queued = end;
        if (end - w->synced >= kSyncStep) {
            // A failure reported here is not reported again by the final flush: keep it.
            if (::fdatasync(fd) != 0) {
                w->error = errno ? errno : EIO;
                return 0;
            }
            w->synced = end;
        }
    }
    return 1;
}

void wav_writer_abort(wav_writer* w) {
    if (!w) return;
    std::fclose(w->f);
    std::remove(w->tmp.c_str());
    delete w;
}

int wav_writer_commit(wav_writer* w, char* err, size_t err_size) {
    int e = w->error;
    if (!e && w->written != w->frames) e = EINVAL;
    if (!e && std::fflush(w->f) != 0) e = errno;
    // On disk before the rename: otherwise a crash soon after could leave an empty or partial
    // file under the target's name, in place of the complete file it replaced.
    if (!e && ::fsync(fileno(w->f)) != 0) e = errno;
    const int closed = std::fclose(w->f);
    w->f = nullptr;
    if (!e && closed != 0) e = errno;
    if (!e && std::rename(w->tmp.c_str(), w->path.c_str()) != 0) e = errno;
    if (e) {
        std::remove(w->tmp.c_str());
        if (e == EINVAL && w->written != w->frames)
            set_err(err, err_size, "cannot write %s: %llu of %llu frames given", w->path.c_str(),
                    static_cast<unsigned long long>(w->written),
                    static_cast<unsigned long long>(w->frames));
        else
            set_err(err, err_size, "cannot write %s: %s", w->path.c_str(), std::strerror(e));
    }
    delete w;
    return e ? 0 : 1;
}

int wav_write_f32(const char* path, const wav_data* w, char* err, size_t err_size) {
    wav_writer* out = wav_writer_open(path, w->channels, w->sample_rate, w->frames, err, err_size);
    if (!out) return 0;
    wav_writer_append(out, w->samples, w->frames);
    return wav_writer_commit(out, err, err_size);
}
