#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "notify/mail.h"
#include "notify/notice.h"
#include "notify/transfer.h"

namespace morvane {
class BackgroundTask;
class SettingsStore;
}  // namespace morvane

namespace morvane::notify {

// The channels as the settings set them. A channel whose settings are
// missing or unusable is off; `problems` says why, for the detail log.
struct NotifySettings {
    MailSettings mail;  // the password is not among the settings: the caller adds it
    SendWhen mailWhen = SendWhen::Failures;
    QString hookUrl;
    SendWhen hookWhen = SendWhen::Failures;
    QString metricsFolder;  // empty: no metrics file
    QString caFile;  // "Bildirim Sertifika Dosyasi": the mail server's and the hook's authority
    QStringList problems;

    bool mailOn() const { return mail.complete(); }
    bool hookOn() const { return !hookUrl.isEmpty(); }
};

// "E-posta Sunucusu", "E-posta Kullanici", "E-posta Gonderen", "E-posta
// Alicilar", "E-posta Ne Zaman", "Web Kancasi", "Web Kancasi Ne Zaman",
// "Olcum Klasoru" and "Bildirim Sertifika Dosyasi".
NotifySettings readNotifySettings(const SettingsStore& store);
NotifySettings readNotifySettings();

// Sends notices by every channel that wants them, on workers: the caller
// never waits, a mail server or hook that is down never changes anything but
// the detail log, where each failure to tell is written with its reason.
// Destroying the notifier stops what is still being sent.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(NotifySettings settings, QObject* parent = nullptr);
    ~Notifier() override;

    void setRetryPolicy(const RetryPolicy& p) { retry_ = p; }

    // Starts sending; the number of channels the notice goes to (0: none
    // wants it, and finished() is not emitted).
    int send(const Notice& n);
    // Whether a notice is still being sent.
    bool busy() const;

signals:
    // One send is over; `failures` has the lines written to the detail log.
    void finished(const QStringList& failures);

private:
    NotifySettings settings_;
    RetryPolicy retry_;
    QList<std::shared_ptr<BackgroundTask>> tasks_;
};

// The lines a failed channel writes to the detail log.
QString mailFailureLine(const TransferFailure& f, int tries);
QString hookFailureLine(const QString& url, const TransferFailure& f, int tries);

}  // namespace morvane::notify
