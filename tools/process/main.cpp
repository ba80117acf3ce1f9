// kd-process: runs the streaming engine over a WAV file, or over raw 32-bit float frames from
// standard input to standard output, with the engine's latency compensated so that output
// sample n belongs to input sample n.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli.h"
#include "huge_pages.h"
#include "kd_engine.h"
#include "stream_io.h"
#include "wav.h"

namespace {

using kdp::Options;

constexpr size_t kErrSize = 512;

struct Engine {
    kd_engine* e = nullptr;
    ~Engine() { kd_engine_destroy(e); }
};

// Creates the engine; prints the failure and returns false when it is not ready.
bool create_engine(const Options& o, int channels, int rate, Engine* out) {
    kd_engine_config cfg{};
    cfg.model_path = o.model;
    cfg.channels = channels;
    cfg.sample_rate = rate;
    cfg.threads = 1;
    cfg.mono = o.mono ? 1 : 0;
    cfg.detector_path = o.detector;
    char err[kErrSize] = "";
    if (kd_engine_create(&cfg, &out->e, err, sizeof err) != KD_ENGINE_READY) {
        std::fprintf(stderr, "engine: %s\n", err);
        return false;
    }
    return true;
}

// True when "-d" was given but no detector runs, after printing why. An empty path loads
// nothing and leaves the engine without a text of its own.
bool detector_missing(const Options& o, const kd_engine* e) {
    if (!o.detector || kd_engine_detector_status(e, nullptr) >= 0) return false;
    const char* why = kd_engine_detector_error(e);
    std::fprintf(stderr, "%s\n", *why ? why : "detector: no model");
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Appends output frames to a WAV file on a second thread as the processing makes them, so that
// the file is complete almost as soon as the last block is done. Without a thread it writes
// everything at the end.
class BackgroundWriter {
  public:
    BackgroundWriter(wav_writer* file, const float* frames, int channels, uint64_t total)
        : file_(file), frames_(frames), channels_(static_cast<uint64_t>(channels)), total_(total) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~BackgroundWriter() {
        stop();
        if (file_) wav_writer_abort(file_);
    }

    // The first `n` frames are final. Handed over in large steps: waking the thread for every
    // block would cost more than the writing.
    void ready(uint64_t n) {
        if (!thread_.joinable() || (n < handed_ + kStep && n < total_)) return;
        handed_ = n;
        std::lock_guard<std::mutex> lock(m_);
        ready_ = n;
        cv_.notify_one();
    }

    // Waits for the writes, then commits the file when `keep` (false when not every frame was
    // written) or removes it.
    bool finish(bool keep, char* err, size_t err_size) {
        const bool threaded = stop();
        wav_writer* f = file_;
        file_ = nullptr;
        if (!keep) {
            wav_writer_abort(f);
            return false;
        }
        if (!threaded) wav_writer_append(f, frames_, total_);
        return wav_writer_commit(f, err, err_size) != 0;
    }

  private:
    static constexpr uint64_t kStep = 1 << 16;

    void run() {
        uint64_t done = 0;
        for (;;) {
            uint64_t n;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return ready_ > done || stopping_; });
                n = ready_;
            }
            if (n == done) return;  // stopping with nothing left
            wav_writer_append(file_, frames_ + done * channels_, n - done);
            done = n;
        }
    }

    // Ends the thread once it has written what was handed over; true when there was one.
    bool stop() {
        if (!thread_.joinable()) return false;
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
        }
        cv_.notify_one();
        thread_.join();
        return true;
    }

    wav_writer* file_;
    const float* frames_;
    const uint64_t channels_;
    const uint64_t total_;
    uint64_t handed_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t ready_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything it uses is set up
};

