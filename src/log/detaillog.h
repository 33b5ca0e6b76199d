#pragma once

#include <QString>
#include <QStringList>

namespace morvane {

// The plain-text detail log beside the activity log: one line per event with
// its date-time, so the user can read why a run failed and what went wrong
// outside a run (settings, the list, the activity log itself). Every line is
// one event: a text's own line breaks become spaces, and a line the file was
// left ending in (a write cut short) is ended before the next event starts.
// Kept small by moving the file aside to "<name>.1" once it passes the cap. UTF-8.
// Several processes write it at once: each event goes in whole under the
// file's lock (platform::SharedAppendFile), into the file that has the name.
class DetailLog {
public:
    static QString fileName() { return QStringLiteral("yedekleme-ayrinti.log"); }
    static constexpr qint64 kCap = 1024 * 1024;
    // A single line longer than this is cut: one event never takes the whole log.
    static constexpr qsizetype kLineCap = 4096;

    explicit DetailLog(QString path = {}) : path_(std::move(path)) {}
    // The program's own detail log, in the program folder.
    static DetailLog program();

    void setPath(const QString& path) { path_ = path; }
    QString path() const { return path_; }
    // Best effort: a detail log that cannot be written never stops anything.
    bool append(const QString& line) const { return append(QStringList{line}); }
    // Many lines of one moment, written in one go.
    bool append(const QStringList& lines) const;

private:
    QString path_;
};

// One line in the program's detail log.
void logDetail(const QString& line);

}  // namespace morvane
