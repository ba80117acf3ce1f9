/*
 * Tests the path lookups and the whole-file writes against real files in new folders under /tmp,
 * with environment variables changed for one scope at a time. The program defines its own fsync,
 * which counts the calls and passes them on, so that a durable write can be told from a transient
 * one. That counter is shared by the whole program, so it is set to zero before each stretch that
 * is counted.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"

// Counts the flushes to disk of this test program (the library's calls resolve to this one).
std::atomic<int> g_fsyncs{0};
extern "C" int fsync(int fd) {
    ++g_fsyncs;
    using Fn = int (*)(int);
    // RTLD_NEXT finds the definition that comes after this one in the search order. Calling fsync
    // by name here would only call this function again. The lookup is done once, on the first
    // call.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    return real ? real(fd) : 0;
}

namespace {

// Sets a variable, or removes it when the value is null, and puts the earlier state back on
// destruction. The flag is needed because an empty old value alone could not tell a variable that
// was unset from one set to nothing.
struct ScopedEnv {
    std::string name;
    std::string old;
    bool had;
    ScopedEnv(const char* n, const char* v) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        // Copied before the change below, since setenv and unsetenv may invalidate the pointer
        // from getenv.
        if (o) old = o;
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

std::string temp_dir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/sorvil-common-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

TEST(Paths, XdgBasesAndFallbacks) {
    struct Case {
        const char* home;
        const char* state;
        const char* config;
        std::string want_local;
        std::string want_roaming;
    };
    const Case cases[] = {
        {"/h", nullptr, nullptr, "/h/.local/state", "/h/.config"},
        {"/h", "/s", "/c", "/s", "/c"},
        {"/h", "relative", "", "/h/.local/state", "/h/.config"},  // relative values are ignored
        {nullptr, nullptr, nullptr, "", ""},                      // no home: empty base
    };
    for (const auto& c : cases) {
        // The guards end with each round, so no case sees the values of the one before.
        ScopedEnv h("HOME", c.home), s("XDG_STATE_HOME", c.state), g("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(sorvil::paths::local_app_data(), c.want_local);
        EXPECT_EQ(sorvil::paths::roaming_app_data(), c.want_roaming);
    }
}

TEST(Paths, UserDirsFromUserDirsFile) {
    const std::string d = temp_dir();
    ScopedEnv h("HOME", d.c_str()), g("XDG_CONFIG_HOME", nullptr);
    // The settings file does not exist yet, so this is the fallback. The same call gives another
    // answer once the file is written, because it is read on every lookup.
    EXPECT_EQ(sorvil::paths::user_videos(), d + "/Videos");
    ASSERT_TRUE(sorvil::paths::make_dirs(d + "/.config"));
    ASSERT_TRUE(sorvil::write_file_atomic(d + "/.config/user-dirs.dirs",
                                          "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
                                          "XDG_MUSIC_DIR=\"/abs/Musik\"\n"));
    EXPECT_EQ(sorvil::paths::user_videos(), d + "/Filme");
    EXPECT_EQ(sorvil::paths::user_music(), "/abs/Musik");
}

TEST(Paths, JoinAndMakeDirs) {
    EXPECT_EQ(sorvil::paths::join("/a", "b"), "/a/b");
    EXPECT_EQ(sorvil::paths::join("/a/", "/b"), "/a/b");
    EXPECT_EQ(sorvil::paths::join("", "Sorvil/filter"), "Sorvil/filter");
    const std::string d = temp_dir();
    EXPECT_TRUE(sorvil::paths::make_dirs(d + "/x/y/z"));
    struct stat st {};
    ASSERT_EQ(stat((d + "/x/y/z").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(AtomicFile, WritesWholeAndLeavesNoTemporary) {
    using sorvil::Durability;
    const struct {
        Durability durability;
        int fsyncs;  // per write
    } cases[] = {{Durability::kDurable, 1}, {Durability::kTransient, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fsyncs);
        const std::string d = temp_dir();
        const std::string p = d + "/f.json";
        g_fsyncs = 0;
        ASSERT_TRUE(sorvil::write_file_atomic(p, "one, the longer text", nullptr, c.durability));
        // The second text is shorter, so any remains of the first would show when the file is read
        // back.
        ASSERT_TRUE(sorvil::write_file_atomic(p, "two", nullptr, c.durability));
        EXPECT_EQ(g_fsyncs, 2 * c.fsyncs);
        std::string got;
        ASSERT_TRUE(sorvil::read_file(p, got));
        EXPECT_EQ(got, "two");
        EXPECT_NE(access((p + ".tmp").c_str(), F_OK), 0);
        std::string err;
        EXPECT_FALSE(sorvil::write_file_atomic(d + "/missing/f", "x", &err, c.durability));
        EXPECT_NE(err.find("cannot create temporary file"), std::string::npos);
    }
    // Without a choice the write is durable.
    g_fsyncs = 0;
    ASSERT_TRUE(sorvil::write_file_atomic(temp_dir() + "/g", "x"));
    EXPECT_EQ(g_fsyncs, 1);
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
    const std::string d = temp_dir();
    std::string err;
    EXPECT_FALSE(sorvil::write_file_atomic(d + "/missing/f", "x", &err));
    EXPECT_NE(err.find("cannot create temporary file"), std::string::npos);
    // A target that is a folder cannot be replaced: the temporary file is removed again.
    ASSERT_TRUE(sorvil::paths::make_dirs(d + "/dir"));
    // Here the data is written and flushed first and only the rename fails, unlike the missing
    // folder above, where nothing is created.
    EXPECT_FALSE(sorvil::write_file_atomic(d + "/dir", "x", &err));
    EXPECT_NE(access((d + "/dir.tmp").c_str(), F_OK), 0);
}

}  // namespace
