/*
 * Checks how SettingsFile turns settings into JSON bytes, and turns bytes of any quality back into
 * settings. Written files are compared with golden text and read back; tables of sound,
 * hand-edited and broken texts go through read() or parse(), whose result carries the raw entries,
 * the validated settings and a problem text. The program defines its own fsync and rename, which
 * record their calls while a flag is set and pass them on, so that the order of a write can be
 * checked. Files live in temporary folders, one or more to a test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/backend.h"
#include "state/settings_file.h"

// The writer's calls to fsync and rename, recorded in order with the file each one touched, so a
// test can see that the temporary file reaches the disk before it replaces the old one.
namespace {
// Filled by fsync and rename below while g_recordFileCalls is true. One test clears the list and
// raises the flag around a single write, so file calls made elsewhere do not get in.
std::vector<std::string> g_fileCalls;
bool g_recordFileCalls = false;

// On Linux /proc/self/fd/N links to the path of the open file. readlink adds no terminating NUL,
// so the length it returns sets the size of the string; on failure that is -1 and the result is
// empty.
std::string pathOfFd(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
}  // namespace

// A definition in the executable is found before the C library's when symbols are resolved at run
// time, so a library's call to fsync lands here too. RTLD_NEXT finds the next definition in line,
// looked up once, and the call is passed on so that the file is really synced.
extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (g_recordFileCalls) g_fileCalls.push_back("fsync " + pathOfFd(fd));
    return real(fd);
}

// Works as fsync above. Just the source name is recorded, which is enough to see that the
// temporary file is the one moved. The noexcept has to agree with the C library's own declaration
// in <cstdio>.
extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    if (g_recordFileCalls) g_fileCalls.push_back(std::string("rename ") + from);
    return real(from, to);
}

namespace sorvil {
namespace {

// Sets a variable for the length of a scope, or removes it when `v` is null, and then restores
// what was there. An empty `old` means the variable was not set, which is different from set to an
// empty text.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const char* v) : name(n) {
        // The text is copied before setenv runs, since the pointer from getenv may stop being
        // valid once the variable changes.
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

// A file that is missing or cannot be opened reads as empty bytes, so a comparison with expected
// content fails instead of crashing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so tests can name a path in a folder that does not exist yet.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The exact bytes of a default file: key order, two-space indent, "lang" last and no newline after
// the closing brace. A renamed key, a changed default or a new field shows up as a difference
// here.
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
    // None of these folders exists yet, so write() has to create the whole chain.
    const QString path = dir.filePath("deep/er/Sorvil/settings.json");
    SettingsFile(path).write(SorvilSettings(), "ar");
    EXPECT_EQ(readAll(path), QByteArray(kGoldenDefaults));
    // The temporary file has become the real one by rename, so none may be left beside it.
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
    // Letters outside ASCII are written as plain UTF-8, while the quotes and the newline inside
    // the text are escaped.
    EXPECT_TRUE(
        bytes.contains(QString::fromUtf8("\"prayer_sms_text\": \"سلام \\\"x\\\"\\n\"").toUtf8()));
    EXPECT_TRUE(bytes.endsWith("\"protect_delay_minutes\": 1440,\n  \"lang\": \"fa\"\n}"));
    // What is written reads back as the same record.
    const SettingsFileData back = SettingsFile(path).read();
    // The language is passed to write() apart from the settings, so after the round trip it is
    // looked up in the entries.
    EXPECT_EQ(back.settings, s);
    EXPECT_EQ(back.entries.value("lang"), Value("fa"));
}

TEST(SettingsFile, TemporaryFileReachesTheDiskBeforeTheRename) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Sorvil/settings.json");
    // Cleared just before recording, and the flag comes down right after the write, so the list
    // holds the calls of this one write.
    g_fileCalls.clear();
    g_recordFileCalls = true;
    SettingsFile(path).write(SorvilSettings(), "en");
    g_recordFileCalls = false;
    // The link under /proc gives an absolute path, so the expected name has to be absolute as
    // well.
    const std::string tmp = QFileInfo(path).absoluteFilePath().toStdString() + ".tmp";
    // Comparing the whole list proves one fsync, then one rename, both on the temporary file. In
    // the other order, a power cut after the rename could leave the settings name on content that
    // never reached the disk.
    EXPECT_EQ(g_fileCalls, (std::vector<std::string>{"fsync " + tmp, "rename " + tmp}));
}

// Each row is written to a file and read back through read(). A fault in the file comes back as
// defaults and a problem text, not as an exception, so one bad value cannot cost the others.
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
        {"bad JSON: the keys before the fault", QByteArray("{\"gender\": \"man\","),
         [&](const SettingsFileData& d) {
             // The text ends after the comma, so one complete key was read; it is kept, and the
             // problem text tells why reading stopped.
             return d.settings.gender == "man" && d.entries.size() == 1 && !d.problem.isEmpty();
         }},
        {"not JSON at all", QByteArray("gender = man"),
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
             // Both values lie inside their ranges; compare the 7 in the row above, which gives
             // the default 0 and not the nearest allowed value.
             return d.settings.blurStrictness == 2 && d.settings.prayerMethod == 15;
         }},
        {"a real is not an integer", QByteArray(R"({"prayer_silent_minutes": 30.0})"),
         [](const SettingsFileData& d) { return d.settings.prayerSilentMinutes == 20; }},
        {"wrong types dropped",
         QByteArray(
             R"({"hold_silence": 0, "gender": true, "simple_channel": "x", "blur_on": null})"),
         [&](const SettingsFileData& d) {
             // All four values are of a wrong kind, so the settings stay at their defaults, yet
             // the four keys are still in the entries. Entries hold what was parsed, settings hold
             // what passed validation.
             return d.settings == defaults && d.entries.size() == 4;
         }},
        {"list as array fails validation", QByteArray(R"({"filter_off_apps": ["a.exe"]})"),
         [](const SettingsFileData& d) { return d.settings.filterOffApps.isEmpty(); }},
        {"list text normalised", QByteArray(R"({"filter_off_apps": " b.exe , a.exe,,b.exe "})"),
         [](const SettingsFileData& d) {
             // The text is split at commas, the spaces are trimmed, the empty name is dropped, the
             // second b.exe is merged and the rest is sorted: "a.exe", "b.exe". toMap() joins them
             // again without spaces.
             return d.settings.filterOffApps == QStringList{"a.exe", "b.exe"} &&
                    d.settings.toMap().value("filter_off_apps") == Value("a.exe,b.exe");
         }},
        {"unknown keys ignored", QByteArray(R"({"volume": 3, "keep_singing": true})"),
         [](const SettingsFileData& d) { return d.settings.keepSinging; }},
        {"show_notification_text not kept", QByteArray(R"({"show_notification_text": true})"),
         [&](const SettingsFileData& d) { return d.settings == defaults; }},
    };
    // A new folder for each row, so that the row without content really finds no file.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("Sorvil/settings.json");
        if (c.content) writeAll(path, *c.content);
        EXPECT_TRUE(c.check(SettingsFile(path).read())) << c.what;
    }
}

// What people leave in a file they edit by hand is read, and the keys around it keep their
// values; of text that is not JSON even so, the keys before the fault are read, with a reason.
TEST(SettingsFile, ReadsHandEditedText) {
    const auto isDefault = [](const SorvilSettings& s) { return s == SorvilSettings{}; };
    // The text has a NUL in the middle, so its length must come from sizeof, less one for the
    // terminator. Taken as a C string it would end right after the first comma.
    static const char kNulText[] = "{\"audio_stereo\": true,\0\x01 \"blur_on\": false}";
    struct Case {
        const char* what;
        QByteArray text;
        // True when the text must parse without a problem. False means a problem is reported,
        // though the keys before the fault may still count.
        bool used;
        std::function<bool(const SorvilSettings&)> check;
    };
    const SorvilSettings defaults;
    const std::vector<Case> cases = {
        {"trailing commas", R"({"gender": "man", "filter_off_apps": "b.exe,a.exe", "x": [1, 2,],})",
         true,
         [](const SorvilSettings& s) {
             // Commas are forgiven before both the closing bracket and the closing brace, and the
             // app names come back sorted.
             return s.gender == "man" && s.filterOffApps == QStringList{"a.exe", "b.exe"};
         }},
        {"comments", "/* mine */ {\"keep_singing\": true, // on\n \"hold_silence\": false}", true,
         [](const SorvilSettings& s) { return s.keepSinging && !s.holdSilence; }},
        {"NUL and control bytes between tokens",
         QByteArray::fromRawData(kNulText, sizeof kNulText - 1), true,
         [](const SorvilSettings& s) { return s.audioStereo && !s.blurOn; }},
        {"bytes that are not UTF-8", "{\"prayer_place\": \"caf\xe9\", \"keep_singing\": true}",
         true,
         [](const SorvilSettings& s) {
             // The lone byte E9 is no valid UTF-8, so it becomes U+FFFD. The quote after it must
             // not be swallowed as part of a character, or the next key would be lost.
             return s.prayerPlace == QString::fromUtf8("caf\xef\xbf\xbd") && s.keepSinging;
         }},
        {"a number beyond a double",
         R"({"prayer_method": 1e999, "x": -1e999, "blur_strictness": 2})", true,
         [](const SorvilSettings& s) { return s.prayerMethod == 0 && s.blurStrictness == 2; }},
        {"byte-order mark", "\xEF\xBB\xBF{\"gender\": \"woman\"}", true,
         [](const SorvilSettings& s) { return s.gender == "woman"; }},
        {"escapes", R"({"prayer_sms_text": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\q"})", true,
         [](const SorvilSettings& s) {
             return s.prayerSmsText ==
                    QString::fromUtf8("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80q");
         }},
        {"U+FEFF inside a text is kept",
         "{\"prayer_place\": \"\xEF\xBB\xBF"
         "a\\n\xEF\xBB\xBF"
         "b\"}",
         true,
         [](const SorvilSettings& s) {
             // The mark is skipped at the very start of a file, as in the row "byte-order mark",
             // but within a string it is data. The input literal is split because a following "a"
             // or "b" would be read as more hex digits of \xBF.
             const QChar bom(0xFEFF);
             return s.prayerPlace == QString(bom) + "a\n" + bom + "b";
         }},
        {"a lone surrogate half is U+FFFD", R"({"prayer_place": "\ud800x\udc00"})", true,
         [](const SorvilSettings& s) {
             // Each half without its partner turns into its own U+FFFD, and the "x" between them
             // survives.
             return s.prayerPlace ==
                    QString(QChar::ReplacementCharacter) + "x" + QChar(QChar::ReplacementCharacter);
         }},
        {"names lose only the spaces and tabs around them",
         R"({"filter_off_apps": " a.exe\t,\fb.exe "})", true,
         [](const SorvilSettings& s) {
             // The spaces and the tab go, but the form feed stays part of the name and sorts it
             // before "a.exe".
             return s.filterOffApps == QStringList{"\fb.exe", "a.exe"};
         }},
        {"raw control characters in a string", "{\"prayer_sms_text\": \"a\tb\nc\"}", true,
         [](const SorvilSettings& s) { return s.prayerSmsText == "a\tb\nc"; }},
        {"a duplicate key keeps its last value", R"({"blur_on": false, "blur_on": true})", true,
         [](const SorvilSettings& s) { return s.blurOn; }},
        {"text after the object", "{\"keep_singing\": true}\n}garbage", true,
         [](const SorvilSettings& s) { return s.keepSinging; }},
        // Not JSON even so: the keys before the fault are used, as the sound filter uses them.
        {"cut off", R"({"gender": "man", "keep_singing": true)", false,
         [](const SorvilSettings& s) { return s.gender == "man" && s.keepSinging; }},
        {"text cut off by the end", R"({"blur_on": false, "filter_off_apps": "b.exe, a.e)", false,
         [](const SorvilSettings& s) {
             // Even the string that was cut off is used: "b.exe, a.e" gives the names "a.e" and
             // "b.exe".
             return !s.blurOn && s.filterOffApps == QStringList{"a.e", "b.exe"};
         }},
        {"comment left open", R"({"gender": "man" /* })", false,
         [](const SorvilSettings& s) { return s.gender == "man"; }},
        {"keys after a fault are not read",
         R"({"keep_singing": true, "hold_silence": tru, "audio_stereo": true})", false,
         [](const SorvilSettings& s) { return s.keepSinging && s.holdSilence && !s.audioStereo; }},
        {"a list left open", R"({"keep_singing": true, "x": [1, "y)", false,
         [](const SorvilSettings& s) { return s.keepSinging; }},
        {"no colon", R"({"gender" "man"})", false, isDefault},
        {"bare word", R"({"keep_singing": yes})", false, isDefault},
        {"bad number", R"({"prayer_method": 1.})", false, isDefault},
        {"mismatched close", R"({"x": [1}, "keep_singing": true})", false, isDefault},
        {"a text at the top", R"("keep_singing")", false, isDefault},
        {"not an object", R"(keep_singing: true)", false, isDefault},
    };
    for (const Case& c : cases) {
        // The view is given its size explicitly, so that the row with a NUL inside is parsed to
        // its end.
        const SettingsFileData d =
            SettingsFile::parse(std::string_view(c.text.constData(), size_t(c.text.size())));
        EXPECT_EQ(d.problem.isEmpty(), c.used) << c.what << ": " << d.problem.toStdString();
        EXPECT_TRUE(c.check(d.settings)) << c.what;
    }
}

