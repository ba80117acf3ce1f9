// The output file must be on disk before it is renamed over the target: a crash right after the
// rename would otherwise leave an empty file where the user's complete file was. fsync and
// fdatasync are interposed in this program to see, at the moment of each flush, which file it is
// and whether the target already carries the new contents; and to make a flush fail.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "wav.h"

namespace {

struct Flush {
    std::string file;   // what the descriptor points at
    off_t target_size;  // size of the target at that moment (-1: not there)
};
std::vector<Flush> g_flushes;
std::vector<Flush> g_data_flushes;  // the flushes made while the file is still being written
std::string g_target;
bool g_fail_flush = false;
bool g_fail_data_flush = false;

off_t size_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

namespace {

Flush flush_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    const ssize_t n = readlink(link, buf, sizeof buf - 1);
    return {n > 0 ? std::string(buf, size_t(n)) : "", size_of(g_target)};
}

}  // namespace

extern "C" int fsync(int fd) {
    g_flushes.push_back(flush_of(fd));
    if (g_fail_flush) {
        errno = EIO;
        return -1;
    }
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    return real ? real(fd) : 0;
}

extern "C" int fdatasync(int fd) {
    g_data_flushes.push_back(flush_of(fd));
    if (g_fail_data_flush) {
        errno = EIO;
        return -1;
    }
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
    return real ? real(fd) : 0;
}

namespace {

class WavSync : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kd_wav_sync.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        g_target = dir + "/out.wav";
        g_flushes.clear();
        g_data_flushes.clear();
        g_fail_flush = false;
        g_fail_data_flush = false;
        // An older complete file under the target's name: the one a lost write would destroy.
        FILE* f = std::fopen(g_target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
    }
    void TearDown() override {
        g_fail_flush = false;
        g_fail_data_flush = false;
        std::remove((g_target + ".tmp").c_str());
        std::remove(g_target.c_str());
        rmdir(dir.c_str());
    }
    int write(char* err, size_t err_size) {
        wav_data w;
        w.channels = 2;
        w.sample_rate = 48000;
        w.frames = 2;
        w.samples = samples;
        return wav_write_f32(g_target.c_str(), &w, err, err_size);
    }
    // Writes `frames` stereo frames (sample i holds i) piece by piece, as the tool does behind
    // its processing; the return of the commit, and of the first failed append in `appended`.
    int write_pieces(uint64_t frames, int* appended, char* err, size_t err_size) {
        std::vector<float> s(frames * 2);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<float>(i);
        wav_writer* w = wav_writer_open(g_target.c_str(), 2, 48000, frames, err, err_size);
        if (!w) return -1;
        *appended = 1;
        const uint64_t step = 1 << 16;
        for (uint64_t done = 0; done < frames; done += step)
            if (!wav_writer_append(w, s.data() + done * 2, std::min(step, frames - done)))
                *appended = 0;
        return wav_writer_commit(w, err, err_size);
    }
    std::string dir;
    float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
};

TEST_F(WavSync, TheNewFileIsFlushedBeforeItReplacesTheOld) {
    char err[256] = "";
    ASSERT_EQ(write(err, sizeof err), 1) << err;
    ASSERT_EQ(g_flushes.size(), 1u);
    EXPECT_EQ(g_flushes[0].file, g_target + ".tmp");
    EXPECT_EQ(g_flushes[0].target_size, 3) << "the target was replaced before the flush";
    EXPECT_EQ(size_of(g_target), 44 + 16);
}

TEST_F(WavSync, AFailedFlushIsAFailedWrite) {
    g_fail_flush = true;
    char err[256] = "";
    EXPECT_EQ(write(err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("Input/output error"), std::string::npos) << err;
    EXPECT_EQ(size_of(g_target), 3);
    EXPECT_EQ(size_of(g_target + ".tmp"), -1);
}

// Written piece by piece, the file is flushed along the way, and still once more in full before
// it replaces the old one; the bytes are those given.
TEST_F(WavSync, APieceWiseFileIsFlushedAlongTheWayAndBeforeItReplacesTheOld) {
    const uint64_t frames = 3 << 20;  // 24 MiB: several flushes along the way
    char err[256] = "";
    int appended = 0;
    ASSERT_EQ(write_pieces(frames, &appended, err, sizeof err), 1) << err;
    EXPECT_EQ(appended, 1);
    ASSERT_GE(g_data_flushes.size(), 2u);
    for (const Flush& f : g_data_flushes) {
        EXPECT_EQ(f.file, g_target + ".tmp");
        EXPECT_EQ(f.target_size, 3);
    }
    ASSERT_EQ(g_flushes.size(), 1u);
    EXPECT_EQ(g_flushes[0].target_size, 3) << "the target was replaced before the flush";
    wav_data back;
    ASSERT_EQ(wav_read(g_target.c_str(), &back, err, sizeof err), 1) << err;
    ASSERT_EQ(back.frames, frames);
    bool same = true;
    for (uint64_t i = 0; i < frames * 2 && same; ++i)
        same = back.samples[i] == static_cast<float>(i);
    EXPECT_TRUE(same);
    wav_free(&back);
}

// A flush along the way that fails is not reported again by the final one: the write must still
// fail, keeping the old file.
TEST_F(WavSync, AFailedFlushAlongTheWayIsAFailedWrite) {
    g_fail_data_flush = true;
    char err[256] = "";
    int appended = 1;
    EXPECT_EQ(write_pieces(3 << 20, &appended, err, sizeof err), 0);
    EXPECT_EQ(appended, 0);
    EXPECT_FALSE(g_data_flushes.empty());
    EXPECT_NE(std::string(err).find("Input/output error"), std::string::npos) << err;
    EXPECT_EQ(size_of(g_target), 3);
    EXPECT_EQ(size_of(g_target + ".tmp"), -1);
}

}  // namespace
