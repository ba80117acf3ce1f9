/*
 * Checks the file helpers behind a save: turning titles into file names, moving a finished file
 * without replacing an entry, removing old temporary folders, and reading the downloader's
 * progress and error text. The folder tests work on real files in a temporary folder of their own,
 * so they share no state and can run in any order. Time is passed in where age matters, which
 * keeps the day limit exact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "link_files.h"

namespace sorvil {
namespace {

TEST(FileBaseName, Table) {
    // Takes two UTF-16 units: after 78 letters it ends exactly at the limit of 80, after 79 it
    // would be cut in half.
    const QString emoji = QString::fromUtf8("\U0001F3B5");
    struct Case {
        QString title;
        QString name;
    };
    const Case cases[] = {
        {"Song: a/b", "Song a b"},
        {"  many\t\n  spaces  ", "many spaces"},
        {"??..", "Sorvil"},
        {"", "Sorvil"},
        {"cOn", "Sorvil"},
        {"nul.x", "Sorvil"},
        {"COM9", "Sorvil"},
        {"lpt5.txt", "Sorvil"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"v1.2 final...  ", "v1.2 final"},
        {"...And Justice for All", "And Justice for All"},
        {" . .hidden.mp4", "hidden.mp4"},
        {". . .", "Sorvil"},
        {QString(100, QLatin1Char('a')), QString(80, QLatin1Char('a'))},
        // An emoji across units 80 and 81 is dropped whole.
        {QString(79, QLatin1Char('b')) + emoji + "cc", QString(79, QLatin1Char('b'))},
        {QString(78, QLatin1Char('b')) + emoji + "cc", QString(78, QLatin1Char('b')) + emoji},
        {QString(79, QLatin1Char('d')) + " e", QString(79, QLatin1Char('d'))},
        {"tab\x01"
         "ctl|pipe<>",
         "tab ctl pipe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileBaseName(c.title), c.name) << c.title.toStdString();
}

// ASSERT_TRUE returns only from this helper, so after a failed open the calling test is marked
// failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker tells a missing file from an empty one in a failed comparison.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(MoveIntoFolder, NeverReplacesAnEntry) {
    QTemporaryDir tmp;
    const QString dest = tmp.path() + "/dest";
    ASSERT_TRUE(QDir().mkpath(dest));
    QString error;

    writeFile(tmp.path() + "/out1", "one");
    EXPECT_EQ(moveIntoFolder(tmp.path() + "/out1", dest, "Song", ".mp4", &error),
              dest + "/Song.mp4");
    // The plain name is taken by now, and numbering starts at 2.
    writeFile(tmp.path() + "/out2", "two");
    EXPECT_EQ(moveIntoFolder(tmp.path() + "/out2", dest, "Song", ".mp4", &error),
              dest + "/Song (2).mp4");
    // A folder of the next name is taken too, and a file that appeared is kept as it is.
    ASSERT_TRUE(QDir().mkpath(dest + "/Song (3).mp4"));
    writeFile(dest + "/Song (4).mp4", "someone else's");
    writeFile(tmp.path() + "/out3", "three");
    EXPECT_EQ(moveIntoFolder(tmp.path() + "/out3", dest, "Song", ".mp4", &error),
              dest + "/Song (5).mp4");

    // Different contents in each file show that no earlier entry was overwritten by a later move.
    EXPECT_EQ(readFile(dest + "/Song.mp4"), "one");
    EXPECT_EQ(readFile(dest + "/Song (2).mp4"), "two");
    EXPECT_EQ(readFile(dest + "/Song (4).mp4"), "someone else's");
    EXPECT_EQ(readFile(dest + "/Song (5).mp4"), "three");
    // The source must be gone, since a move that left a copy would fill the temporary folder.
    EXPECT_FALSE(QFile::exists(tmp.path() + "/out3"));

    // After 99 names the time in milliseconds.
    for (int n = 6; n <= 99; ++n)
        writeFile(dest + QStringLiteral("/Song (%1).mp4").arg(n), "x");
    writeFile(tmp.path() + "/out4", "four");
    const auto last = moveIntoFolder(tmp.path() + "/out4", dest, "Song", ".mp4", &error);
    ASSERT_TRUE(last);
    // Milliseconds since 1970 have 13 digits from 2001 until 2286, so the pattern tells this name
    // from a numbered one.
    EXPECT_TRUE(QRegularExpression("/Song \\d{13}\\.mp4$").match(*last).hasMatch())
        << last->toStdString();
    EXPECT_EQ(readFile(*last), "four");
}

TEST(MoveIntoFolder, MissingSourceFails) {
    QTemporaryDir tmp;
    QString error;
    // The target folder exists here, so the missing source is the only reason to fail.
    EXPECT_FALSE(moveIntoFolder(tmp.path() + "/none", tmp.path(), "x", ".m4a", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(RemoveStaleSaveFolders, OnlyThoseOfSavesBegunOverADayAgo) {
    QTemporaryDir tmp;
    // Times are in microseconds: seconds times 1000 times 1000, the unit saveFolderName is given
    // here.
    const qint64 now = 1767139200LL * 1000 * 1000;
    const qint64 day = 24LL * 3600 * 1000 * 1000;
    // One microsecond past the limit of a day, while the next folder is one second short of it;
    // together they pin the limit from both sides.
    const QString old = tmp.path() + "/" + saveFolderName(now - day - 1);
    const QString young = tmp.path() + "/" + saveFolderName(now - day + 1000000);
    ASSERT_TRUE(QDir().mkpath(old + "/deep"));
    writeFile(old + "/deep/video.mp4", "left by a killed app");
    ASSERT_TRUE(QDir().mkpath(young));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/save-old"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/cache"));
    writeFile(tmp.path() + "/save-1", "a file, not a save's folder");

    removeStaleSaveFolders(tmp.path(), now);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/save-old"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/cache"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/save-1"));
    // A work folder that does not exist yet must be accepted; the test passes when the call simply
    // returns.
    removeStaleSaveFolders(tmp.path() + "/missing", now);
}

TEST(ParseProgress, Table) {
    struct Case {
        QString line;
        std::optional<ProgressLine> parsed;
    };
    // The total is the second value, or the third when the second is NA: "835 NA 1670.0" gives
    // 1670. With both NA it is 0, but without the first value the line is no progress at all.
    const Case cases[] = {
        {"SORVIL 835 NA 1670.0", ProgressLine{835, 1670}},
        {"SORVIL 1024 55681 NA", ProgressLine{1024, 55681}},
        {"  SORVIL 5 NA NA  ", ProgressLine{5, 0}},
        {"SORVIL NA 10 10", std::nullopt},
        {"[download] 50%", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseProgress(c.line), c.parsed) << c.line.toStdString();
}

TEST(ErrorTail, KeepsTheLastFourOfFiveOrMore) {
    // Blank lines do not count towards the four, and the indent of " c" is kept.
    EXPECT_EQ(errorTail("a\n\nb\n c\nd\n"), "a\nb\n c\nd");
    EXPECT_EQ(errorTail("1\n2\n3\n4\n5\n"), "2\n3\n4\n5");
    EXPECT_EQ(errorTail("  \n"), "");
}

}  // namespace
}  // namespace sorvil
