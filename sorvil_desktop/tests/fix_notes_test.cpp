// The mistake notes file: its line format, its limit and its report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fakes.h"
#include "fix_notes.h"
#include "state/backend.h"

using namespace sorvil;
using sorvil::test::readBytes;
using sorvil::test::writeText;

namespace {

// The app is left unset, so the fourth field of the written line is empty. The time has 765 ms,
// which the file's stamp in whole seconds drops.
FixNote note(const char* kind, const char* filter = "filtering") {
    FixNote n;
    n.kind = QString::fromLatin1(kind);
    n.where = "filter";
    n.filter = QString::fromLatin1(filter);
    n.blur = "off, strictness 0";
    n.models = "Sorvil 1.0 (linux); engine 1.0";
    n.time = QDateTime(QDate(2026, 3, 2), QTime(9, 5, 3, 765));
    return n;
}

class FixNotesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Neither folder exists yet, so the first note has to make both.
        file = tmp.path() + "/new/folder/fix_notes.txt";
    }
    QTemporaryDir tmp;
    QString file;
};

TEST_F(FixNotesTest, FirstNoteMakesTheFolderAndOneCleanLine) {
    FixNotes notes(file);
    EXPECT_EQ(notes.count(), 0);
    // Tabs separate the fields and line feeds the notes, so either one inside a value would break
    // the format. Each run of white space becomes one space and the ends are trimmed. The result
    // is the new number of notes.
    EXPECT_EQ(notes.add(note("missed", "  filtering\t\t\nunfiltered apps: zoom \r")), 1);
    EXPECT_EQ(readBytes(file),
              "2026-03-02 09:05:03\tmissed\tfilter\t\tfiltering unfiltered apps: zoom\t"
              "off, strictness 0\tSorvil 1.0 (linux); engine 1.0\n");
    // The temporary file used for writing must not be left behind.
    EXPECT_FALSE(QFileInfo::exists(file + ".tmp"));
}

TEST_F(FixNotesTest, KeepsTheNewest500AndOtherLines) {
    // Six fields, one fewer than a note has, yet the line still counts towards the limit and is
    // kept until its turn to go. With the 499 lines from the loop the file holds exactly 500.
    QByteArray lines = "odd line with six\tf\tf\tf\tf\tf\r\n";
    for (int i = 1; i < 500; ++i)
        lines += "2026-01-01 00:00:00\twrong\tscreen\t\tf\tb\tm" + QByteArray::number(i) + "\r\n";
    // The blank lines at the end are not counted, or the count below would be above 500.
    writeText(file, lines + "\n\n   \n");
    FixNotes notes(file, 500);
    EXPECT_EQ(notes.count(), 500);
    // 500 lines and the new one make 501, so the oldest is dropped and the count stays at 500.
    EXPECT_EQ(notes.add(note("wrong")), 500);
    const QList<QByteArray> written = readBytes(file).split('\n');
    ASSERT_EQ(written.size(), 501);  // 500 lines and the empty rest after the last line feed
    EXPECT_TRUE(written.first().endsWith("\tm1"));  // the odd oldest line went first
    EXPECT_TRUE(written[499].startsWith("2026-03-02 09:05:03\twrong"));
    // The old lines ended in carriage return and line feed; the rewrite leaves plain line feeds.
    EXPECT_FALSE(readBytes(file).contains('\r'));
}

// Four lines are counted but only two reported: an unknown kind and a line of six fields are
// passed over. The last line has eight fields and is still valid, its extra one ignored. Empty
// values, such as its models, get no row in the report.
TEST_F(FixNotesTest, ReportShowsValidNotesNewestFirst) {
    writeText(file,
              "2026-01-01 10:00:00\tmissed\tfilter\t\tfiltering\toff\tSorvil 1\n"
              "2026-01-01 11:00:00\tother\tfilter\t\tf\tb\tm\n"
              "six\tfields\tonly\there\tx\ty\n"
              "2026-01-01 12:00:00\twrong\tscreen\tzoom\tstopped\ton, women\t\textra\n");
    FixNotes notes(file);
    EXPECT_EQ(notes.count(), 4);
    EXPECT_EQ(notes.text("Title"),
              "Title\n2 note(s), newest first.\n"
              "\n2026-01-01 12:00:00  hidden by mistake (from screen)\n"
              "  app: zoom\n  filter: stopped\n  blur: on, women\n"
              "\n2026-01-01 10:00:00  missed something (from filter)\n"
              "  filter: filtering\n  blur: off\n  models: Sorvil 1");
    notes.clear();
    EXPECT_EQ(notes.text("Title"), "Title\n0 note(s), newest first.");
    notes.clear();  // no file: nothing happens
}

TEST_F(FixNotesTest, FailuresAreBackendErrorsAndLoseNothing) {
    FixNotes notes(file);
    try {
        // An unknown kind is refused before anything is written, so not even the file comes into
        // being.
        notes.add(note("other"));
        FAIL();
    } catch (const BackendException& e) {
        EXPECT_EQ(e.code(), "bad_args");
        EXPECT_EQ(e.detail(), "kind");
    }
    EXPECT_FALSE(QFileInfo::exists(file));

    // The folder is a file: the write fails and says so.
    writeText(tmp.path() + "/blocked", "x");
    FixNotes blocked(tmp.path() + "/blocked/fix_notes.txt");
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the code and throws again, because EXPECT_THROW can
                // check only the type.
                blocked.add(note("missed"));
            } catch (const BackendException& e) {
                EXPECT_EQ(e.code(), "failed");
                throw;
            }
        },
        BackendException);

    // Notes that cannot be deleted are not reported as deleted.
    const QString stuck = tmp.path() + "/stuck/fix_notes.txt";
    // A folder with something in it stands at the file's path, so deleting it as a file fails.
    QDir().mkpath(stuck + "/inside");
    try {
        FixNotes(stuck).clear();
        FAIL();
    } catch (const BackendException& e) {
        EXPECT_EQ(e.code(), "failed");
        EXPECT_TRUE(e.detail().startsWith("fix_notes.txt: cannot be deleted"))
            << e.detail().toStdString();
    }

    // A notes file that exists but cannot be read is never replaced.
    writeText(file, "2026-01-01 10:00:00\tmissed\tfilter\t\tf\tb\tm\n");
    // Write access without read access: add() could replace the file but cannot learn which notes
    // it holds. Taking it for empty would lose them, so it has to throw.
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    if (!QFile(file).open(QIODevice::ReadOnly)) {  // not when the tests run as root
        EXPECT_THROW(notes.add(note("missed")), BackendException);
        // Read access is given back first, so that the count can show the old note is still there.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(notes.count(), 1);
    }
}

}  // namespace
