// The Linux system layer over a pipe in place of standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "kb_sys.h"

namespace {

class Sys : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(fds_), 0);
        kb_quit = 0;
        ASSERT_EQ(kb_sys_init_fd(fds_[0]), 1);
    }
    void TearDown() override {
        close_writer();
        wait_input_end();
        kb_sys_shutdown();
        close(fds_[0]);
        kb_quit = 0;
    }
    void write_all(const std::string& s) {
        ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void close_writer() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }
    // Reads everything buffered until input ends (generous bound for a busy machine).
    std::string read_to_end() {
        std::string got;
        char buf[300];
        for (int i = 0; i < 2000; ++i) {
            int input = 0;
            EXPECT_EQ(kb_sys_wait(-1, -1, 100, &input), 0);
            int n;
            while ((n = kb_sys_read_stdin(buf, sizeof buf)) > 0)
                got.append(buf, static_cast<size_t>(n));
            if (n == 0) return got;
        }
        ADD_FAILURE() << "input never ended";
        return got;
    }
    void wait_input_end() {
        char c;
        for (int i = 0; i < 2000; ++i) {
            int input = 0;
            kb_sys_wait(-1, -1, 50, &input);
            while (kb_sys_read_stdin(&c, 1) > 0) {
            }
            if (kb_sys_read_stdin(&c, 1) == 0) return;
        }
    }
    int fds_[2] = {-1, -1};
};

TEST_F(Sys, ReadsLinesThenEnd) {
    char buf[64];
    EXPECT_EQ(kb_sys_read_stdin(buf, sizeof buf), -1);  // nothing yet, input open
    write_all("policy 1\n");
    close_writer();
    const std::string got = read_to_end();
    EXPECT_EQ(got, "policy 1\n");
    EXPECT_EQ(kb_sys_read_stdin(buf, sizeof buf), 0);
    int input = 0;
    EXPECT_EQ(kb_sys_wait(-1, -1, 0, &input), 0);
    EXPECT_EQ(input, 1);  // ended input stays reported
}

TEST(SysOverflow, KeepsTheNewestBytes) {
    // 20 chunks of 512 distinct bytes are waiting before the reader starts, and nobody takes
    // them: the 17th chunk no longer fits, so the first 16 are dropped and the last 4 stay.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string all;
    for (int i = 0; i < 20; ++i)
        all += std::string(512, static_cast<char>('A' + i));
    ASSERT_EQ(write(p[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
    close(p[1]);
    kb_quit = 0;
    ASSERT_EQ(kb_sys_init_fd(p[0]), 1);
    // The reader signals after every read; a long quiet wait means it has reached the end.
    for (int quiet = 0; quiet < 1;) {
        int input = 0;
        const double t0 = kb_sys_now_ms();
        ASSERT_EQ(kb_sys_wait(-1, -1, 1000, &input), 0);
        if (kb_sys_now_ms() - t0 >= 990.0) ++quiet;
    }
    std::string got;
    char buf[700];
    int n;
    while ((n = kb_sys_read_stdin(buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, all.substr(all.size() - 4 * 512));
    kb_sys_shutdown();
    close(p[0]);
}

TEST_F(Sys, WakeIsConsumedByOneWait) {
    kb_sys_wake();
    int input = 1;
    const double t0 = kb_sys_now_ms();
    EXPECT_EQ(kb_sys_wait(-1, -1, 20000, &input), 0);
    EXPECT_LT(kb_sys_now_ms() - t0, 10000.0);
    EXPECT_EQ(input, 0);
    // Seen once: a second wait runs into its time-out.
    const double t1 = kb_sys_now_ms();
    EXPECT_EQ(kb_sys_wait(-1, -1, 30, &input), 0);
    EXPECT_GE(kb_sys_now_ms() - t1, 29.0);
    // Drain clears a wake-up nobody waited for.
    kb_sys_wake();
    kb_sys_drain();
    const double t2 = kb_sys_now_ms();
    EXPECT_EQ(kb_sys_wait(-1, -1, 30, &input), 0);
    EXPECT_GE(kb_sys_now_ms() - t2, 29.0);
}

TEST_F(Sys, ReadableBackEndDescriptorEndsTheWait) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    int input = 1;
    const double t0 = kb_sys_now_ms();
    EXPECT_EQ(kb_sys_wait(-1, p[0], 20000, &input), 0);
    EXPECT_LT(kb_sys_now_ms() - t0, 10000.0);
    EXPECT_EQ(input, 0);
    close(p[0]);
    close(p[1]);
}

TEST_F(Sys, TerminationSignalSetsQuitAndWakes) {
    ASSERT_EQ(kb_quit, 0);
    raise(SIGTERM);
    EXPECT_EQ(kb_quit, 1);
    int input = 1;
    const double t0 = kb_sys_now_ms();
    EXPECT_EQ(kb_sys_wait(-1, -1, 20000, &input), 0);
    EXPECT_LT(kb_sys_now_ms() - t0, 10000.0);
    // SIGPIPE is ignored: a write to a closed pipe fails instead of ending the process.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    EXPECT_EQ(write(p[1], "x", 1), -1);
    close(p[1]);
}

TEST(SysPlain, ClocksAndFolders) {
    const double a = kb_sys_now_ms();
    kb_sys_sleep_ms(5);
    EXPECT_GE(kb_sys_now_ms() - a, 4.9);
    volatile double x = 0;
    for (int i = 0; i < 2000000; ++i)
        x = x + i;
    EXPECT_GT(kb_sys_cpu_ms(), 0.0);
    EXPECT_GT(kb_sys_thread_cpu_ms(), 0.0);
    EXPECT_GE(kb_sys_cpu_ms(), kb_sys_thread_cpu_ms() - 1.0);

    char dir[1024];
    const int n = kb_sys_exe_dir(dir, sizeof dir);
    ASSERT_GT(n, 0);
    EXPECT_EQ(static_cast<int>(std::string(dir).size()), n);
    char self[1100];
    const ssize_t m = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(m, 0);
    self[m] = '\0';
    EXPECT_EQ(std::string(self).substr(0, static_cast<size_t>(n) + 1), std::string(dir) + "/");

    struct Case {
        const char* path;
        int size;
        const char* dir;
    };
    const Case cases[] = {
        {"/opt/sorvil/bin/sorvil-blur", 64, "/opt/sorvil/bin"},
        {"/sorvil-blur", 64, ""},
        {"sorvil-blur", 64, ""},
        {"/opt/caf\xc3\xa9/x", 64, "/opt/caf\xc3\xa9"},
        {"/opt/sorvil/bin/sorvil-blur", 15, ""},  // does not fit: empty, never cut
        {"/opt/sorvil/bin/sorvil-blur", 16, "/opt/sorvil/bin"},
    };
    for (const auto& c : cases) {
        char b[64];
        const int k = kb_sys_dir_of(c.path, b, c.size);
        EXPECT_STREQ(b, c.dir) << c.path << " " << c.size;
        EXPECT_EQ(k, static_cast<int>(std::string(c.dir).size()));
    }
}

}  // namespace
