// The mistake notes card over the real desktop backend and its notes file: notes land in
// "fix_notes.txt", the report shows what the store wrote, Copy puts it on the clipboard, and a
// note the file cannot take is reported, not lost without a word.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "desktop_backend.h"
#include "desktop_options.h"
#include "harness.h"
#include "test_support.h"

namespace sorvil {
namespace {

QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(DesktopNotesView, NoteReportCopyAndAFileThatRefuses) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    std::unique_ptr<DesktopBackend> backend =
        test::run(DesktopBackend::open(test::optionsInside(root)));
    const QString notesFile = root + "/config/Sorvil/fix_notes.txt";
    const auto& t = textsFor("en").catalogue();
    auto s = [](const std::string& text) { return QString::fromStdString(text); };

    test::ShellHarness h(backend.get());
    test::run(backend->setSetting("gender", Value(QStringLiteral("man"))));
    // No blur helper here, so no screen page: the filter page's card holds the count.
    ASSERT_TRUE(h.waitFor([&] { return h.find("fix_notes_filter") != nullptr; }, 10000));
    EXPECT_FALSE(h.find("nav_screen"));
    h.reveal("page_filter", "fix_notes_filter");
    EXPECT_EQ(h.text("fix_notes_count"), s(t.fixNotesCount(0)));

    ASSERT_TRUE(h.tap("fix_note_missed_filter"));
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == s(t.fixNoted(1)); }, 10000));
    ASSERT_TRUE(h.waitFor([&] { return h.text("fix_notes_count") == s(t.fixNotesCount(1)); }));
    const QStringList lines = fileLines(notesFile);
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = lines[0].split('\t');
    ASSERT_EQ(fields.size(), 7) << lines[0].toStdString();
    EXPECT_EQ(fields[1], "missed");
    EXPECT_EQ(fields[2], "filter");

    // The report dialog shows the store's report as it stands, with Close and Copy only.
    const QString report = test::run(backend->invoke("fix.notes", {})).toText();
    EXPECT_TRUE(report.contains("missed something (from filter)")) << report.toStdString();
    ASSERT_TRUE(h.waitForItem("fix_notes_show"));
    ASSERT_TRUE(h.tap("fix_notes_show"));
    ASSERT_TRUE(h.waitForItem("fix_notes_text", 10000));
    EXPECT_EQ(h.find("fix_notes_text")->property("text").toString(), report);
    EXPECT_TRUE(h.find("fix_notes_close"));
    EXPECT_FALSE(h.find("fix_notes_share"));
    EXPECT_FALSE(h.find("fix_notes_send"));
    ASSERT_TRUE(h.tap("fix_notes_copy"));
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_text"); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);

    // The store cannot write its new file (its temporary name is taken by a folder): the user
    // is told, and the note stored before is still there.
    ASSERT_TRUE(QDir().mkpath(notesFile + ".tmp"));
    h.app->notices()->hide();
    ASSERT_TRUE(h.tap("fix_note_wrong_filter"));
    ASSERT_TRUE(h.waitFor(
        [&] { return h.notice().startsWith(textsFor("en").actionFailed("fix_notes.txt")); }, 10000))
        << h.notice().toStdString();
    EXPECT_EQ(fileLines(notesFile), lines);
    EXPECT_EQ(h.text("fix_notes_count"), s(t.fixNotesCount(1)));

    // The hand-cover card never shows on a computer.
    QQuickItem* hand = h.find("hand_cover_card", false);
    if (hand) {
        EXPECT_FALSE(hand->isVisible());
    }

    // Once the file can be written again, notes go on.
    ASSERT_TRUE(QDir(notesFile + ".tmp").removeRecursively());
    ASSERT_TRUE(h.tap("fix_note_wrong_filter"));
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == s(t.fixNoted(2)); }, 10000));
    EXPECT_EQ(fileLines(notesFile).size(), 2);
}

}  // namespace
}  // namespace sorvil
