// "state.json", the settings reader, "filter.log", and the audio helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>

#include "core/audio_util.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state_file.h"
#include "platform/fake/fake_audio.h"
#include "platform/system.h"
#include "tests/test_dir.h"

// Counts the flushes to disk of this test program (the library's calls resolve to this one).
std::atomic<int> g_fsyncs{0};
extern "C" int fsync(int fd) {
    ++g_fsyncs;
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    return real ? real(fd) : 0;
}

namespace sorvil::filter {
namespace {

TEST(StateFile, TheLineOfAFreshFilterIsExact) {
    State s;
    s.state = "filtering";
    s.engine = "ok";
    EXPECT_EQ(state_line(s, 1234, 1767139200123),
              "{\"pid\":1234,\"t\":1767139200123,\"state\":\"filtering\",\"engine\":\"ok\","
              "\"error\":\"\",\"device\":\"\",\"lowered\":0,\"pending\":0,\"leaks\":0,"
              "\"underruns\":0,\"dropped\":0,\"delay_ms\":0.0,\"cpu\":0.0,\"cap_frames\":0,"
              "\"out_frames\":0,\"cap_peak\":0.0000000,\"out_peak\":0.00000,\"mono\":true,"
              "\"women_singing\":false,\"bypass\":false,\"keep_singing\":false,"
              "\"captures\":-1,\"silent\":0,\"apps\":[]}\n");
}

TEST(StateFile, NumbersTextsAndAppsUseTheirFormats) {
    State s;
    s.state = "restoring";
    s.engine = "model not loaded, no \"file\"";
    s.device = "CI\tOut";
    s.lowered = 3;
    s.pending = -1;
    s.leaks = 4000000000u;
    s.cap_frames = 123456789012345ull;
    s.cap_peak = 0.0000998f;
    s.out_peak = 0.3125f;
    s.delay_ms = 42.66;
    s.cpu = 3.04;
    s.mono = false;
    s.captures = 2;
    s.silent = 1;
    // Where the stream names its app, that name is shown ("pacat" plays for "toneapp").
    s.apps = apps_json({{"player.exe", 10, ""}, {"pacat", 11, "toneapp"}});
    const std::string line = state_line(s, 1, -5);
    EXPECT_NE(line.find("\"t\":-5,\"state\":\"restoring\""), std::string::npos);
    EXPECT_NE(line.find("\"engine\":\"model not loaded, no \\\"file\\\"\""), std::string::npos);
    EXPECT_NE(line.find("\"device\":\"CI\\u0009Out\""), std::string::npos);
    EXPECT_NE(line.find("\"lowered\":3,\"pending\":-1,\"leaks\":4000000000"), std::string::npos);
    EXPECT_NE(line.find("\"delay_ms\":42.7,\"cpu\":3.0,\"cap_frames\":123456789012345"),
              std::string::npos);
    EXPECT_NE(line.find("\"cap_peak\":0.0000998,\"out_peak\":0.31250,\"mono\":false"),
              std::string::npos);
    EXPECT_NE(line.find("\"captures\":2,\"silent\":1,\"apps\":[{\"exe\":\"player.exe\",\"name\":"
                        "\"player\"},{\"exe\":\"pacat\",\"name\":\"toneapp\"}]}\n"),
              std::string::npos);
    // Long texts are written whole, however long, with nothing cut or left over.
    s.state = std::string(3000, 's');
    s.engine = std::string(3000, 'e');
    const std::string long_line = state_line(s, 1, 2);
    EXPECT_EQ(long_line.find('\0'), std::string::npos);
    EXPECT_NE(long_line.find("\"state\":\"" + s.state + "\",\"engine\":\"" + s.engine + "\""),
              std::string::npos);
    EXPECT_NE(long_line.find(",\"bypass\":false,\"keep_singing\":false,"), std::string::npos);
}

TEST(StateFile, JsonStrEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\tline\n", "\"tab\\u0009line\\u000a\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
    };
    for (auto& c : cases)
        EXPECT_EQ(json_str(c.in), c.out) << c.in;
}

TEST(StateFile, IsWrittenWholeAndItsHeadReadBack) {
    testing::TestDir d;
    uint32_t pid = 9;
    int64_t t = 9;
    read_state_head(d.path(), pid, t);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(t, 0);
    State s;
    const int64_t before = plat::wall_unix_ms();
    g_fsyncs = 0;
    ASSERT_TRUE(write_state(d.path(), s));
    ASSERT_TRUE(write_state(d.path(), s));
    // Rewritten twice a second: never flushed to disk, so a slow disk cannot stall the loop.
    EXPECT_EQ(g_fsyncs, 0);
    read_state_head(d.path(), pid, t);
    EXPECT_EQ(pid, static_cast<uint32_t>(::getpid()));
    EXPECT_GE(t, before);
    EXPECT_LE(t, plat::wall_unix_ms());
    EXPECT_FALSE(plat::file_exists(d.file("state.json.tmp")));
    const std::string text = d.read("state.json");
    EXPECT_EQ(text, state_line(s, pid, t));
    // A folder that cannot take the file leaves nothing half-written.
    EXPECT_FALSE(write_state(d.file("missing/dir"), s));
}

TEST(Settings, ReaderCases) {
    struct Case {
        const char* name;
        std::string text;
        bool stereo, hold, women, keep;
        std::vector<std::string> apps;
    } cases[] = {
        {"empty", "", false, true, false, false, {}},
        {"all set",
         R"({"audio_stereo": true, "hold_silence" :false,"mute_women_singing":
  true, "keep_singing":true})",
         true,
         false,
         true,
         true,
         {}},
        {"a quoted false is no value",
         R"({"hold_silence": "false"})",
         false,
         true,
         false,
         false,
         {}},
        {"a key inside a value is no key",
         R"({"label":"audio_stereo","x": true,"audio_stereo":false})",
         false,
         true,
         false,
         false,
         {}},
        {"mixed list",
         R"({"filter_off_apps": "Player.EXE, notes.txt,,\tvlc.exe\nchrome.exe,player.exe"})", false,
         true, false, false,
         plat::valid_exe_name("notes.txt")
             ? std::vector<std::string>{"chrome.exe", "notes.txt", "player.exe", "vlc.exe"}
             : std::vector<std::string>{"chrome.exe", "player.exe", "vlc.exe"}},
        {"a list given as an array",
         R"({"filter_off_apps": ["vlc.exe"]})",
         false,
         true,
         false,
         false,
         {}},
        {"escapes",
         R"({"filter_off_apps":"\u00e9dit.exe,a\\b.exe,q\"x.exe,r\r.exe"})",
         false,
         true,
         false,
         false,
         {"q\"x.exe", "r\r.exe",
          "\xC3\xA9"
          "dit.exe"}},
        {"half written", R"({"audio_stereo": true, "filter_off_apps": "vlc.exe, firef)", true, true,
         false, false,
         plat::valid_exe_name("firef") ? std::vector<std::string>{"firef", "vlc.exe"}
                                       : std::vector<std::string>{"vlc.exe"}},
        {"cut after a key", R"({"keep_singing")", false, true, false, false, {}},
        {"cut after a backslash", "{\"filter_off_apps\":\"vlc.exe\\", false, true, false, false,
         plat::valid_exe_name("vlc.exe\\") ? std::vector<std::string>{"vlc.exe\\"}
                                           : std::vector<std::string>{}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = parse_settings(c.text);
        EXPECT_EQ(s.audio_stereo, c.stereo);
        EXPECT_EQ(s.hold_silence, c.hold);
        EXPECT_EQ(s.mute_women_singing, c.women);
        EXPECT_EQ(s.keep_singing, c.keep);
        EXPECT_EQ(s.filter_off_apps, c.apps);
    }
}

