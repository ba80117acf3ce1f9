/*
 * Drives read_full and write_full over real pipes, with a thread at the other end so that both
 * sides run at once, and over a folder whose reads fail. The data follows a known pattern, so lost
 * or misplaced bytes show up in the comparison.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "stream_io.h"

namespace {

// Since 7 is odd, 256 bytes in a row are all different before the pattern repeats, so a small
// shift in position is noticed.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 7 + 3);
    return s;
}

// A writer that hands the data over in small, uneven pieces, as a slow pipe does.
TEST(StreamIo, ReadFullLoopsOverShortReads) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string data = pattern(1000);
    std::thread writer([&] {
        for (size_t i = 0; i < data.size(); i += 7) {
            ASSERT_TRUE(
                kdp::write_full(p[1], data.data() + i, std::min<size_t>(7, data.size() - i)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Without this close the second read_full would wait for its missing 200 bytes forever.
        close(p[1]);
    });
    std::string got(600, '\0');
    EXPECT_EQ(kdp::read_full(p[0], got.data(), 600), 600);
    std::string rest(600, '\0');
    EXPECT_EQ(kdp::read_full(p[0], rest.data(), 600), 400);  // short only at the end
    // At the end of the stream a further call gives 0, not -1.
    EXPECT_EQ(kdp::read_full(p[0], rest.data(), 600), 0);
    writer.join();
    close(p[0]);
    EXPECT_EQ(got + rest.substr(0, 400), data);
}

TEST(StreamIo, ReadErrorIsNotEndOfInput) {
    // Opening a folder for reading works; it is the read that fails.
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    char buf[16];
    errno = 0;
    EXPECT_EQ(kdp::read_full(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EISDIR);
    close(fd);
}

TEST(StreamIo, WriteFullDeliversEverythingAndReportsAClosedReader) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string data = pattern(1 << 20);  // far more than a pipe buffer holds
    std::string got;
    // The reader has to run during the write, because write_full blocks once the pipe is full.
    std::thread reader([&] {
        char buf[3000];
        long long n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, size_t(n));
    });
    EXPECT_TRUE(kdp::write_full(p[1], data.data(), data.size()));
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, data);

    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    // By default SIGPIPE would end the test process before write could return EPIPE.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(kdp::write_full(p[1], data.data(), 10));
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, old);
    close(p[1]);
}

}  // namespace
