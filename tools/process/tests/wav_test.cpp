/*
 * Checks the WAV reader and writer against files built byte by byte. Small builders nest from le16
 * through chunk up to riff, so a case can carry a false size or a header cut short. The table from
 * read_cases is run three ways: as a memory stream, through a pipe, and as a file on disk where
 * the probe is compared with the full read. The writer tests each work in a fresh folder and look
 * both at the target and at the ".tmp" file beside it. A writer handle that was opened ends in
 * commit or abort, which frees it, so it must not be used afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wav.h"

namespace {

using Bytes = std::string;

// Low byte first, whatever the host's order; bits above 16 are dropped. 0xFFFE becomes FE FF.
Bytes le16(unsigned v) {
    return Bytes{char(v & 0xFF), char((v >> 8) & 0xFF)};
}
Bytes le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
// The default UINT32_MAX stands for the body's own size; another value is written as given, so a
// case can declare more than it supplies. No pad byte is added after an odd body: the caller
// appends it.
Bytes chunk(const char* id, const Bytes& body, uint32_t declared = UINT32_MAX) {
    return Bytes(id, 4) + le32(declared == UINT32_MAX ? uint32_t(body.size()) : declared) + body;
}
// The 16 bytes every fmt chunk starts with. Stereo 16-bit at 48000 gives a frame of 2 * 16 / 8 = 4
// bytes and 192000 bytes per second. The reader uses neither derived field, only tag, channels,
// rate and bits.
Bytes fmt_body(unsigned tag, unsigned ch, unsigned bits, uint32_t rate = 48000) {
    return le16(tag) + le16(ch) + le32(rate) + le32(rate * ch * bits / 8) + le16(ch * bits / 8) +
           le16(bits);
}
// The size counts "WAVE" and the chunks but not the 8 bytes before it. The reader does not check
// it; the writer test compares it byte for byte.
Bytes riff(const Bytes& chunks) {
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}
// Copies the values as they lie in memory, which is the file's layout only on a little-endian
// host; wav.cpp refuses to compile on any other.
template <class T>
Bytes raw(std::initializer_list<T> v) {
    Bytes b;
    for (T x : v)
        b.append(reinterpret_cast<const char*>(&x), sizeof x);
    return b;
}
// Keeps the low three bytes of each value, so the sign survives only as bit 23: -1 becomes FF FF
// FF, and the reader has to extend it.
Bytes pcm24(std::initializer_list<int32_t> v) {
    Bytes b;
    for (int32_t x : v)
        b += Bytes{char(x & 0xFF), char((x >> 8) & 0xFF), char((x >> 16) & 0xFF)};
    return b;
}
// WAVE_FORMAT_EXTENSIBLE: cbSize 22, valid bits, channel mask, then the sub-format GUID.
Bytes extensible(unsigned ch, unsigned bits, unsigned sub) {
    // The sub-format lands at byte 16 + 2 + 2 + 4 = 24, where the reader looks for the real tag.
    // With the 14 bytes after it the body is 40 bytes long, as many as the reader keeps of a fmt
    // chunk.
    return fmt_body(0xFFFE, ch, bits) + le16(22) + le16(bits) + le32(3) + le16(sub) +
           Bytes(14, '\x01');
}

// One input file and what reading it must give. Where error is set, channels and samples are not
// compared.
struct ReadCase {
    const char* name;
    Bytes file;
    const char* error;  // null: must succeed
    int channels;
    // Interleaved, so the length is frames times channels.
    std::vector<float> samples;
};

// The expected values are fractions a float holds exactly, so the tests can compare with == and
// need no tolerance.
std::vector<ReadCase> read_cases() {
    const Bytes f16 = chunk("fmt ", fmt_body(1, 2, 16));
    // Sizes that lie are cut to what is there: 5 int16 samples declared as 32 bytes promise 8
    // stereo frames, but 10 bytes hold 2 whole ones, and the fifth sample is dropped. A fmt chunk
    // of 22 bytes ends before byte 24, so its tag stays 0xFFFE and is reported as 65534. The
    // "junk" size gives the same message whether the seek past the end fails or the next header
    // read does.
    return {
        {"pcm16 stereo",
         riff(f16 + chunk("data", raw<int16_t>({0, 32767, -32768, 16384}))),
         nullptr,
         2,
         {0.0f, 32767 / 32768.0f, -1.0f, 0.5f}},
        {"pcm24 sign extension",
         riff(chunk("fmt ", fmt_body(1, 1, 24)) + chunk("data", pcm24({-8388608, 8388607, 1, -1}))),
         nullptr,
         1,
         {-1.0f, 8388607 / 8388608.0f, 1 / 8388608.0f, -1 / 8388608.0f}},
        {"pcm32",
         riff(chunk("fmt ", fmt_body(1, 1, 32)) +
              chunk("data", raw<int32_t>({INT32_MIN, 1 << 30, -(1 << 29)}))),
         nullptr,
         1,
         {-1.0f, 0.5f, -0.25f}},
        {"float32 kept as is",
         riff(chunk("fmt ", fmt_body(3, 1, 32)) + chunk("data", raw<float>({0.25f, -3.0f, 1e-7f}))),
         nullptr,
         1,
         {0.25f, -3.0f, 1e-7f}},
        {"float64 narrowed",
         riff(chunk("fmt ", fmt_body(3, 2, 64)) + chunk("data", raw<double>({0.125, -0.75}))),
         nullptr,
         2,
         {0.125f, -0.75f}},
        {"extensible float",
         riff(chunk("fmt ", extensible(1, 32, 3)) + chunk("data", raw<float>({0.5f, -0.5f}))),
         nullptr,
         1,
         {0.5f, -0.5f}},
        {"extensible pcm16 with a long fmt chunk",
         riff(chunk("fmt ", extensible(1, 16, 1) + Bytes(10, 'z')) +
              chunk("data", raw<int16_t>({-16384}))),
         nullptr,
         1,
         {-0.5f}},
        {"odd chunk before data skips its pad byte",
         riff(f16 + chunk("LIST", "abc") + Bytes(1, '\0') + chunk("data", raw<int16_t>({8192, 0}))),
         nullptr,
         2,
         {0.25f, 0.0f}},
        {"short data gives the whole frames present",
         riff(f16 + chunk("data", raw<int16_t>({1, 2, 3, 4, 5}), 32)),
         nullptr,
         2,
         {1 / 32768.0f, 2 / 32768.0f, 3 / 32768.0f, 4 / 32768.0f}},
        {"huge declared data size on a tiny file",
         riff(f16 + chunk("data", raw<int16_t>({16384, 16384}), 0xFFFFFFF0u)),
         nullptr,
         2,
         {0.5f, 0.5f}},
        {"empty data", riff(f16 + chunk("data", "")), nullptr, 2, {}},
        {"8-bit pcm",
         riff(chunk("fmt ", fmt_body(1, 1, 8)) + chunk("data", "\x80\x80")),
         "unsupported format 1/8 bit",
         0,
         {}},
        {"16-bit float",
         riff(chunk("fmt ", fmt_body(3, 1, 16)) + chunk("data", "\0\0")),
         "unsupported format 3/16 bit",
         0,
         {}},
        {"extensible header too short for a sub-format",
         riff(chunk("fmt ", fmt_body(0xFFFE, 1, 16) + le16(0) + le32(0)) + chunk("data", "\0\0")),
         "unsupported format 65534/16 bit",
         0,
         {}},
        {"data before fmt", riff(chunk("data", "\0\0\0\0") + f16), "data before fmt", 0, {}},
        {"zero channels",
         riff(chunk("fmt ", fmt_body(1, 0, 16)) + chunk("data", "\0\0")),
         "data before fmt",
         0,
         {}},
        {"fmt chunk shorter than 16 bytes",
         riff(chunk("fmt ", fmt_body(1, 1, 16).substr(0, 14)) + chunk("data", "\0\0")),
         "truncated file",
         0,
         {}},
        {"file ends inside fmt",
         riff(chunk("fmt ", fmt_body(1, 1, 16), 16)).substr(0, 30),
         "truncated file",
         0,
         {}},
        {"no data chunk", riff(f16), "no data chunk", 0, {}},
        {"chunk size past the end",
         riff(f16 + chunk("junk", "xx", 0x7FFFFFF0u)),
         "no data chunk",
         0,
         {}},
        {"not RIFF", "RIFX" + le32(4) + "WAVE", "not a RIFF/WAVE file", 0, {}},
        {"not WAVE", "RIFF" + le32(4) + "AVI ", "not a RIFF/WAVE file", 0, {}},
        {"shorter than a RIFF header", "RIFF", "not a RIFF/WAVE file", 0, {}},
    };
}

TEST(WavRead, FormatsAndErrors) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        // fmemopen takes a non-const pointer, but a stream opened with "rb" does not write through
        // it.
        FILE* f = fmemopen(const_cast<char*>(c.file.data()), c.file.size(), "rb");
        ASSERT_NE(f, nullptr);
        wav_data w;
        char err[128] = "untouched";
        const int ok = wav_read_stream(f, &w, err, sizeof err);
        std::fclose(f);
        if (c.error) {
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(err, c.error);
            // The reader resets the result before it looks at the stream, so a failed read leaves
            // nothing to free.
            EXPECT_EQ(w.samples, nullptr);
            continue;
        }
        ASSERT_EQ(ok, 1) << err;
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.sample_rate, 48000);
        // Must stop the test on a mismatch: the loop below would otherwise index past the end of
        // the samples.
        ASSERT_EQ(w.frames * uint64_t(w.channels), c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(w.samples[i], c.samples[i]) << i;
        wav_free(&w);
        EXPECT_EQ(w.samples, nullptr);
    }
}

// A pipe cannot seek: skipped chunks are read past, and a declared size past the real audio
// (what a converter writing to a pipe puts there) gives the frames that come.
TEST(WavRead, APipeReadsLikeAFile) {
    std::vector<ReadCase> cases = read_cases();
    const Bytes f16 = chunk("fmt ", fmt_body(1, 2, 16));
    cases.push_back({"streamed: odd chunk, placeholder sizes",
                     "RIFF" + le32(0xFFFFFFFFu) + "WAVE" + f16 + chunk("LIST", "INFOabcde") +
                         Bytes(1, '\0') +
                         chunk("data", raw<int16_t>({16384, -16384, 8192, 0}), 0xFFFFFFFFu),
                     nullptr,
                     2,
                     {0.5f, -0.5f, 0.25f, 0.0f}});
    // The reader cannot tell the length of a pipe, so the case declaring 0xFFFFFFF0 bytes starts
    // with room for 2^20 / 2 = 524288 frames, not for the billion declared, and ends at the first
    // short read with 1 frame.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // The whole file goes in before anything reads, in this same thread, so each case must
        // stay small enough for the pipe's buffer; a larger one would block here.
        ASSERT_EQ(write(p[1], c.file.data(), c.file.size()), ssize_t(c.file.size()));
        // Without this the reader would never see the end of the stream, and the cases that run
        // short would hang.
        close(p[1]);
        // The stream takes over the descriptor; fclose closes both.
        FILE* f = fdopen(p[0], "rb");
        ASSERT_NE(f, nullptr);
        wav_data w;
        char err[128] = "untouched";
        const int ok = wav_read_stream(f, &w, err, sizeof err);
        std::fclose(f);
        if (c.error) {
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(err, c.error);
            continue;
        }
        ASSERT_EQ(ok, 1) << err;
        EXPECT_EQ(w.channels, c.channels);
        ASSERT_EQ(w.frames * uint64_t(w.channels), c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(w.samples[i], c.samples[i]) << i;
        wav_free(&w);
    }
}

// The probe walks the same chunks: same shape, same errors, no samples.
TEST(WavRead, ProbeMatchesTheFullRead) {
    char tmpl[] = "/tmp/kd_wav_probe.XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the unique name is wanted; each case below truncates and rewrites the file.
    close(fd);
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        FILE* f = std::fopen(tmpl, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        std::fclose(f);
        wav_data probe, full;
        char perr[128] = "", ferr[128] = "";
        const int pok = wav_probe(tmpl, &probe, perr, sizeof perr);
        const int fok = wav_read(tmpl, &full, ferr, sizeof ferr);
        EXPECT_EQ(pok, fok);
        EXPECT_STREQ(perr, ferr);
        EXPECT_EQ(probe.samples, nullptr);
        // Compared for failing cases too: both calls reset their result first, so the shapes agree
        // there as well.
        EXPECT_EQ(probe.channels, full.channels);
        EXPECT_EQ(probe.sample_rate, full.sample_rate);
        // The probe computes this from the declared size and the bytes left, the full read counts
        // what it got; the short data case must give 2 both ways.
        EXPECT_EQ(probe.frames, full.frames);
        wav_free(&full);
    }
    std::remove(tmpl);
}

TEST(WavRead, MissingFileNamesThePath) {
    wav_data w;
    char err[128];
    EXPECT_EQ(wav_read("/nonexistent/in.wav", &w, err, sizeof err), 0);
    EXPECT_STREQ(err, "cannot open /nonexistent/in.wav");
}

class WavWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char tmpl[] = "/tmp/kd_wav_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/out.wav";
    }
    // The temporary name may be a file or, in FailureKeepsTheOldFile, a folder. Calls on names
    // that do not exist just fail, and the test's own folder goes last because rmdir takes only an
    // empty one.
    void TearDown() override {
        std::remove((path + ".tmp").c_str());
        rmdir((path + ".tmp").c_str());
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    static bool exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    // A missing file also gives an empty string; use exists to tell the two apart.
    static Bytes slurp(const std::string& p) {
        Bytes b;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return b;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.append(buf, n);
        std::fclose(f);
        return b;
    }
    std::string dir, path;
};

TEST_F(WavWrite, Float32HeaderAndRoundTrip) {
    // Includes values that a conversion or clamp would change: 3.0 lies outside -1 to 1, 1e-30 is
    // far below any integer step, and -0.0 differs from 0.0 only in its sign bit.
    std::vector<float> s = {0.0f, -1.0f, 0.5f, 1e-30f, 3.0f, -0.0f};
    wav_data w;
    w.channels = 3;
    w.sample_rate = 44100;
    w.frames = 2;
    w.samples = s.data();
    ASSERT_EQ(wav_write_f32(path.c_str(), &w), 1);
    EXPECT_FALSE(exists(path + ".tmp"));
    const Bytes file = slurp(path);
    // Three channels of 4 bytes make a 12-byte frame. Two frames give 24 data bytes and a RIFF
    // size of 36 + 24 = 60.
    const Bytes want = riff(
        chunk("fmt ", le16(3) + le16(3) + le32(44100) + le32(44100 * 12) + le16(12) + le16(32)) +
        chunk("data", raw<float>({0.0f, -1.0f, 0.5f, 1e-30f, 3.0f, -0.0f})));
    EXPECT_EQ(file, want);
    wav_data back;
    char err[128];
    ASSERT_EQ(wav_read(path.c_str(), &back, err, sizeof err), 1) << err;
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.sample_rate, 44100);
    ASSERT_EQ(back.frames, 2u);
    // Compares bits, since == would take -0.0 and 0.0 for equal.
    EXPECT_EQ(std::memcmp(back.samples, s.data(), s.size() * 4), 0);
    wav_free(&back);
}

TEST_F(WavWrite, SizesPast32BitsAreRefusedWithoutAFile) {
    // Exactly at the limit fits; one frame more would wrap the RIFF size field.
    const uint64_t max_mono = kWavMaxDataBytes / 4;
    EXPECT_TRUE(wav_f32_fits(1, max_mono));
    EXPECT_FALSE(wav_f32_fits(1, max_mono + 1));
    EXPECT_FALSE(wav_f32_fits(2, uint64_t{1} << 29));  // exactly 4 GiB of samples
    // Refused before the limit is divided by the frame size, which would be zero here.
    EXPECT_FALSE(wav_f32_fits(0, 1));

    float one = 0;
    wav_data w;
    w.channels = 2;
    w.sample_rate = 48000;
    w.frames = uint64_t{1} << 29;
    w.samples = &one;  // never read: refused before writing
    char err[256] = "";
    EXPECT_EQ(wav_write_f32(path.c_str(), &w, err, sizeof err), 0);
    EXPECT_NE(std::strstr(err, "do not fit"), nullptr) << err;
    EXPECT_FALSE(exists(path));
    // The size check comes before the temporary file is created, so there is nothing to clean up.
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(WavWrite, FailureKeepsTheOldFile) {
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
    }
    // The temporary file cannot be created when its name is taken by a folder.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    float s[2] = {0.1f, 0.2f};
    wav_data w;
    w.channels = 1;
    w.sample_rate = 48000;
    w.frames = 2;
    w.samples = s;
    char err[256] = "";
    EXPECT_EQ(wav_write_f32(path.c_str(), &w, err, sizeof err), 0);
    EXPECT_NE(err[0], '\0');
    // Opening the temporary file fails, and the target is touched only by the rename at the end of
    // a commit.
    EXPECT_EQ(slurp(path), "old");
}

TEST_F(WavWrite, PiecewiseWriterCommitsOnlyAWholeFile) {
    // Three stereo frames; frame n starts at s + 2 * n.
    const float s[6] = {1, 2, 3, 4, 5, 6};
    char err[256] = "";
    // Fewer frames than declared: nothing under the target's name.
    wav_writer* w = wav_writer_open(path.c_str(), 2, 48000, 3, err, sizeof err);
    ASSERT_NE(w, nullptr) << err;
    EXPECT_TRUE(exists(path + ".tmp"));
    EXPECT_EQ(wav_writer_append(w, s, 2), 1);
    // A failed commit also removes the temporary file and frees the handle, so no abort follows
    // it.
    EXPECT_EQ(wav_writer_commit(w, err, sizeof err), 0);
    EXPECT_NE(std::strstr(err, "2 of 3 frames"), nullptr) << err;
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));

    // More than declared is refused and poisons the file.
    w = wav_writer_open(path.c_str(), 2, 48000, 1, err, sizeof err);
    ASSERT_NE(w, nullptr) << err;
    // Two frames where one was declared: none of them is written, and the error is kept in the
    // handle so that the commit fails too.
    EXPECT_EQ(wav_writer_append(w, s, 2), 0);
    EXPECT_EQ(wav_writer_commit(w, err, sizeof err), 0);
    EXPECT_FALSE(exists(path));

    w = wav_writer_open(path.c_str(), 2, 48000, 3, err, sizeof err);
    ASSERT_NE(w, nullptr);
    wav_writer_abort(w);
    EXPECT_FALSE(exists(path + ".tmp"));

    // In pieces, the same bytes as in one go.
    w = wav_writer_open(path.c_str(), 2, 48000, 3, err, sizeof err);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(wav_writer_append(w, s, 1), 1);
    // An empty append succeeds and changes nothing.
    EXPECT_EQ(wav_writer_append(w, s + 2, 0), 1);
    EXPECT_EQ(wav_writer_append(w, s + 2, 2), 1);
    ASSERT_EQ(wav_writer_commit(w, err, sizeof err), 1) << err;
    // Read now, because the write in one go below replaces the same file.
    const Bytes pieces = slurp(path);
    wav_data whole;
    whole.channels = 2;
    whole.sample_rate = 48000;
    whole.frames = 3;
    whole.samples = const_cast<float*>(s);
    ASSERT_EQ(wav_write_f32(path.c_str(), &whole), 1);
    EXPECT_EQ(slurp(path), pieces);
    // The 44-byte header and 3 * 2 * 4 = 24 bytes of samples, far below the step at which appends
    // start flushing along the way.
    EXPECT_EQ(pieces.size(), 44u + 24u);
}

}  // namespace