// What the engine cannot take or the output cannot hold; prints the reason.
bool input_supported(const wav_data& w) {
    // The engine runs at most 8 channels; it would fall back to 2 while the file keeps its own
    // stride, garbling every frame.
    if (w.channels > KD_ENGINE_MAX_CHANNELS) {
        std::fprintf(stderr, "read: %d channels are not supported (at most %d)\n", w.channels,
                     KD_ENGINE_MAX_CHANNELS);
        return false;
    }
    // The float32 output would not fit the header's 32-bit sizes.
    if (!wav_f32_fits(w.channels, w.frames)) {
        std::fprintf(stderr,
                     "write failed: %d channels x %llu frames of 32-bit floats do not fit a WAV "
                     "file's 32-bit sizes\n",
                     w.channels, static_cast<unsigned long long>(w.frames));
        return false;
    }
    return true;
}

int run_wav(const Options& o) {
    char err[kErrSize] = "";
    wav_data w;
    struct Free {
        wav_data* w;
        ~Free() { wav_free(w); }
    } free_input{&w};
    char read_err[kErrSize] = "";
    int read_ok = 0;
    auto read_all = [&] { read_ok = wav_read(o.in, &w, read_err, sizeof read_err); };
    struct Join {
        std::thread t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } reader;

    // A regular file is opened twice: its shape first, then its samples, read while the engine
    // loads its model. A pipe or a device can be read only once, so it is read whole up front.
    wav_data shape;
    struct stat st;
    if (stat(o.in, &st) == 0 && S_ISREG(st.st_mode)) {
        if (!wav_probe(o.in, &shape, err, sizeof err)) {
            std::fprintf(stderr, "read: %s\n", err);
            return 1;
        }
        if (!input_supported(shape)) return 1;
        try {
            reader.t = std::thread(read_all);
        } catch (const std::system_error&) {
            read_all();
        }
    } else {
        read_all();
        if (!read_ok) {
            std::fprintf(stderr, "read: %s\n", read_err);
            return 1;
        }
        shape = w;
        shape.samples = nullptr;
        if (!input_supported(shape)) return 1;
    }

    // The output frames for the input's length, their pages faulted in on a thread of their own
    // while the engine loads its model, not by the processing on first touch.
    struct Out {
        float* p = nullptr;
        size_t count = 0;
        ~Out() { std::free(p); }
    } out_buf;
    Join prefault;
    {
        const size_t n = static_cast<size_t>(shape.frames) * static_cast<size_t>(shape.channels);
        out_buf.p = static_cast<float*>(std::calloc(std::max<size_t>(n, 1), 4));
        if (out_buf.p) {
            out_buf.count = n;
            kdp::advise_huge_pages(out_buf.p, n * 4);
            try {
                prefault.t = std::thread([p = out_buf.p, n] { kdp::prefault_pages(p, n * 4); });
            } catch (const std::system_error&) {
            }
        }
    }

    // The runtime's start-up allocates a few megabytes in small pieces. Grown a small step at a
    // time, the heap would wait behind the other threads' page faults at every step: it grows
    // in large steps while the engine is made, and what is left over is given back after.
    mallopt(M_TOP_PAD, 64 << 20);
    Engine eng;
    const bool made = create_engine(o, shape.channels, shape.sample_rate, &eng);
    mallopt(M_TOP_PAD, 128 << 10);  // the C library's default
    malloc_trim(0);
    if (!made) return 1;
    kd_engine* e = eng.e;
    if (reader.t.joinable()) reader.t.join();
    if (prefault.t.joinable()) prefault.t.join();
    if (!read_ok) {
        std::fprintf(stderr, "read: %s\n", read_err);
        return 1;
    }
    // The file may have changed since the probe: the engine must match what was read.
    if (w.channels != shape.channels || w.sample_rate != shape.sample_rate) {
        std::fprintf(stderr, "read: %s changed while it was read\n", o.in);
        return 1;
    }
    if (!input_supported(w)) return 1;
    detector_missing(o, e);
    kd_engine_set_policy(e, o.policy);

    const uint64_t ch = static_cast<uint64_t>(w.channels);
    const int64_t hop = kd_engine_hop(e);
    int64_t lat;
    int64_t block = o.block;
    uint64_t len;
    if (!o.aligned) {
        lat = kd_engine_latency(e);
        len = w.frames + (o.keep_delay ? 0 : static_cast<uint64_t>(std::max<int64_t>(lat, 0)));
    } else {
        lat = kd_engine_aligned_latency(e);
        if (hop < 1) {
            std::fprintf(stderr, "engine: model hop %lld is not usable\n",
                         static_cast<long long>(hop));
            return 1;
        }
        block = hop * std::max<int64_t>(1, block / hop);
        const uint64_t need =
            w.frames + (o.keep_delay ? 0 : static_cast<uint64_t>(std::max<int64_t>(lat, 0)));
        len = (need + static_cast<uint64_t>(hop) - 1) / static_cast<uint64_t>(hop) *
              static_cast<uint64_t>(hop);
    }
    if (lat < 0) {
        std::fprintf(stderr, "engine: negative latency %lld\n", static_cast<long long>(lat));
        return 1;
    }

    // The decoded samples become the input array in place; the zeros after them flush the
    // engine so that the last L output frames come out too.
    const size_t in_count = static_cast<size_t>(w.frames * ch);
    const size_t count = static_cast<size_t>(len * ch);
    float* grown = static_cast<float*>(std::realloc(w.samples, std::max<size_t>(count, 1) * 4));
    if (grown) w.samples = grown;
    // The output array made up front, fitted to the flushed length (zeros past what it held).
    float* out = out_buf.p && out_buf.count == count
                     ? out_buf.p
                     : static_cast<float*>(std::realloc(out_buf.p, std::max<size_t>(count, 1) * 4));
    if (out) {
        if (count > out_buf.count) std::memset(out + out_buf.count, 0, (count - out_buf.count) * 4);
        out_buf.p = out;
        out_buf.count = count;
    }
    if (!grown || !out) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    kdp::advise_huge_pages(w.samples + in_count, (count - in_count) * 4);
    kdp::advise_huge_pages(out, count * 4);
    std::memset(w.samples + in_count, 0, (count - in_count) * 4);

    wav_writer* file = wav_writer_open(o.out, w.channels, w.sample_rate, w.frames, err, sizeof err);
    if (!file) {
        std::fprintf(stderr, "write failed\n");
        return 1;
    }
    // The output file is written behind the processing, from the frames already done.
    const uint64_t first = o.keep_delay ? 0 : static_cast<uint64_t>(lat);
    BackgroundWriter writer(file, out + first * ch, w.channels, w.frames);

    unsigned long blocks = 0, muted = 0;
    bool refused = false;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t pos = 0; pos < len;) {
        const int64_t n = static_cast<int64_t>(std::min<uint64_t>(len - pos, block));
        const float* src = w.samples + pos * ch;
        float* dst = out + pos * ch;
        if (!o.aligned) {
            kd_engine_process_interleaved(e, src, dst, static_cast<int32_t>(n));
        } else if (kd_engine_process_hops_interleaved(e, src, dst, static_cast<int32_t>(n / hop)) !=
                   0) {
            refused = true;
            break;
        }
        if (o.policy) {
            ++blocks;
            if (kd_engine_detector_status(e, nullptr) == 1) ++muted;
        }
        pos += static_cast<uint64_t>(n);
        writer.ready(pos > first ? std::min(pos - first, w.frames) : 0);
    }
    const double secs = seconds_since(t0);
    const bool written = writer.finish(!refused, err, sizeof err);
    if (refused) {
        std::fprintf(stderr, "engine: whole-hop processing refused\n");
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "write failed\n");
        return 1;
    }

    // An empty input has no duration to divide by: its real-time factor is reported as 0.
    const double duration = w.sample_rate > 0 ? static_cast<double>(w.frames) / w.sample_rate : 0.0;
    const double rtf = duration > 0 ? secs / duration : 0.0;
    std::printf(
        "model=\"%s\" channels=%d mono_mix=%d latency=%d samples (%.1f ms) rtf=%.3f "
        "run_errors=%lu\n",
        kd_engine_model_name(e), w.channels, o.mono ? 1 : 0, static_cast<int>(lat),
        w.sample_rate > 0 ? static_cast<double>(lat) * 1000.0 / w.sample_rate : 0.0, rtf,
        static_cast<unsigned long>(kd_engine_run_errors(e)));
    if (o.policy)
        std::printf(
            "policy=%u muted=%.1f%% of the time\n", o.policy,
            blocks ? 100.0 * static_cast<double>(muted) / static_cast<double>(blocks) : 0.0);
    return 0;
}

