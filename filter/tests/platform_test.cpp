// The Linux system services of the platform layer that need no outside process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "tests/test_dir.h"

namespace sorvil::plat {
namespace {

// Named objects of each test in a private runtime folder.
class NamedObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
        if (old) old_ = old;
        ::chmod(dir_.path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (had_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    testing::TestDir dir_;
    bool had_ = false;
    std::string old_;
};

TEST(Events, WaitAnyGivesTheLowestReadyAndConsumesOnlyIt) {
    auto a = Event::create(false);
    auto b = Event::create(false);
    auto m = Event::create(true);
    ASSERT_TRUE(a && b && m);
    Waitable* objs[] = {a.get(), nullptr, b.get(), m.get()};
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);
    b->set();
    a->set();
    EXPECT_EQ(wait_any(objs, 0), 0);  // both set: the first wins
    EXPECT_EQ(wait_any(objs, 0), 2);  // the second is still set
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);
    m->set();
    EXPECT_EQ(wait_any(objs, 0), 3);
    EXPECT_EQ(wait_any(objs, 0), 3);  // manual reset stays set
    m->reset();
    EXPECT_FALSE(m->is_set());
    std::thread t([&] {
        ::usleep(50 * 1000);
        a->set();
    });
    EXPECT_EQ(wait_any(objs, 5000), 0);
    t.join();
}

TEST_F(NamedObjects, MutexIsExclusiveAndKnowsAnAbandonedHolder) {
    std::string err;
    auto first = NamedMutex::create("Local\\SorvilTest", &err);
    ASSERT_TRUE(first) << err;
    EXPECT_FALSE(NamedMutex::exists("Local\\SorvilTest"));
    EXPECT_EQ(first->take(0), NamedMutex::Take::Owned);
    EXPECT_TRUE(NamedMutex::exists("Local\\SorvilTest"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_.path() + "/sorvil").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto second = NamedMutex::create("Local\\SorvilTest", &err);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->take(120), NamedMutex::Take::Busy);
    first->release();
    EXPECT_EQ(second->take(0), NamedMutex::Take::Owned);
    // Closed without release, as when the holder dies: the next taker learns it.
    second.reset();
    EXPECT_EQ(first->take(0), NamedMutex::Take::OwnedAbandoned);
    first->release();
    EXPECT_EQ(first->take(0), NamedMutex::Take::Owned);
    EXPECT_FALSE(NamedMutex::create("Local\\bad/name", &err));
}

TEST_F(NamedObjects, EventsAreSignalledByNameWhileTheirCreatorListens) {
    EXPECT_FALSE(NamedEvent::signal("Local\\SorvilTestStop"));
    std::string err;
    auto ev = NamedEvent::create("Local\\SorvilTestStop", &err);
    ASSERT_TRUE(ev) << err;
    Waitable* objs[] = {ev.get()};
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);
    EXPECT_TRUE(NamedEvent::signal("Local\\SorvilTestStop"));
    EXPECT_TRUE(NamedEvent::signal("Local\\SorvilTestStop"));
    EXPECT_EQ(wait_any(objs, 1000), 0);
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);  // auto reset: two signals, one wake
    EXPECT_TRUE(NamedEvent::signal("Local\\SorvilTestStop"));
    ev->reset();
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);
    ev.reset();
    EXPECT_FALSE(NamedEvent::signal("Local\\SorvilTestStop"));  // nobody listens any more
}

TEST(FolderWatch, StaysSignalledUntilRearmed) {
    testing::TestDir d;
    auto w = FolderWatch::open(d.path());
    ASSERT_TRUE(w);
    Waitable* objs[] = {w.get()};
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);
    d.write("settings.json", "{}");
    EXPECT_EQ(wait_any(objs, 1000), 0);
    EXPECT_EQ(wait_any(objs, 0), 0);
    w->rearm();
    EXPECT_EQ(wait_any(objs, 0), kWaitTimeout);
    ::rename(d.file("settings.json").c_str(), d.file("other.json").c_str());
    EXPECT_EQ(wait_any(objs, 1000), 0);
    EXPECT_FALSE(FolderWatch::open(d.file("missing")));
}

TEST(System, PathsAndProcessFacts) {
    EXPECT_EQ(parent_folder("/a/b/settings.json"), "/a/b");
    EXPECT_EQ(parent_folder("settings.json"), ".");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(current_pid(), static_cast<uint32_t>(::getpid()));
    EXPECT_NE(exe_path().find("filter_platform_test"), std::string::npos);
    std::vector<ProcessEntry> all;
    ASSERT_EQ(processes().snapshot(all), 0);
    bool found = false;
    for (auto& p : all) {
        if (p.pid != current_pid()) continue;
        found = true;
        EXPECT_EQ(p.ppid, static_cast<uint32_t>(::getppid()));
        EXPECT_EQ(p.exe, "filter_platform_test");
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(processes().same_session(current_pid()));
    EXPECT_GE(process_cpu_ms(), 0.0);
    EXPECT_LE(std::abs(wall_unix_ms() - static_cast<int64_t>(::time(nullptr)) * 1000), 2000);
}

TEST(System, PlatformRules) {
    struct Case {
        const char* name;
        bool valid;
        const char* display;
    } cases[] = {
        {"vlc", true, "vlc"},   {"firefox", true, "firefox"}, {"player.exe", true, "player"},
        {".exe", true, ".exe"}, {"a/b", false, "a/b"},        {"a\\b.exe", false, "a\\b"},
        {"", false, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(valid_exe_name(c.name), c.valid) << c.name;
        EXPECT_EQ(display_fallback(c.name), c.display) << c.name;
    }
    EXPECT_GT(max_app_level(), 1.5);
    EXPECT_STREQ(filter_exe_name(), "sorvil-filter");
}

}  // namespace
}  // namespace sorvil::plat
