// The filter reads "settings.json" as the app meant it: random settings encoded by the app's own
// writer come back with the same values, and every file of the settings corpus (hand-edited
// forms included) reads as its ".expected" file says.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "state/settings_file.h"

namespace sorvil::filter {
namespace {

namespace fs = std::filesystem;

// Pieces of text that readers get wrong: escapes the writer uses, quotes, backslashes, control
// characters, a NUL, characters beyond the first UTF-16 plane, the keys themselves.
const char16_t* const kPieces[] = {u"a",
                                   u"Fire",
                                   u"fox",
                                   u".exe",
                                   u" ",
                                   u",",
                                   u"\"",
                                   u"\\",
                                   u"\b",
                                   u"\f",
                                   u"\r",
                                   u"\n",
                                   u"\t",
                                   u"\x01",
                                   u"\x1f",
                                   u"\x7f",
                                   u"é",
                                   u"İ",
                                   u"ß",
                                   u"\u2028",
                                   u"\uFEFF",
                                   u"😀",
                                   u"𝄞",
                                   u"\uFFFD",
                                   u"{",
                                   u"}",
                                   u":",
                                   u"keep_singing",
                                   u"\"audio_stereo\": true",
                                   u"/"};

// Joins 0 to max_pieces pieces, picked with repeats, so the result may be empty; max_pieces 3
// takes the remainder by 4 and gives 0 to 3.
QString random_text(std::mt19937& rng, int max_pieces) {
    QString out;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_pieces + 1));
    for (int i = 0; i < n; ++i) {
        const size_t k = rng() % (sizeof kPieces / sizeof kPieces[0]);
        // Without a length, fromUtf16 stops at the first zero unit, so no table entry can supply a
        // NUL; the line after the loop adds one to about one text in eight.
        out += QString::fromUtf16(kPieces[k]);
    }
    if (rng() % 8 == 0) out += QChar(u'\0');
    return out;
}

TEST(SettingsAgainstTheApp, WhatTheAppWritesIsReadAsItMeantIt) {
    // The fixed seed gives the same 3000 rounds on every run, so a failure can be repeated. Adding
    // or reordering rng() calls changes all settings drawn after that point.
    std::mt19937 rng(20261231);
    for (int round = 0; round < 3000; ++round) {
        SorvilSettings s;
        s.audioStereo = rng() & 1;
        s.holdSilence = rng() & 1;
        s.muteWomenSinging = rng() & 1;
        s.keepSinging = rng() & 1;
        // Texts of other keys that look like the filter's keys and values.
        s.prayerSmsText = random_text(rng, 6);
        s.prayerPlace = random_text(rng, 3);
        QStringList apps;
        // 0 to 4 entries; an entry may itself be empty or contain commas.
        const int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i)
            apps << random_text(rng, 5);
        s.filterOffApps = apps;
        s.blurOffApps = QStringList{random_text(rng, 3)};
        const QByteArray bytes = SettingsFile::encode(s, QStringLiteral("en"));
        // The view carries its own length and points into bytes, which must stay alive and
        // unchanged while it is used.
        const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
        SCOPED_TRACE(std::string(text));

        std::vector<std::string> problems;
        const Settings f = parse_settings(text, &problems);
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty vector.
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(f.audio_stereo, s.audioStereo);
        EXPECT_EQ(f.hold_silence, s.holdSilence);
        EXPECT_EQ(f.mute_women_singing, s.muteWomenSinging);
        EXPECT_EQ(f.keep_singing, s.keepSinging);
        // The list is compared in its joined form because commas inside an entry can't be told
        // from separators: "a" and "Fire,fox" join to "a,Fire,fox", which has three parts.
        const std::string stored = s.filterOffApps.join(QLatin1Char(',')).toStdString();
        ASSERT_EQ(f.filter_off_text, stored);
        EXPECT_EQ(f.filter_off_apps, exe_list(stored));
        // Stops at the first bad round instead of repeating similar failures for the remaining
        // ones.
        if (HasFailure()) return;
    }
}

// A file that can't be opened reads as an empty string, with no error raised here.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds both the raw app text and the list made from it, so a corpus file pins down the splitting
// as well as the stored value.
nlohmann::json reading(const Settings& s) {
    return {{"audio_stereo", s.audio_stereo},
            {"hold_silence", s.hold_silence},
            {"mute_women_singing", s.mute_women_singing},
            {"keep_singing", s.keep_singing},
            {"filter_off_apps", s.filter_off_text},
            {"filter_off_list", s.filter_off_apps}};
}

TEST(SettingsAgainstTheApp, TheCorpusReadsAsExpected) {
    const fs::path dir = fs::path(SORVIL_SETTINGS_CORPUS);
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the order of checks and traces the same
    // between runs.
    std::sort(files.begin(), files.end());
    // Without a minimum, an empty corpus folder would let the loop pass having checked nothing.
    ASSERT_GE(files.size(), 10u) << dir;
    // With SORVIL_WRITE_EXPECTED set, writes the readings instead (to review before keeping).
    const bool write = std::getenv("SORVIL_WRITE_EXPECTED") != nullptr;
    for (auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        const Settings s = parse_settings(read_file(f));
        fs::path expected = f;
        // "x.json" is paired with "x.expected" in the same folder, which the extension filter
        // above keeps out of the scan.
        expected.replace_extension(".expected");
        if (write) {
            std::ofstream(expected, std::ios::binary) << reading(s).dump(2) << "\n";
            continue;
        }
        // With exceptions off, bad JSON comes back as a discarded value. A missing expectation
        // file reads as empty text and so is caught by the next check too.
        const auto want = nlohmann::json::parse(read_file(expected), nullptr, false);
        ASSERT_FALSE(want.is_discarded()) << expected;
        // Compares parsed values, so key order and spacing in the expectation file don't matter. A
        // mismatch here lets the loop go on to the next file.
        EXPECT_EQ(reading(s), want);
    }
}

}  // namespace
}  // namespace sorvil::filter