int run_raw(const Options& o) {
    const int ch = static_cast<int>(o.channels);
    Engine eng;
    if (!create_engine(o, ch, static_cast<int>(o.rate), &eng)) return 1;
    kd_engine* e = eng.e;
    if (detector_missing(o, e) && (o.policy & KD_POLICY_FAIL_CLOSED)) return 1;
    kd_engine_set_policy(e, o.policy);
    // A reader that goes away must surface as a failed write, not end the process silently.
    std::signal(SIGPIPE, SIG_IGN);

    const int64_t lat = o.keep_delay ? 0 : kd_engine_latency(e);
    if (lat < 0) {
        std::fprintf(stderr, "engine: negative latency %lld\n", static_cast<long long>(lat));
        return 1;
    }
    const size_t block = static_cast<size_t>(o.block);
    const size_t frame_bytes = static_cast<size_t>(ch) * sizeof(float);
    std::vector<float> in, out;
    try {
        in.resize(block * static_cast<size_t>(ch));
        out.resize(block * static_cast<size_t>(ch));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }

    long frames_read = 0;
    int64_t pad_left = lat;   // zero frames still to feed after the end of input
    int64_t drop_left = lat;  // output frames still to drop at the start of the stream
    bool at_end = false;
    for (;;) {
        size_t n = 0;
        if (!at_end) {
            const long long got = kdp::read_full(STDIN_FILENO, in.data(), block * frame_bytes);
            if (got < 0) {
                std::fprintf(stderr, "read failed: %s\n", std::strerror(errno));
                return 1;
            }
            n = static_cast<size_t>(got) / frame_bytes;
            frames_read += static_cast<long>(n);
            if (n < block) at_end = true;
        }
        if (at_end && n < block && pad_left > 0) {
            const size_t z = std::min<size_t>(block - n, static_cast<size_t>(pad_left));
            std::fill(in.begin() + static_cast<std::ptrdiff_t>(n * ch),
                      in.begin() + static_cast<std::ptrdiff_t>((n + z) * ch), 0.0f);
            n += z;
            pad_left -= static_cast<int64_t>(z);
        }
        if (n == 0) break;
        kd_engine_process_interleaved(e, in.data(), out.data(), static_cast<int32_t>(n));
        const size_t drop = std::min<size_t>(n, static_cast<size_t>(drop_left));
        drop_left -= static_cast<int64_t>(drop);
        if (!kdp::write_full(STDOUT_FILENO, out.data() + drop * ch, (n - drop) * frame_bytes)) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
    }

    const unsigned long run_errors = kd_engine_run_errors(e);
    std::fprintf(stderr, "model=\"%s\" channels=%d frames=%ld latency=%d run_errors=%lu\n",
                 kd_engine_model_name(e), ch, frames_read, static_cast<int>(lat), run_errors);
    return run_errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The runtime otherwise keeps a usage database under ~/.cache and syncs it to disk when the
    // engine is created and destroyed, which costs an offline run tens of milliseconds.
    setenv("ORT_DISABLE_TELEMETRY", "1", 0);
    Options o;
    const kdp::Parse p = kdp::parse_args(argc, argv, &o);
    if (p != kdp::Parse::kOk) {
        if (o.block > kdp::kMaxBlock)
            std::fprintf(stderr, "kd-process: --block must be at most %lld\n",
                         static_cast<long long>(kdp::kMaxBlock));
        std::fputs(p == kdp::Parse::kRawUsage ? kdp::kUsageRaw : kdp::kUsageWav, stderr);
        return 2;
    }
    const int rc = o.raw ? run_raw(o) : run_wav(o);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KDP_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KDP_SANITIZED)
    // Everything the run made is written, closed and released by now. A normal exit would still
    // tear down the runtime library's registries, milliseconds that change nothing; the leak
    // checker of a sanitized build needs that exit.
    std::fflush(nullptr);
    _exit(rc);
#else
    return rc;
#endif
}
