// The Linux process services against real child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "tests/pulse_fixture.h"
#include "tests/test_dir.h"

namespace sorvil::plat {
namespace {

const char* helper() {
    const char* h = std::getenv("SORVIL_LAYER_HELPER");
    return h ? h : "";
}

pid_t start_helper(const std::vector<std::string>& args) {
    std::vector<std::string> all{helper()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t p = ::fork();
    if (p == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return p;
}

int wait_status(pid_t p) {
    int st = 0;
    ::waitpid(p, &st, 0);
    return st;
}

// Kills a helper that a failed test left running.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Each test keeps its named objects in a folder of its own.
class Processes : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
    testing::TestDir dir;
};

TEST_F(Processes, SpawnStartsAProgramAndReportsAMissingOne) {
    const std::string marker = dir.file("ran");
    uint32_t err = 99;
    EXPECT_EQ(
        processes().spawn({"/bin/sh", "-c", "echo $0 > \"$1\"", "x", marker}, true, 3000, &err), 0);
    EXPECT_EQ(err, 0u);
    EXPECT_TRUE(testing::PulseServer::wait_for([&] { return dir.read("ran") == "x\n"; }, 3000));
    EXPECT_EQ(processes().spawn({dir.file("missing")}, true, 0, &err), from_errno(2));
    EXPECT_EQ(err, 2u);
    // Not detached either: the child is nobody's zombie once it ends.
    EXPECT_EQ(processes().spawn({"/bin/true"}, false, 1000, nullptr), 0);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(Processes, AStuckPeerEndsWithExitCodeThree) {
    const pid_t p = start_helper({"end", dir.file("ready")});
    Reaper reaper{p};
    ASSERT_TRUE(testing::PulseServer::wait_for([&] { return !dir.read("ready").empty(); }, 5000));
    std::string path;
    ASSERT_EQ(processes().image_path(static_cast<uint32_t>(p), path), 0);
    EXPECT_NE(path.find("layer_helper"), std::string::npos);
    EXPECT_TRUE(processes().same_session(static_cast<uint32_t>(p)));
    EXPECT_TRUE(processes().end_process(static_cast<uint32_t>(p), 3, 3000));
    const int st = wait_status(p);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_FALSE(processes().end_process(static_cast<uint32_t>(p), 3, 100));
}

TEST_F(Processes, ALockOfAKilledHolderIsAbandoned) {
    const pid_t p = start_helper({"lock", "Local\\SorvilTestLock", dir.file("ready")});
    Reaper reaper{p};
    ASSERT_TRUE(testing::PulseServer::wait_for([&] { return !dir.read("ready").empty(); }, 5000));
    EXPECT_TRUE(NamedMutex::exists("Local\\SorvilTestLock"));
    std::string err;
    auto m = NamedMutex::create("Local\\SorvilTestLock", &err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(m->take(0), NamedMutex::Take::Busy);
    ::kill(p, SIGKILL);
    wait_status(p);
    EXPECT_EQ(m->take(1000), NamedMutex::Take::OwnedAbandoned);
}

TEST_F(Processes, TheSessionEndReachesTheHandler) {
    for (bool take : {true, false}) {
        SCOPED_TRACE(take);
        const std::string file = dir.file(take ? "taken" : "refused");
        const std::string ready = file + ".ready";
        ::unlink(ready.c_str());
        const pid_t p = start_helper({"term", file, take ? "1" : "0", ready});
        Reaper reaper{p};
        ASSERT_TRUE(testing::PulseServer::wait_for([&] { return plat::file_exists(ready); }, 5000));
        ::kill(p, SIGTERM);
        const int st = wait_status(p);
        EXPECT_EQ(dir.read(take ? "taken" : "refused"), "closing_app=1\n");
        if (take) {
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(st));  // not taken: the signal's own action
            EXPECT_EQ(WTERMSIG(st), SIGTERM);
        }
    }
}

}  // namespace
}  // namespace sorvil::plat