TEST(Settings, ReadsTextsAndKeysAsJsonHasThem) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> apps;
        bool keep = false;
        bool stereo = false;
    } cases[] = {
        {"short escapes",
         R"({"filter_off_apps":"fire\rfox,\bb,\ff,a\/b"})",
         {"\bb", "\ff", "fire\rfox"}},  // "a/b" names no program
        {"a surrogate pair is one character",
         R"({"filter_off_apps":"\ud83d\ude00app"})",
         {"\xF0\x9F\x98\x80"
          "app"}},
        {"a lone surrogate",
         R"({"filter_off_apps":"\ud83dx,\ude00y"})",
         {"\xEF\xBF\xBDx", "\xEF\xBF\xBDy"}},
        {"an escaped NUL cuts nothing",
         R"({"filter_off_apps":"fire\u0000fox,vlc"})",
         {std::string("fire\0fox", 8), "vlc"}},
        {"a raw NUL cuts nothing",
         std::string("{\"filter_off_apps\":\"fire") + '\0' + "fox\"}",
         {std::string("fire\0fox", 8)}},
        {"an unknown escape is the character",
         R"({"filter_off_apps":"fire\xfox,\u12g4"})",
         {"firexfox", "u12g4"}},
        {"bytes that are not UTF-8", "{\"filter_off_apps\":\"caf\xE9\"}", {"caf\xEF\xBF\xBD"}},
        {"what people leave in hand-edited files",
         std::string("/* by hand */ {\"keep_singing\": true, // on\n \"x\": [1, 2,],\n\x01 ") +
             '\0' + " \"filter_off_apps\": \"a\tb\",}",
         {"a\tb"},
         true},
        {"a list that reads like a key",
         "{\n  \"filter_off_apps\": \"keep_singing\",\n  \"blur_off_apps\": \"\",\n  "
         "\"keep_singing\": true\n}\n",
         {"keep_singing"},
         true},
        {"the last of a key counts", R"({"keep_singing":true,"keep_singing":false})", {}, false},
        {"a wrong last value gives the default",
         R"({"keep_singing":true,"keep_singing":"yes","audio_stereo":true})",
         {},
         false,
         true},
        {"keys of nested objects are not the file's",
         R"({"x":{"keep_singing":true,"y":[{"audio_stereo":true},1,-2.5e3,null]},
             "filter_off_apps":"vlc"})",
         {"vlc"}},
        {"a byte order mark", "\xEF\xBB\xBF{\"keep_singing\": true}", {}, true},
        {"stops at what is not JSON; what came before stands",
         R"({"keep_singing":true, oops, "audio_stereo":true})",
         {},
         true},
        {"not an object", R"(["keep_singing", true])", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = parse_settings(c.text);
        EXPECT_EQ(s.filter_off_apps, c.apps);
        EXPECT_EQ(s.keep_singing, c.keep);
        EXPECT_EQ(s.audio_stereo, c.stereo);
        EXPECT_TRUE(s.hold_silence);
    }
}

