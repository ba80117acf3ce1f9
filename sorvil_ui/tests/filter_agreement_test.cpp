// The app and the sound filter read the same "settings.json": on every file of the corpora (files
// as people edit them by hand, JSON or not, beside files the app writes: ours, and the filter's
// own) the filter's keys must have the same values in both, so that the app never shows or saves
// other values than the filter applies.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

#include "core/settings.h"
#include "state/settings_file.h"

namespace sorvil {
namespace {

void expectAgreement(std::string_view text) {
    const SettingsFileData app = SettingsFile::parse(text);
    const filter::Settings flt = filter::parse_settings(text);
    {
        EXPECT_EQ(app.settings.audioStereo, flt.audio_stereo);
        EXPECT_EQ(app.settings.holdSilence, flt.hold_silence);
        EXPECT_EQ(app.settings.muteWomenSinging, flt.mute_women_singing);
        EXPECT_EQ(app.settings.keepSinging, flt.keep_singing);
        // The filter keeps the valid program names in lower case; the app keeps what was typed.
        const std::string appList = app.settings.filterOffApps.join(',').toStdString();
        EXPECT_EQ(filter::exe_list(appList), flt.filter_off_apps);
        // And what the app writes back carries those values on.
        const QByteArray saved = SettingsFile::encode(app.settings, "en");
        const filter::Settings again =
            filter::parse_settings(std::string_view(saved.constData(), size_t(saved.size())));
        EXPECT_EQ(again.audio_stereo, flt.audio_stereo);
        EXPECT_EQ(again.hold_silence, flt.hold_silence);
        EXPECT_EQ(again.mute_women_singing, flt.mute_women_singing);
        EXPECT_EQ(again.keep_singing, flt.keep_singing);
        EXPECT_EQ(again.filter_off_apps, flt.filter_off_apps);
    }
}

void expectAgreement(const QString& folder, bool allJson) {
    const QDir corpus(folder);
    const QStringList names = corpus.entryList({"*.json"}, QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 5) << folder.toStdString();
    for (const QString& name : names) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = f.readAll();
        const std::string_view text(bytes.constData(), size_t(bytes.size()));
        SCOPED_TRACE(name.toStdString());
        if (allJson) {
            const SettingsFileData app = SettingsFile::parse(text);
            EXPECT_TRUE(app.problem.isEmpty()) << app.problem.toStdString();
        }
        expectAgreement(text);
    }
}

TEST(FilterAgreement, AppAndFilterReadTheSameValues) {
    expectAgreement(QStringLiteral(SORVIL_SETTINGS_CORPUS), true);
}

TEST(FilterAgreement, OnTheFiltersCorpusToo) {
    expectAgreement(QStringLiteral(SORVIL_FILTER_SETTINGS_CORPUS), false);
}

// Values nested deeper than any settings, around and under the filter's keys, well formed or not.
TEST(FilterAgreement, ValuesNestedTooDeep) {
    const auto lists = [](int n) {
        return std::string(size_t(n), '[') + std::string(size_t(n), ']');
    };
    std::string objects;
    for (int i = 0; i < 100; ++i)
        objects += "{\"k\": ";
    objects += "true" + std::string(100, '}');
    const std::string texts[] = {
        "{\"keep_singing\": true, \"x\": " + lists(100) +
            ", \"audio_stereo\": false, \"filter_off_apps\": \"a.exe,b.exe\"}",
        "{\"x\": " + objects + ", \"hold_silence\": false, \"mute_women_singing\": false}",
        "{\"keep_singing\": " + lists(100) + ", \"audio_stereo\": false}",
        "{\"filter_off_apps\": " + lists(100) + ", \"keep_singing\": true}",
        "{\"x\": [" + lists(100) + ", 1, " + lists(70) + "], \"keep_singing\": true}",
        // Broken inside the deep value: only the keys before it count, in both.
        "{\"keep_singing\": true, \"x\": " + std::string(100, '[') + std::string(99, ']') +
            "}, \"audio_stereo\": false}",
        "{\"keep_singing\": true, \"x\": " + std::string(100, '[') + "\"cut",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        expectAgreement(text);
    }
}

}  // namespace
}  // namespace sorvil
