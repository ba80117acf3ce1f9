// kd-process as a program: exit codes, messages, output files and streams, over the generated
// test models and the real runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "wav.h"

// posix_spawn takes the child's environment as an argument; run() hands this one on unchanged.
extern char** environ;

namespace {

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string tool() {
    return env("SORVIL_ENGINE_DIR") + "/kd-process";
}
std::string model(const char* name) {
    return env("SORVIL_TEST_MODELS_DIR") + "/" + name;
}

// Gives the file's bytes unchanged. A file that cannot be opened gives an empty string, just as an
// empty file does, so tests that care about the difference call exists().
std::string slurp(const std::string& path) {
    std::string b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.append(buf, n);
    std::fclose(f);
    return b;
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// The outcome of one run. The code stays -1 if the tool did not exit by itself, which no real exit
// status can be.
struct Result {
    int code = -1;
    std::string out, err;
};

// Each test gets its own temporary folder, removed with everything in it afterwards. run() keeps
// the tool's two output streams there as files and overwrites them at each call, so a Result holds
// copies of their contents.
class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kd_process_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs the tool. Standard input is `in` handed over a pipe in pieces of `piece` bytes (so a
    // reader that takes one short read for the end loses data), or the file `in_file`.
    Result run(const std::vector<std::string>& args, const std::string& in = "", size_t piece = 0,
               const std::string& in_file = "") {
        Result r;
        const std::string out_path = path("stdout"), err_path = path("stderr");
        std::vector<char*> argv;
        std::string prog = tool();
        argv.push_back(prog.data());
        // posix_spawn wants pointers to non-const char, so the arguments are copied. The copies
        // must not be resized or destroyed before the spawn, since argv points into them.
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // The value -1 marks that no pipe was made; the feeding step below is then skipped.
        int p[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!in_file.empty()) {
            posix_spawn_file_actions_addopen(&fa, 0, in_file.c_str(), O_RDONLY, 0);
        } else {
            EXPECT_EQ(pipe(p), 0);
            // The child carries these actions out in the order they are added, so the read end
            // becomes descriptor 0 before the original is closed. The child must also close its
            // copy of the write end, or it would keep its own input open and never see the end.
            posix_spawn_file_actions_adddup2(&fa, p[0], 0);
            posix_spawn_file_actions_addclose(&fa, p[0]);
            posix_spawn_file_actions_addclose(&fa, p[1]);
        }
        // Output goes to files because a pipe nobody reads yet could fill up: the tool would block
        // on its output while this process blocks on feeding it.
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid;
        const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        if (p[0] >= 0) {
            // With this copy closed the child holds the only read end. If the tool exits early, as
            // it may on a usage error, the write below then fails with EPIPE, and ignoring SIGPIPE
            // keeps that from ending the test process.
            close(p[0]);
            std::signal(SIGPIPE, SIG_IGN);
            // With no piece size the whole input is one step. The 1 for empty input only keeps the
            // step from being zero. Ten bytes in pieces of 4 go out as 4, 4 and 2.
            const size_t step = piece ? piece : (in.empty() ? 1 : in.size());
            for (size_t i = 0; i < in.size(); i += step) {
                const size_t n = std::min(step, in.size() - i);
                // A failed write is no test failure here: the tool may rightly stop before reading
                // its input, and the exit code and messages tell the rest.
                if (write(p[1], in.data() + i, n) != ssize_t(n)) break;
                if (piece) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            // This ends the tool's input. It has to come before waitpid, or a tool reading to the
            // end would never exit and both would wait.
            close(p[1]);
        }
        int status = 0;
        if (rc == 0) waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The files are read only after the child has ended, so nothing is still being written to
        // them.
        r.out = slurp(out_path);
        r.err = slurp(err_path);
        return r;
    }

    std::string dir;
};

// Samples between -0.9 and 0.9, within full scale. The same seed gives the same samples, so a
// failing run can be repeated.
std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// The floats' bytes as they lie in memory, which is the form the tests feed to --raw and expect
// back from it.
std::string bytes_of(const std::vector<float>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// The inverse of bytes_of. Bytes that do not fill a float are dropped: 10 bytes give 2 floats.
// Tests therefore compare the size as well as the values.
std::vector<float> floats_of(const std::string& b) {
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

// `s` holds interleaved samples, so the frame count is the size divided by the channels: 10006
// stereo samples are 5003 frames. The cast is there because wav_data has a pointer to non-const
// samples.
void write_f32_wav(const std::string& p, int channels, int rate, const std::vector<float>& s) {
    wav_data w;
    w.channels = channels;
    w.sample_rate = rate;
    w.frames = s.size() / size_t(channels);
    w.samples = const_cast<float*>(s.data());
    ASSERT_EQ(wav_write_f32(p.c_str(), &w), 1);
}

// A 16-bit PCM file with `channels` channels, `frames` frames of a ramp.
void write_pcm16_wav(const std::string& p, int channels, int rate, int frames, int bits = 16) {
    std::string b;
    // Appends the low `n` bytes of `v`, lowest first, as WAV files want, whatever the host's byte
    // order. The value 436 (0x1B4) in 4 bytes becomes B4 01 00 00.
    auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    const uint32_t data = uint32_t(frames * channels * bits / 8);
    b += "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 4 bytes of "WAVE", 24 of the fmt chunk
    // and 8 of the data header make 36. For 100 stereo frames of 16 bits, data is 400 and the
    // field says 436.
    le(36 + data, 4);
    b += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(uint32_t(channels), 2);
    le(uint32_t(rate), 4);
    le(uint32_t(rate * channels * bits / 8), 4);
    le(uint32_t(channels * bits / 8), 2);
    le(uint32_t(bits), 2);
    b += "data";
    le(data, 4);
    // The ramp runs over bytes, not samples: 0, 13, 26 and so on, wrapping at 256.
    for (uint32_t i = 0; i < data; ++i)
        b += char(i * 13);
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

struct Wav {
    int channels = 0, rate = 0;
    std::vector<float> s;
};

// On a read error the failure is recorded, but the test goes on with an empty Wav of 0 channels,
// so callers check the size before they index the samples.
Wav read_wav(const std::string& p) {
    wav_data w;
    char err[256] = "";
    Wav r;
    if (!wav_read(p.c_str(), &w, err, sizeof err)) {
        ADD_FAILURE() << err;
        return r;
    }
    r.channels = w.channels;
    r.rate = w.sample_rate;
    // The samples are copied out before wav_free releases them. The count is taken in 64 bits.
    r.s.assign(w.samples, w.samples + w.frames * uint64_t(w.channels));
    wav_free(&w);
    return r;
}

// Works on the statistics of both modes, since both contain "latency=" and a number. Text without
// it gives -1, which a check for a positive latency catches.
int latency_of(const std::string& stats) {
    std::smatch m;
    static const std::regex re("latency=([0-9]+)");
    if (!std::regex_search(stats, m, re)) return -1;
    return std::stoi(m[1]);
}

// A command line the tool refuses must end with code 2, the exact text on standard error and
// nothing else. The input files named here are never created, so code 2 also shows that the
// arguments are judged before the input is opened.
TEST_F(Tool, UsageTexts) {
    const std::string m = model("identity.onnx");
    const std::string wav_usage = kdp::kUsageWav, raw_usage = kdp::kUsageRaw;
    // Comes in front of the usage text when the block is above the limit. A block of 0 gets the
    // usage text alone.
    const std::string too_big = "kd-process: --block must be at most 1048576\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, wav_usage},
        {{"-m", m, path("in.wav")}, wav_usage},
        {{path("in.wav"), path("out.wav")}, wav_usage},
        {{"-m", m, "--block", "0", path("in.wav"), path("out.wav")}, wav_usage},
        {{"-m", m, "--block", "4294967297", path("in.wav"), path("out.wav")}, too_big + wav_usage},
        {{"--raw", "-m", m, "--channels", "3"}, raw_usage},
        {{"--raw", "--channels", "2"}, raw_usage},
        {{"--raw", "-m", m, "--rate", "0"}, raw_usage},
        {{"--raw", "-m", m, "--block", "2000000"}, too_big + raw_usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(path("out.wav")));
    }
}

// Here the command line is good but a file is not, so the code is 1 and no usage text appears.
// Neither the output file nor its .tmp companion may be left behind.
TEST_F(Tool, BadInputIsOneLineAndNoOutputFile) {
    write_pcm16_wav(path("8bit.wav"), 1, 48000, 100, 8);
    write_pcm16_wav(path("9ch.wav"), 9, 48000, 100);
    write_pcm16_wav(path("44k.wav"), 2, 44100, 100);
    write_pcm16_wav(path("ok.wav"), 2, 48000, 100);
    {
        // fmt chunk of 14 bytes, then a plausible data chunk.
        std::string b = slurp(path("ok.wav"));
        // Byte 16 is the low byte of the fmt chunk's size. The chunk's contents start at byte 20,
        // so with 14 bytes they end at 34, and removing the two bytes there, the bits per sample,
        // puts the data chunk right behind them.
        b[16] = 14;
        b.erase(34, 2);
        FILE* f = std::fopen(path("shortfmt.wav").c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        // data chunk moved in front of fmt.
        std::string ok = slurp(path("ok.wav"));
        // Bytes 0 to 11 are the RIFF header, 12 to 35 the fmt chunk (8 + 16 bytes), and the data
        // chunk runs from 36 to the end.
        std::string swapped = ok.substr(0, 12) + ok.substr(36) + ok.substr(12, 24);
        f = std::fopen(path("swapped.wav").c_str(), "wb");
        std::fwrite(swapped.data(), 1, swapped.size(), f);
        std::fclose(f);
    }
    const std::string m = model("identity.onnx");
    const std::string out = path("out.wav");
    const struct {
        std::string in, model, out, err;
        // Set where only the start of the message is fixed. The rest is not compared, but the
        // message must still be a single line.
        bool prefix;
    } cases[] = {
        {path("missing.wav"), m, out, "read: cannot open " + path("missing.wav") + "\n", false},
        {path("8bit.wav"), m, out, "read: unsupported format 1/8 bit\n", false},
        {path("swapped.wav"), m, out, "read: data before fmt\n", false},
        {path("shortfmt.wav"), m, out, "read: truncated file\n", false},
        {path("9ch.wav"), m, out, "read: 9 channels are not supported (at most 8)\n", false},
        {path("44k.wav"), m, out,
         "engine: sample rate mismatch: model wants 48000 Hz, host gives 44100 Hz\n", false},
        {path("ok.wav"), path("nomodel.onnx"), out, "engine: cannot load model", true},
        {path("ok.wav"), m, path("nodir/out.wav"), "write failed\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " " + c.model + " " + c.out);
        const Result r = run({"-m", c.model, c.in, c.out});
        EXPECT_EQ(r.code, 1);
        if (c.prefix) {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".tmp"));
    }
}

// A legal 16-bit file of 4 GiB would give 8 GiB of float32 output, past what the header's
// 32-bit sizes can say. The file is sparse, so the test costs no disk space.
TEST_F(Tool, OutputTooLargeForAWavFileIsRefused) {
    // With no frames this writes just the 44-byte header, whose last four bytes, from offset 40,
    // are the data size patched below.
    write_pcm16_wav(path("big.wav"), 1, 48000, 0);
    std::string head = slurp(path("big.wav"));
    // This is 4294967280 bytes, or 2147483640 frames of one 16-bit channel. As 32-bit floats they
    // would take 8589934560 bytes.
    const uint32_t data = 0xFFFFFFF0u;
    for (int i = 0; i < 4; ++i)
        head[size_t(40 + i)] = char((data >> (8 * i)) & 0xFF);
    FILE* f = std::fopen(path("big.wav").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fclose(f);
    // Extends the file to the size its header claims; the added part reads as zeros. The sum is
    // taken as off_t because in 32 bits 44 + 0xFFFFFFF0 would wrap to 28.
    ASSERT_EQ(truncate(path("big.wav").c_str(), off_t(44) + data), 0);

    const Result r = run({"-m", model("identity.onnx"), path("big.wav"), path("out.wav")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "write failed: 1 channels x 2147483640 frames of 32-bit floats do not fit a WAV "
              "file's 32-bit sizes\n");
    EXPECT_FALSE(exists(path("out.wav")));
    EXPECT_FALSE(exists(path("out.wav.tmp")));
}

// Through the delay-line model the whole chain is exact: compensation must give back the
// input bit for bit, in every block layout and in both entries.
TEST_F(Tool, WavRoundTripThroughDelayModelIsExact) {
    // Not a multiple of 256, 1000 or 4096, so those layouts end in a partial block: 5003 leaves
    // 139, 3 and 907 frames.
    const int frames = 5003;
    const std::vector<float> in = noise(size_t(frames) * 2, 1);
    write_f32_wav(path("in.wav"), 2, 48000, in);
    const std::string m = model("delay.onnx");
    const std::vector<std::vector<std::string>> layouts = {{},
                                                           {"--block", "1"},
                                                           {"--block", "4096"},
                                                           {"--aligned"},
                                                           {"--aligned", "--block", "1000"},
                                                           {"--aligned", "--block", "1"}};
    for (const auto& extra : layouts) {
        std::vector<std::string> args = {"-m", m, path("in.wav"), path("out.wav")};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(::testing::PrintToString(extra));
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Wav w = read_wav(path("out.wav"));
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.rate, 48000);
        ASSERT_EQ(w.s.size(), in.size());
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
        // different.
        EXPECT_EQ(std::memcmp(w.s.data(), in.data(), in.size() * 4), 0);
        EXPECT_FALSE(exists(path("out.wav.tmp")));
    }
    // A pipe can be read only once: the same file handed over standard input gives the same,
    // also with a chunk to skip and the placeholder sizes of a converter writing to a pipe.
    std::remove(path("out.wav").c_str());
    // The sizes are patched before the insertion because the new chunk moves the data header from
    // offset 36 to 50; afterwards offset 40 would no longer be the data size.
    std::string streamed = slurp(path("in.wav"));
    streamed.replace(4, 4, "\xff\xff\xff\xff");
    streamed.replace(40, 4, "\xff\xff\xff\xff");
    // The chunk has an odd size of 5, so a pad byte follows that the size does not count: 4 + 4 +
    // 5 + 1 = 14. The length is passed because the literal contains zero bytes.
    streamed.insert(36, std::string("LIST\x05\0\0\0INFOx\0", 14));
    const Result r = run({"-m", m, "/dev/stdin", path("out.wav")}, streamed, 4096);
    ASSERT_EQ(r.code, 0) << r.err;
    const Wav w = read_wav(path("out.wav"));
    ASSERT_EQ(w.s.size(), in.size());
    EXPECT_EQ(std::memcmp(w.s.data(), in.data(), in.size() * 4), 0);
}

// With --keep-delay the output is as long as the input but starts with silence, so the input's
// last frames are missing. At a latency of 100, output frame 100 is input frame 0 and the last
// input frame heard is 2899.
TEST_F(Tool, WavKeepDelayLagsByTheLatency) {
    const int frames = 3000;
    const std::vector<float> in = noise(size_t(frames) * 2, 2);
    write_f32_wav(path("in.wav"), 2, 48000, in);
    for (const bool aligned : {false, true}) {
        SCOPED_TRACE(aligned ? "aligned" : "sample-wise");
        std::vector<std::string> args = {"-m", model("delay.onnx"), "--keep-delay", path("in.wav"),
                                         path("out.wav")};
        if (aligned) args.push_back("--aligned");
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const int lat = latency_of(r.out);
        // A latency of 0 would make the comparison below a plain copy check, and -1 means the line
        // had no latency.
        ASSERT_GT(lat, 0) << r.out;
        const Wav w = read_wav(path("out.wav"));
        ASSERT_EQ(w.s.size(), in.size());
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < 2; ++c) {
                const float want = n < lat ? 0.0f : in[size_t(n - lat) * 2 + c];
                ASSERT_EQ(w.s[size_t(n) * 2 + c], want) << "frame " << n;
            }
    }
}

TEST_F(Tool, WavStatisticsLines) {
    // One second of audio, long enough for a share of muted time to mean something.
    write_pcm16_wav(path("in.wav"), 2, 48000, 48000);
    const std::regex stats(
        "model=\"[^\"]*\" channels=2 mono_mix=([01]) latency=([0-9]+) samples \\(([0-9]+\\.[0-9]) "
        "ms\\) rtf=[0-9]+\\.[0-9]{3} run_errors=0\n");
    {
        const Result r = run({"-m", model("identity.onnx"), path("in.wav"), path("out.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        std::smatch m;
        // regex_match has to cover the whole output, so with no policy and no detector a second
        // line would fail here.
        ASSERT_TRUE(std::regex_match(r.out, m, stats)) << r.out;
        EXPECT_EQ(m[1], "0");
        char ms[32];
        // The milliseconds must agree with the latency in samples at 48000 Hz: 480 samples would
        // have to read 10.0.
        std::snprintf(ms, sizeof ms, "%.1f", std::stoi(m[2]) * 1000.0 / 48000);
        EXPECT_EQ(m[3], ms);
        EXPECT_EQ(r.err, "");
    }
    {
        const Result r = run({"-m", model("identity.onnx"), "--mono", "--mute-female-singing", "-d",
                              model("det_never.onnx"), path("in.wav"), path("out.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        // With a policy set there is a second line. The first is matched with its newline, and
        // whatever follows must be exactly the policy line.
        const size_t nl = r.out.find('\n');
        ASSERT_NE(nl, std::string::npos);
        std::smatch m;
        const std::string first = r.out.substr(0, nl + 1);
        ASSERT_TRUE(std::regex_match(first, m, stats)) << r.out;
        EXPECT_EQ(m[1], "1");
        EXPECT_EQ(r.out.substr(nl + 1), "policy=1 muted=0.0% of the time\n");
    }
    {
        const Result r = run({"-m", model("identity.onnx"), "--mute-female-voice", "--fail-closed",
                              "-d", model("det_always.onnx"), path("in.wav"), path("out.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(r.out, m, std::regex("policy=6 muted=([0-9.]+)% of the time\n$")))
            << r.out;
        // Only a lower bound is asked for, not 100 percent.
        EXPECT_GT(std::stod(m[1]), 50.0);
    }
    {
        // A detector that cannot load is reported, and the audio still goes through.
        const Result r = run({"-m", model("identity.onnx"), "-d", path("nodet.onnx"),
                              path("in.wav"), path("out.wav")});
        // Neither muting nor --fail-closed is asked for here, so the missing detector costs a
        // message and not the run.
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err.rfind("detector: ", 0), 0u) << r.err;
        EXPECT_TRUE(exists(path("out.wav")));
    }
}

// With no audio, both the real-time factor and the muted share would divide by a length of zero.
// Both must print as zero, and the output must still be a readable file with its channel count.
TEST_F(Tool, EmptyWavHasADefinedRealTimeFactor) {
    write_pcm16_wav(path("empty.wav"), 2, 48000, 0);
    const Result r = run({"-m", model("delay.onnx"), "--mute-female-singing", "-d",
                          model("det_never.onnx"), path("empty.wav"), path("out.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" rtf=0.000 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("policy=1 muted=0.0% of the time\n"), std::string::npos) << r.out;
    const Wav w = read_wav(path("out.wav"));
    EXPECT_EQ(w.channels, 2);
    EXPECT_TRUE(w.s.empty());
}

// In raw mode standard output carries the samples, so the statistics line goes to standard error.
// Each channel count is run twice: once with the delay compensated, which must give back the input
// exactly, and once with --keep-delay.
TEST_F(Tool, RawRoundTripAndKeepDelay) {
    const std::string m = model("delay.onnx");
    const std::regex stats(
        "model=\"[^\"]*\" channels=([12]) frames=([0-9]+) latency=([0-9]+) run_errors=0\n");
    for (const int ch : {1, 2}) {
        // At 300 frames a block this is 13 full blocks and a last one of 101. The pipe pieces of
        // 13 bytes are 3 floats and one byte, so they cut through samples as well.
        const int frames = 4001;
        const std::vector<float> in = noise(size_t(frames) * ch, 3);
        const std::string cs = std::to_string(ch);
        SCOPED_TRACE("channels " + cs);
        // Uneven pieces over the pipe: every short read must be waited out, not taken as the end.
        const Result r =
            run({"--raw", "-m", m, "--channels", cs, "--block", "300"}, bytes_of(in), 13);
        ASSERT_EQ(r.code, 0) << r.err;
        std::smatch sm;
        ASSERT_TRUE(std::regex_match(r.err, sm, stats)) << r.err;
        EXPECT_EQ(sm[1], cs);
        EXPECT_EQ(sm[2], std::to_string(frames));
        EXPECT_EQ(r.out, bytes_of(in));

        const Result k = run({"--raw", "-m", m, "--channels", cs, "--keep-delay"}, bytes_of(in));
        ASSERT_EQ(k.code, 0) << k.err;
        ASSERT_TRUE(std::regex_match(k.err, sm, stats)) << k.err;
        EXPECT_EQ(sm[3], "0");
        // The run with --keep-delay reports a latency of 0, so the expected lag comes from the
        // first run. That run used another block size, so the lag must not depend on it.
        const int lag = latency_of(r.err);
        const std::vector<float> got = floats_of(k.out);
        ASSERT_EQ(got.size(), in.size());
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < ch; ++c)
                ASSERT_EQ(got[size_t(n * ch + c)], n < lag ? 0.0f : in[size_t((n - lag) * ch + c)])
                    << "frame " << n;
    }
    // Shorter than the latency, and empty.
    const std::vector<float> shorter = noise(2 * 100, 4);
    // All 100 stereo frames are still inside the delay when the input ends. The tool has to push
    // them out afterwards and give back exactly as many as it read.
    Result r = run({"--raw", "-m", m}, bytes_of(shorter));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, bytes_of(shorter));
    r = run({"--raw", "-m", m}, "");
    // An empty stream is a success with no output and a count of 0 frames, unlike the read error
    // in the next test.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" frames=0 "), std::string::npos) << r.err;
}

// Standard input is the test's own folder. Opening it works, so the error comes only at the first
// read.
TEST_F(Tool, RawReadErrorFails) {
    // Reading a folder fails with EISDIR: that is an error, not the end of the input.
    const Result r = run({"--raw", "-m", model("identity.onnx")}, "", 0, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string("read failed: ") + std::strerror(EISDIR) + "\n");
}

// The policy asks for muting that needs the detector. With --fail-closed its absence ends the run
// with code 1 before any sample is written; without it the audio passes unmuted and the message is
// the only sign.
TEST_F(Tool, RawMissingDetector) {
    const std::vector<float> in = noise(2 * 2000, 5);
    // A file that does not load, and an empty path that loads nothing: both are a detector asked
    // for and missing, never a fully muted stream reported as done.
    for (const std::string& det : {path("nodet.onnx"), std::string()}) {
        SCOPED_TRACE("detector '" + det + "'");
        const std::vector<std::string> base = {"--raw", "-m", model("identity.onnx"),
                                               "-d",    det,  "--mute-female-singing"};
        std::vector<std::string> closed = base;
        closed.push_back("--fail-closed");
        Result r = run(closed, bytes_of(in));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("detector: ", 0), 0u) << r.err;
        // The message must be the only line, so no statistics may follow a refused run.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (det.empty()) {
            EXPECT_EQ(r.err, "detector: no model\n");
        }

        r = run(base, bytes_of(in));
        EXPECT_EQ(r.code, 0) << r.err;
        // Only the start is compared, since this run goes through to the end and may write more to
        // standard error.
        EXPECT_EQ(r.err.rfind("detector: ", 0), 0u) << r.err;
        // The identity model changes nothing, so equal bytes show that no part of the stream was
        // muted.
        EXPECT_EQ(r.out, bytes_of(in));
    }
}

}  // namespace
