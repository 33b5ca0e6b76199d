#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include "platform/sharedappend.h"

namespace morvane {

// Event codes of the activity log.
enum class LogKod : quint8 { BaglantiKuruldu = 0, YedeklemeBitti = 1, ProgramSonlandi = 3, Hata = 4 };

// One 60-byte record of yedekleme.log: Tarih (16), Aciklama (43), Kod (1),
// text in Windows-1254, padded with spaces.
struct LogKaydi {
    static constexpr int kSize = 60;
    static constexpr int kTarihWidth = 16;
    static constexpr int kAciklamaWidth = 43;

    QString tarih;     // trimmed
    QString aciklama;  // trimmed
    quint8 kod = 0;

    static QByteArray encode(const QDateTime& when, const QString& message, quint8 kod);
    static LogKaydi decode(QByteArrayView record);  // record.size() == kSize
};

// yedekleme.log, open for the program's whole life. The window, a
// --run-backup and the scheduler service write it at the same time, each
// entry whole under the file's lock (platform::SharedAppendFile), so none
// is written over another's; every entry is on disk when append() returns.
// A torn last record (a crash mid-write) is cut off before the next entry.
class ActivityLog {
public:
    static QString fileName() { return QStringLiteral("yedekleme.log"); }

    // A link, a file with other names or another user's file at `path` is
    // refused (errorString() says why); a missing one is made, the user's alone.
    bool open(const QString& path);
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.path(); }
    QString errorString() const { return error_; }

    // Appends one record with the given message at `when` (the clock's now by
    // default), to the file that has the log's name now, even if someone
    // moved or deleted the one opened.
    bool append(quint8 kod, const QString& message, const QDateTime& when = {});

    // Whole records in the file (a torn tail is not counted).
    qint64 recordCount() const;

    // Empties the file in place: it is never deleted or renamed, so another
    // process that has it open goes on writing into the log everyone reads.
    bool clear();

    void close();

private:
    platform::SharedAppendFile file_;
    bool opened_ = false;  // open() succeeded and close() was not called since
    QString error_;
};

// LogDosyasinaGirisYap's writer: one entry with `message`; a failure is told
// in the detail log, and `problem` says it for the user (what to do first),
// for wherever someone sees it: the window's reason line, standard error.
bool writeLogEntry(ActivityLog& log, LogKod kod, const QString& message,
                   QString* problem = nullptr);

}  // namespace morvane
