#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/backend.h"
#include "state/settings_file.h"

// The writer's calls to fsync and rename, recorded in order with the file each one touched, so a
// test can see that the temporary file reaches the disk before it replaces the old one.
namespace {
std::vector<std::string> g_fileCalls;
bool g_recordFileCalls = false;

std::string pathOfFd(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
}  // namespace

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (g_recordFileCalls) g_fileCalls.push_back("fsync " + pathOfFd(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    if (g_recordFileCalls) g_fileCalls.push_back(std::string("rename ") + from);
    return real(from, to);
}

namespace sorvil {
namespace {

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const char* v) : name(n) {
        if (const char* o = std::getenv(n)) old = o;
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const char kGoldenDefaults[] = R"({
  "gender": "",
  "mute_women_singing": false,
  "silence_unfilterable": true,
  "blur_on": true,
  "blur_women": false,
  "blur_nudity": false,
  "blur_fail_cover": true,
  "blur_strictness": 0,
  "audio_stereo": false,
  "hold_silence": true,
  "simple_mode": false,
  "simple_channel": "alarm",
  "filter_off_apps": "",
  "blur_off_apps": "",
  "keep_singing": false,
  "prayer_silent": false,
  "prayer_silent_minutes": 20,
  "prayer_adhan_mute": false,
  "prayer_adhan_minutes": 5,
  "prayer_place": "",
  "prayer_method": 0,
  "prayer_asr": 0,
  "prayer_sms_reply": false,
  "prayer_sms_delay_seconds": 5,
  "prayer_sms_text": "",
  "protect_delay_minutes": 0,
  "lang": "ar"
})";

TEST(SettingsFile, WritesGoldenBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("deep/er/Sorvil/settings.json");
    SettingsFile(path).write(SorvilSettings(), "ar");
    EXPECT_EQ(readAll(path), QByteArray(kGoldenDefaults));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));

    SorvilSettings s;
    s.gender = "woman";
    s.filterOffApps = {"a.exe", "b.exe"};
    s.prayerSmsText = QString::fromUtf8("سلام \"x\"\n");
    s.protectDelayMinutes = 1440;
    SettingsFile(path).write(s, "fa");
    const QByteArray bytes = readAll(path);
    EXPECT_TRUE(bytes.startsWith("{\n  \"gender\": \"woman\",\n"));
    EXPECT_TRUE(bytes.contains("\n  \"filter_off_apps\": \"a.exe,b.exe\",\n"));
    EXPECT_TRUE(
        bytes.contains(QString::fromUtf8("\"prayer_sms_text\": \"سلام \\\"x\\\"\\n\"").toUtf8()));
    EXPECT_TRUE(bytes.endsWith("\"protect_delay_minutes\": 1440,\n  \"lang\": \"fa\"\n}"));
    // What is written reads back as the same record.
    const SettingsFileData back = SettingsFile(path).read();
    EXPECT_EQ(back.settings, s);
    EXPECT_EQ(back.entries.value("lang"), Value("fa"));
}

TEST(SettingsFile, TemporaryFileReachesTheDiskBeforeTheRename) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Sorvil/settings.json");
    g_fileCalls.clear();
    g_recordFileCalls = true;
    SettingsFile(path).write(SorvilSettings(), "en");
    g_recordFileCalls = false;
    const std::string tmp = QFileInfo(path).absoluteFilePath().toStdString() + ".tmp";
    EXPECT_EQ(g_fileCalls, (std::vector<std::string>{"fsync " + tmp, "rename " + tmp}));
}