TEST(Settings, ManyNamesAreReadQuicklyAndAHugeFileIsRefused) {
    // 100k distinct names (about 1.5 MB): sorted once, not compared pairwise.
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "app" + std::to_string(i * 7919 % 100000) + ".exe,";
    const auto apps = exe_list(list);
    ASSERT_EQ(apps.size(), 100000u);
    EXPECT_TRUE(std::is_sorted(apps.begin(), apps.end()));

    testing::TestDir d;
    d.write("settings.json", "{\"keep_singing\": true, \"filter_off_apps\": \"" +
                                 std::string(kMaxSettingsBytes, 'a') + "\"}");
    const SettingsRead r = read_settings_file(d.file("settings.json"));
    EXPECT_EQ(r.status, SettingsRead::kTooLarge);
    EXPECT_FALSE(r.settings.keep_singing);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_NE(r.problems[0].find("the settings in use stay"), std::string::npos) << r.problems[0];
}

TEST(Settings, SaysWhatItCouldNotUse) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    } cases[] = {
        {R"({"audio_stereo": true, "filter_off_apps": "vlc.exe"})", {}},
        {R"({"hold_silence": "false", "keep_singing": 1})",
         {"hold_silence is not true or false; its default is used",
          "keep_singing is not true or false; its default is used"}},
        {R"({"filter_off_apps": ["vlc.exe"]})",
         {"filter_off_apps is not a text; no app is left unfiltered"}},
        {R"({"filter_off_apps": "vlc.exe, fi)",
         {"filter_off_apps ends without its closing quote; the text up to the end is used"}},
        {R"({"keep_singing": true,, "x": 1})",
         {"the file is not valid JSON from byte 22 (a key is missing); the settings before it "
          "are used, the others keep their defaults"}},
        {R"({"keep_singing": true /* no end)",
         {"the file is not valid JSON from byte 22 (a comment is not closed); the settings "
          "before it are used, the others keep their defaults"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> problems;
        parse_settings(c.text, &problems);
        EXPECT_EQ(problems, c.problems) << c.text;
    }
}

