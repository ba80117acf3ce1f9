// The user's notes on the filter's and the blur's mistakes: "fix_notes.txt", one note a line of
// seven tab-separated fields (time, kind, where, app, filter, blur, models), oldest first, at
// most `limit` lines. Nothing is kept in memory; every call reads the file afresh.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace sorvil {

struct FixNote {
    QString kind{};  // "missed" or "wrong"
    QString where{};
    QString filter{};
    QString blur{};
    QString models{};
    QDateTime time{};
};

class FixNotes {
  public:
    FixNotes(QString file, int limit = 500) : m_file(std::move(file)), m_limit(limit) {}

    const QString& file() const { return m_file; }
    int limit() const { return m_limit; }

    // The non-blank lines; none when the file is missing or unreadable.
    QStringList read() const;
    int count() const { return int(read().size()); }
    // Appends one note and gives the number of lines kept. Throws BackendException "bad_args"
    // ("kind") for another kind, and "failed" when the file cannot be read or written; the file
    // then keeps what it held.
    int add(const FixNote& note) const;
    // The report of the valid notes, newest first, under `title`.
    QString text(const QString& title) const;
    // Deletes the file; a missing file is no error. Throws BackendException "failed" when the
    // file stays.
    void clear() const;

    // A field as stored: runs of tabs and line breaks become one blank, the ends trimmed.
    static QString clean(const QString& field);

  private:
    enum class Read { ok, missing, failed };
    Read readLines(QStringList& out) const;
    QString m_file;
    int m_limit;
};

}  // namespace sorvil