// Files no app writes: too large, or nested beyond any settings. A file too large reads as the
// defaults at once, with the reason; a value nested too deep is left out and the other keys
// count, as the sound filter reads them; neither runs out of stack or memory.
TEST(SettingsFile, RefusesOversizedAndDeepFiles) {
    // Three kinds of depth are tried: closed lists, closed objects and lists that are never
    // closed. The last text, `fits`, marks the edge of what is still accepted.
    const SorvilSettings defaults;
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    const std::string deepObject =
        "{\"keep_singing\": true, \"x\": " + deep + ", \"audio_stereo\": false}";
    // Nests objects instead of lists, so that both kinds of nesting count towards the limit.
    std::string deepObjects = "{\"hold_silence\": false, \"x\": ";
    for (int i = 0; i < 5000; ++i)
        deepObjects += "{\"k\": ";
    deepObjects += "1" + std::string(5000, '}') + ", \"mute_women_singing\": false}";
    // Two million opening brackets and no end: a parser that called itself for each level without
    // a limit would exhaust the stack here.
    const std::string unclosed(2'000'000, '[');
    // The outer object takes one level itself, so kMaxDepth - 1 lists inside it reach the limit
    // exactly.
    std::string fits = "{\"x\": " + std::string(std::size_t(SettingsFile::kMaxDepth - 1), '[') +
                       std::string(std::size_t(SettingsFile::kMaxDepth - 1), ']') +
                       ", \"keep_singing\": true}";
    // Nothing to use: a top-level list, and a text cut off inside the first value.
    for (const std::string* text : {&deep, &unclosed}) {
        const SettingsFileData d = SettingsFile::parse(*text);
        EXPECT_FALSE(d.problem.isEmpty());
        EXPECT_TRUE(d.entries.isEmpty());
        EXPECT_EQ(d.settings, defaults);
    }
    // What opens too deep is left out (the outer levels of "x" are kept), the keys around it
    // are read.
    const SettingsFileData d1 = SettingsFile::parse(deepObject);
    // Too much depth is reported but does not end the reading, unlike a fault in the syntax:
    // "audio_stereo", after the deep value, must still be read.
    EXPECT_TRUE(d1.problem.contains("nested deeper")) << d1.problem.toStdString();
    EXPECT_TRUE(d1.settings.keepSinging);
    EXPECT_FALSE(d1.settings.audioStereo);
    const SettingsFileData d2 = SettingsFile::parse(deepObjects);
    EXPECT_TRUE(d2.problem.contains("nested deeper")) << d2.problem.toStdString();
    EXPECT_FALSE(d2.settings.holdSilence);
    // Its value equals the default, so the proof that reading went on rests on "hold_silence" here
    // and on the entries of the other texts.
    EXPECT_FALSE(d2.settings.muteWomenSinging);
    // The deepest value that is kept.
    const SettingsFileData d3 = SettingsFile::parse(fits);
    EXPECT_TRUE(d3.problem.isEmpty()) << d3.problem.toStdString();
    EXPECT_TRUE(d3.entries.contains("x"));
    EXPECT_TRUE(d3.settings.keepSinging);

    QTemporaryDir dir;
    const QString path = dir.filePath("Sorvil/settings.json");
    // The text of "x" alone is kMaxBytes long, and the rest adds 31 bytes. Though "keep_singing"
    // stands before it, the file is refused whole and the settings are the defaults, unlike a text
    // that is merely cut off.
    QByteArray big = "{\"keep_singing\": true, \"x\": \"";
    big += QByteArray(SettingsFile::kMaxBytes, 'a');
    big += "\"}";
    writeAll(path, big);
    const SettingsFileData d = SettingsFile(path).read();
    EXPECT_TRUE(d.problem.contains("bytes")) << d.problem.toStdString();
    EXPECT_EQ(d.settings, defaults);
    // Just under the limit is read.
    writeAll(path, "{\"keep_singing\": true, \"x\": \"" +
                       QByteArray(SettingsFile::kMaxBytes - 64, 'a') + "\"}");
    // The text around "x" takes 31 bytes, so this file is kMaxBytes - 33 long.
    EXPECT_TRUE(SettingsFile(path).read().settings.keepSinging);
}

