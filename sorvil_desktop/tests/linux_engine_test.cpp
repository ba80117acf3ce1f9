// The Linux service host: its folders and files, the control script and the app names.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "fakes.h"
#include "linux_engine.h"
#include "test_support.h"

using namespace sorvil;
using sorvil::test::FakeProcs;
using sorvil::test::readBytes;
using sorvil::test::writeText;

namespace {

// The result holds the listed pairs and nothing from the machine's own environment, so a variable
// left out of a row really is unset. Names and values are read as Latin-1.
QProcessEnvironment envOf(std::initializer_list<std::pair<const char*, const char*>> vars) {
    QProcessEnvironment env;
    for (const auto& [k, v] : vars)
        env.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return env;
}

// An XDG variable that is set but empty counts as unset: row two has an empty XDG_CONFIG_HOME and
// no XDG_DATA_HOME, and both folders fall back to /h. With HOME missing too, row three expects "."
// in its place.
TEST(LinuxEngineFolders, FollowXdgThenHomeThenHere) {
    struct Case {
        QProcessEnvironment env;
        const char* config;
        const char* lib;
    };
    const Case cases[] = {
        {envOf({{"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}, {"HOME", "/h"}}),
         "/x/c/kesh-dolan", "/x/d/kesh-dolan"},
        {envOf({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}), "/h/.config/kesh-dolan",
         "/h/.local/share/kesh-dolan"},
        {envOf({{"XDG_CONFIG_HOME", ""}}), "./.config/kesh-dolan", "./.local/share/kesh-dolan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        LinuxEngine e("/engine", c.env, std::make_shared<FakeProcs>());
        EXPECT_EQ(e.configDir(), QString::fromLatin1(c.config));
        EXPECT_EQ(e.libDir(), QString::fromLatin1(c.lib));
        EXPECT_EQ(e.controlScript(), QString::fromLatin1(c.lib) + "/kesh-dolan");
    }
}

// Both Firefox streams give one entry, and names keep the order of first appearance. The app's own
// names and the empty one are left out. Escaped quotes and backslashes are undone, and spaces or a
// carriage return after the closing quote do no harm. The media.name line contains the key inside
// its value, so a plain text search would wrongly return "Fake".
TEST(LinuxEngineAppNames, ListingTable) {
    const QString listing =
        "Sink Input #1\n"
        "\tProperties:\n"
        "\t\tapplication.name = \"Firefox\"\n"
        "\t\tapplication.process.binary = \"firefox\"\n"
        "Sink Input #2\n"
        "\t\tapplication.name = \"Firefox\"\n"
        "\t\tapplication.name = \"Sorvil filter\"\n"
        "\t\tapplication.name = \"kesh-dolan\"\n"
        "\t\tapplication.name = \"Kesh Dolan\"\n"
        "\t\tapplication.name = \"\"\n"
        "\t\tapplication.name = \"Quote \\\"x\\\" app\"  \r\n"
        "\t\tapplication.name = \"back\\\\slash\"\n"
        "\t\tapplication.name = \"Tab\tinside\"\n"
        "\t\tmedia.name = \"application.name = \\\"Fake\\\"\"\n"
        "   application.name = \"mpv\"\n";
    EXPECT_EQ(LinuxEngine::appNames(listing),
              QStringList({"Firefox", "Quote \"x\" app", "back\\slash", "Tab\tinside", "mpv"}));
    EXPECT_TRUE(LinuxEngine::appNames("").isEmpty());
}

class LinuxEngineTest : public ::testing::Test {
  protected:
    // HOME points at a folder the tests don't use, while both XDG variables lead into the
    // temporary folder. The test keeps its own pointer to the process fake, so it can script
    // replies and read calls after the engine has been given it.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        procs = std::make_shared<FakeProcs>();
        env = envOf({{"HOME", "/nowhere"}});
        env.insert("XDG_CONFIG_HOME", tmp.path() + "/config");
        env.insert("XDG_DATA_HOME", tmp.path() + "/data");
        engine = std::make_unique<LinuxEngine>(tmp.path() + "/engine", env, procs);
    }
    QTemporaryDir tmp;
    QProcessEnvironment env;
    std::shared_ptr<FakeProcs> procs;
    // Declared after the temporary folder, so it is destroyed before that folder is deleted.
    std::unique_ptr<LinuxEngine> engine;
};

TEST_F(LinuxEngineTest, UnfilteredAppsFileIsWrittenWholeOrRemoved) {
    // The file holds one name per line, so "two\nlines" would read back as two apps; it is dropped
    // like the blank name.
    engine->writeFilterOffApps({"zoom", " ", "two\nlines", "Music Player"});
    EXPECT_EQ(readBytes(engine->filterOffAppsFile()), "zoom\nMusic Player\n");
    EXPECT_FALSE(QFileInfo::exists(engine->filterOffAppsFile() + ".tmp"));
    // A list with no usable name removes the file instead of leaving an empty one.
    engine->writeFilterOffApps({"  "});
    EXPECT_FALSE(QFileInfo::exists(engine->filterOffAppsFile()));
}

TEST_F(LinuxEngineTest, KeepSingingSwitchAndControlScript) {
    // The switch has three answers: no file, or text other than on and off, gives nullopt.
    // Surrounding white space is ignored but case is not, so " on\n" is true and "ON" is unknown.
    EXPECT_EQ(engine->keepSingingSet(), std::nullopt);
    writeText(engine->keepSingingFile(), " on\n");
    EXPECT_EQ(engine->keepSingingSet(), true);
    writeText(engine->keepSingingFile(), "off");
    EXPECT_EQ(engine->keepSingingSet(), false);
    writeText(engine->keepSingingFile(), "ON");
    EXPECT_EQ(engine->keepSingingSet(), std::nullopt);

    // Without the control script nothing runs.
    EXPECT_EQ(engine->installedVersion(), std::nullopt);
    EXPECT_FALSE(test::run(engine->setKeepSinging(true)));
    EXPECT_TRUE(procs->calls.empty());

    writeText(engine->controlScript(), "#!/bin/sh\n");
    // Empty text means installed with no version file, which callers must keep apart from the
    // nullopt of a missing script.
    EXPECT_EQ(engine->installedVersion(), "");
    writeText(engine->versionFile(), "3.1\n");
    EXPECT_EQ(engine->installedVersion(), "3.1");
    // The key is the program and its first argument, so one entry answers both "on" and "off".
    // Exit code 1 becomes start_failed, with the trimmed error text as the message.
    procs->results["kesh-dolan keep-singing"] = {1, "", "model missing\n"};
    const auto m = test::run(engine->setKeepSinging(false));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, "start_failed");
    EXPECT_EQ(m->text, "model missing");
    EXPECT_EQ(procs->calls.back().args, QStringList({"keep-singing", "off"}));
    procs->results["kesh-dolan keep-singing"] = {0, {}, {}};
    EXPECT_FALSE(test::run(engine->setKeepSinging(true)));
}

TEST_F(LinuxEngineTest, PlayingAppsAsksPactlUntranslated) {
    procs->results["pactl list"] = {0, "\tapplication.name = \"vlc\"\n", {}};
    EXPECT_EQ(test::run(engine->playingApps()), QStringList({"vlc"}));
    EXPECT_EQ(procs->calls.back().args, QStringList({"list", "sink-inputs"}));
    // pactl translates its output by locale while appNames looks for fixed text. LC_ALL is added
    // to the engine's environment, which is why HOME is still there.
    EXPECT_EQ(procs->calls.back().env.value("LC_ALL"), "C");
    EXPECT_EQ(procs->calls.back().env.value("HOME"), "/nowhere");
    // The listing would parse, but a non-zero exit code discards it.
    procs->results["pactl list"] = {1, "\tapplication.name = \"vlc\"\n", {}};
    EXPECT_TRUE(test::run(engine->playingApps()).isEmpty());
}

}  // namespace
