#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvane::notify {

// What a person away from the desk is told: one value that every channel
// (mail, web hook) turns into its own form, so that they all tell the same facts.
struct Notice {
    enum class Kind {
        RunFailed,  // a run ended in a failure
        RunOk,      // a run completed
        Gap,        // no good backup for longer than the period plus a day
        DeadRun,    // a run died with its program (the note left behind)
    };
    // The last good backup of one database; `at` invalid: none on record.
    struct LastBackup {
        QString database;
        QDateTime at;
    };

    Kind kind = Kind::RunFailed;
    QString server;
    QStringList databases;
    QString result;  // the status line's text at the end ("YEDEKLEME İŞLEMİ YAPILAMADI !")
    QString reason;  // why it failed, as the detail log has it; empty for a good run
    QDateTime started;
    QDateTime ended;
    QString archiveFolder;  // the dated folder the run wrote into
    QList<LastBackup> lastBackups;
    QString machine;  // this computer's name; empty: filled in when sent
};

// When a channel sends: "hata" (failures and gaps, the default) or "hepsi"
// (every run as well).
enum class SendWhen { Failures, Every };
// The stored text; nothing for text that is neither word.
std::optional<SendWhen> parseSendWhen(const QString& text);
// Whether a channel set to `when` sends a notice of `kind`.
bool sends(SendWhen when, Notice::Kind kind);

// The notice in Turkish: a one-line subject and the body's lines.
QString noticeSubject(const Notice& n);
QStringList noticeBody(const Notice& n);
// The same facts as one JSON object (UTF-8), for a web hook. "text" holds the
// subject and the body, which chat services show as the message.
QByteArray noticeJson(const Notice& n);

// A time as the notices show it, "dd.MM.yyyy HH:mm:ss"; "yok" for none.
QString noticeTime(const QDateTime& t);

}  // namespace morvane::notify