// 100,000 keys and 100,000 unfiltered apps in one file are read correctly (the speed of both
// look-ups is shown by app_settings_bench).
TEST(SettingsFile, ReadsManyKeysAndApps) {
    // Writes k0 to k99999 and then k7 once more, to check duplicates among many keys.
    std::string text = "{";
    for (int i = 0; i < 100000; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"k7\": -7, \"filter_off_apps\": \"";
    // Counts down from 99999, so the names arrive in falling order and, by the remainder, each of
    // the 50000 comes twice. The last comma leaves an empty name at the end.
    for (int i = 100000; i-- > 0;)
        text += "app" + std::to_string(i % 50000) + ".exe,";
    text += "\", \"keep_singing\": true}";
    const SettingsFileData d = SettingsFile::parse(text);
    ASSERT_TRUE(d.problem.isEmpty()) << d.problem.toStdString();
    // 100000 numbered keys plus "filter_off_apps" and "keep_singing"; the second k7 replaces a
    // value and adds no entry.
    EXPECT_EQ(d.entries.size(), 100002u);
    EXPECT_EQ(d.entries.value("k7"), Value(-7));
    EXPECT_EQ(d.entries.value("k99999"), Value(99999));
    // A repeated key takes the last value but keeps the place where it first stood.
    EXPECT_EQ(d.entries.keys()[7], "k7");
    EXPECT_TRUE(d.settings.keepSinging);
    ASSERT_EQ(d.settings.filterOffApps.size(), 50000);
    // The order is that of the text, not of the numbers: "app10.exe" comes before "app2.exe".
    EXPECT_TRUE(std::is_sorted(d.settings.filterOffApps.begin(), d.settings.filterOffApps.end(),
                               utf16Less));
    EXPECT_EQ(d.settings.filterOffApps.front(), "app0.exe");
}

// Two ways for a write to fail: the folder cannot be made, and the temporary file cannot be
// opened. Both must reach the caller as a BackendException.
TEST(SettingsFile, FailedWriteThrowsAndKeepsTheOldFile) {
    QTemporaryDir dir;
    // The folder that should hold the file is a file.
    writeAll(dir.filePath("Sorvil"), "x");
    // A plain try block, because the code and the detail of the exception are checked too, which
    // EXPECT_THROW does not allow.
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
    // A folder stands where the temporary file should go. A folder cannot be opened for writing
    // even by root, so the failure does not depend on who runs the test.
    QDir().mkpath(path + ".tmp");
    EXPECT_THROW(SettingsFile(path).write(SorvilSettings(), "ar"), BackendException);
    // The old file is replaced by the final rename, so a failure before that step must leave its
    // bytes untouched.
    EXPECT_EQ(readAll(path), QByteArray("{\"gender\": \"man\"}"));
}

// XDG_CONFIG_HOME comes first, then .config under HOME, and with neither the path starts at the
// current folder. The blocks restore the variables before the next case sets its own.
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