TEST(Settings, AMissingFileGivesTheDefaults) {
    testing::TestDir d;
    const Settings s = read_settings(d.file("settings.json"));
    EXPECT_FALSE(s.audio_stereo);
    EXPECT_TRUE(s.hold_silence);
    EXPECT_TRUE(s.filter_off_apps.empty());
    d.write("settings.json", "{\"filter_off_apps\": \"vlc.exe\"}");
    EXPECT_EQ(read_settings(d.file("settings.json")).filter_off_apps,
              std::vector<std::string>{"vlc.exe"});
}

TEST(Log, LinesHaveTheirFormat) {
    plat::LocalTime t;
    t.year = 2026;
    t.month = 1;
    t.day = 2;
    t.hour = 3;
    t.minute = 4;
    t.second = 5;
    t.millisecond = 6;
    EXPECT_EQ(log_line(t, "run: model x"), "2026-01-02 03:04:05.006 run: model x\n");

    testing::TestDir d;
    ASSERT_TRUE(log_open(d.file("filter.log")));
    logf("sessions: pid %lu %s", 12ul, "active");
    logf("%s", std::string(2000, 'x').c_str());  // cut to 1023 bytes
    log_close();
    logf("not written");
    const std::string text = d.read("filter.log");
    const std::regex line(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} sessions: pid 12 active\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} x{1023}\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text.substr(0, 80);
}

