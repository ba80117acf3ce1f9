// The output file must be on disk before it is renamed over the target: a crash right after the
// rename would otherwise leave an empty file where the user's complete file was. fsync is
// interposed in this program to see, at the moment of each flush, which file it is and whether
// the target already carries the new contents; and to make a flush fail.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
std::string g_target;
bool g_fail_flush = false;

off_t size_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int fsync(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    const ssize_t n = readlink(link, buf, sizeof buf - 1);
    g_flushes.push_back({n > 0 ? std::string(buf, size_t(n)) : "", size_of(g_target)});
    if (g_fail_flush) {
        errno = EIO;
        return -1;
    }
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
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
        g_fail_flush = false;
        // An older complete file under the target's name: the one a lost write would destroy.
        FILE* f = std::fopen(g_target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
    }
    void TearDown() override {
        g_fail_flush = false;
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

}  // namespace