TEST(SettingsFile, ReadCases) {
    struct Case {
        const char* what;
        std::optional<QByteArray> content;  // none: no file
        std::function<bool(const SettingsFileData&)> check;
    };
    const SorvilSettings defaults;
    const std::vector<Case> cases = {
        {"missing file", std::nullopt,
         [&](const SettingsFileData& d) { return d.entries.isEmpty() && d.settings == defaults; }},
        {"bad JSON", QByteArray("{\"gender\": \"man\","),
         [&](const SettingsFileData& d) { return d.entries.isEmpty() && d.settings == defaults; }},
        {"empty file", QByteArray(""),
         [&](const SettingsFileData& d) { return d.entries.isEmpty() && d.settings == defaults; }},
        {"top level is a list", QByteArray("[{\"gender\": \"man\"}]"),
         [&](const SettingsFileData& d) { return d.entries.isEmpty() && d.settings == defaults; }},
        {"stored values win", QByteArray(R"({"gender":"man","blur_on":false,"lang":"en"})"),
         [](const SettingsFileData& d) {
             return d.settings.gender == "man" && !d.settings.blurOn &&
                    d.entries.value("lang") == Value("en");
         }},
        {"out of range is dropped, not clamped", QByteArray(R"({"blur_strictness": 7})"),
         [](const SettingsFileData& d) { return d.settings.blurStrictness == 0; }},
        {"in range kept", QByteArray(R"({"blur_strictness": 2, "prayer_method": 15})"),
         [](const SettingsFileData& d) {
             return d.settings.blurStrictness == 2 && d.settings.prayerMethod == 15;
         }},
        {"a real is not an integer", QByteArray(R"({"prayer_silent_minutes": 30.0})"),
         [](const SettingsFileData& d) { return d.settings.prayerSilentMinutes == 20; }},
        {"wrong types dropped",
         QByteArray(
             R"({"hold_silence": 0, "gender": true, "simple_channel": "x", "blur_on": null})"),
         [&](const SettingsFileData& d) {
             return d.settings == defaults && d.entries.size() == 4;
         }},
        {"list as array fails validation", QByteArray(R"({"filter_off_apps": ["a.exe"]})"),
         [](const SettingsFileData& d) { return d.settings.filterOffApps.isEmpty(); }},
        {"list text normalised", QByteArray(R"({"filter_off_apps": " b.exe , a.exe,,b.exe "})"),
         [](const SettingsFileData& d) {
             return d.settings.filterOffApps == QStringList{"a.exe", "b.exe"} &&
                    d.settings.toMap().value("filter_off_apps") == Value("a.exe,b.exe");
         }},
        {"unknown keys ignored", QByteArray(R"({"volume": 3, "keep_singing": true})"),
         [](const SettingsFileData& d) { return d.settings.keepSinging; }},
        {"show_notification_text not kept", QByteArray(R"({"show_notification_text": true})"),
         [&](const SettingsFileData& d) { return d.settings == defaults; }},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("Sorvil/settings.json");
        if (c.content) writeAll(path, *c.content);
        EXPECT_TRUE(c.check(SettingsFile(path).read())) << c.what;
    }
}

TEST(SettingsFile, FailedWriteThrowsAndKeepsTheOldFile) {
    QTemporaryDir dir;
    // The folder that should hold the file is a file.
    writeAll(dir.filePath("Sorvil"), "x");
    try {
        SettingsFile(dir.filePath("Sorvil/settings.json")).write(SorvilSettings(), "ar");
        FAIL() << "no exception";
    } catch (const BackendException& e) {
        EXPECT_EQ(e.code(), "save_failed");
        EXPECT_FALSE(e.detail().isEmpty());
    }

    // The temporary file cannot be created: the old file stays as it was.
    const QString path = dir.filePath("Other/settings.json");
    writeAll(path, "{\"gender\": \"man\"}");
    QDir().mkpath(path + ".tmp");
    EXPECT_THROW(SettingsFile(path).write(SorvilSettings(), "ar"), BackendException);
    EXPECT_EQ(readAll(path), QByteArray("{\"gender\": \"man\"}"));
}

TEST(SettingsFile, DefaultPathFollowsTheRoamingFolder) {
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(SettingsFile::defaultPath(), "/cfg/Sorvil/settings.json");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(SettingsFile::defaultPath(), "/home/u/.config/Sorvil/settings.json");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(SettingsFile::defaultPath(), "./Sorvil/settings.json");
    }
}

}  // namespace
}  // namespace sorvil