TEST(Log, IsCutToTheLinesOfItsLastPartWhenTooLong) {
    struct Case {
        const char* name;
        std::string content;
        std::string after;
    };
    std::string lines;
    while (lines.size() < 600 * 1024)
        lines += "2026-01-01 00:00:00.000 line " + std::to_string(lines.size()) + "\n";
    const std::string tail = lines.substr(lines.size() - kLogKeep);
    const std::string exact(kLogCutAbove, 'a');
    Case cases[] = {
        {"600 KiB", lines, tail.substr(tail.find('\n') + 1)},
        {"exactly 512 KiB", exact, exact},
        {"no newline in the tail", std::string(kLogCutAbove + 1, 'b'), ""},
        {"small", "one line\n", "one line\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestDir d;
        d.write("filter.log", c.content);
        ASSERT_TRUE(log_open(d.file("filter.log")));
        log_close();
        EXPECT_EQ(d.read("filter.log"), c.after);
    }
}

TEST(AudioUtil, StatusTexts) {
    struct Case {
        plat::Status s;
        std::string text;
    } cases[] = {
        {plat::code(0x88890004), "HRESULT 0x88890004 (AUDCLNT_E_DEVICE_INVALIDATED)"},
        {plat::kTimeout, "HRESULT 0x800705b4"},
        {plat::kNotImpl, "HRESULT 0x80004001 (E_NOTIMPL)"},
        {plat::kAccessDenied, "HRESULT 0x80070005 (E_ACCESSDENIED)"},
        {plat::kNotFound, "HRESULT 0x80070490 (E_NOTFOUND: no audio output)"},
        {plat::kUnsupportedFormat, "HRESULT 0x88890008 (AUDCLNT_E_UNSUPPORTED_FORMAT)"},
        {plat::kDeviceInUse, "HRESULT 0x8889000a (AUDCLNT_E_DEVICE_IN_USE)"},
        {plat::kServiceNotRunning, "HRESULT 0x88890010 (AUDCLNT_E_SERVICE_NOT_RUNNING)"},
        {0, "HRESULT 0x00000000"},
    };
    for (auto& c : cases)
        EXPECT_EQ(kd_hr(c.s), c.text);
    // Back-end codes carry the back end's own name.
    EXPECT_EQ(kd_hr(plat::from_errno(2)), "HRESULT 0xa0010002 (No such file or directory)");
}

TEST(AudioUtil, FloatFormat) {
    const plat::WaveFormat f = kd_float_format(48000, 2);
    EXPECT_EQ(f.format_tag, 3);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples_per_sec, 48000u);
    EXPECT_EQ(f.avg_bytes_per_sec, 384000u);
    EXPECT_EQ(f.block_align, 8);
    EXPECT_EQ(f.bits_per_sample, 32);
    EXPECT_EQ(f.extra_size, 0);
}

TEST(AudioUtil, TextConversions) {
    EXPECT_EQ(kd_utf8(nullptr), "");
    EXPECT_EQ(kd_utf8(L""), "");
    EXPECT_EQ(kd_wide(""), L"");
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(kd_utf8(kd_wide(s).c_str()), s);
    // Invalid input becomes replacement characters, never an error.
    EXPECT_EQ(kd_wide("a\xFF"
                      "b\xC3"),
              L"a\uFFFDb\uFFFD");
    EXPECT_EQ(kd_wide("\xED\xA0\x80"), L"\uFFFD");  // an encoded surrogate
    EXPECT_EQ(kd_wide("\xC0\xAF"), L"\uFFFD");      // overlong
}

TEST(AudioUtil, LoopbackActivation) {
    plat::fake::FakeAudio audio;
    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(audio.connect(sys), 0);
    std::unique_ptr<plat::CaptureClient> client;
    EXPECT_EQ(kd_activate_process_loopback(*sys, 77, true, client), 0);
    ASSERT_TRUE(client);
    EXPECT_EQ(audio.captures().back()->pid, 77u);
    EXPECT_TRUE(audio.captures().back()->exclude);

    audio.set_activations(plat::fake::FakeAudio::Activations::Fail, plat::kAccessDenied);
    EXPECT_EQ(kd_activate_process_loopback(*sys, 5, false, client), plat::kAccessDenied);
    EXPECT_FALSE(client);

    // One that never completes times out with a null client; its late completion is harmless.
    audio.set_activations(plat::fake::FakeAudio::Activations::Never);
    EXPECT_EQ(kd_activate_process_loopback(*sys, 5, false, client, 100), plat::kTimeout);
    EXPECT_FALSE(client);
    audio.complete_held();
}

TEST(AudioUtil, DeviceName) {
    EXPECT_EQ(kd_device_name(nullptr), "");
    plat::fake::FakeAudio audio;
    audio.add_output("out", "CI-Out \"1\"");
    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(audio.connect(sys), 0);
    std::shared_ptr<plat::Device> d;
    ASSERT_EQ(sys->default_output(d), 0);
    EXPECT_EQ(kd_device_name(d.get()), "CI-Out \"1\"");
    audio.fail_name("out", plat::kAccessDenied);
    EXPECT_EQ(kd_device_name(d.get()), "");
}

}  // namespace
}  // namespace sorvil::filter
