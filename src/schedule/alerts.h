#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "notify/notice.h"
#include "notify/transfer.h"
#include "schedule/backupgap.h"
#include "settings/credentialstore.h"

namespace morvane {


// A run's result as the channels tell it: the server, the databases, the
// status line's last text, the reason, the times, the dated folder and the
// last good backup of each database, as `recorded` has it.
notify::Notice runNotice(bool ok, const QString& server, const QStringList& databases,
                         const QString& reason, const QDateTime& started, const QDateTime& ended,
                         const QString& folder, const RecordedBackups& recorded);

// The channels of the stored settings ("E-posta ...", "Web Kancasi"), fed
// with the notices of one process: the settings are read at each notice (the
// window may have changed them), the mail server's password is the kept
// secret "smtp", and sending runs on workers through a Notifier, so the
// caller never waits and nothing here changes a run's result. What could not
// be sent, and settings that keep a channel off, go to the detail log.
class Alerts : public QObject {
    Q_OBJECT
public:
    // `store` (not owned) holds the secret; null: the private file alone.
    explicit Alerts(CredentialStore* store, QObject* parent = nullptr);
    ~Alerts() override;

    void setRetryPolicy(const notify::RetryPolicy& p) { retry_ = p; }
    void setStore(CredentialStore* store) { store_ = store; }

    // Sends `n` by every channel set to tell its kind.
    void send(const notify::Notice& n);
    // Whether a notice is still on its way (its password or its transfer).
    bool busy() const { return pending_ > 0; }
    // For a process about to end: runs the event loop until nothing is on
    // its way or `ms` have passed. True when everything was sent or given up.
    bool waitUntilDone(int ms);

    // The secret that holds the mail server's password.
    static QString mailSecretName() { return QStringLiteral("smtp"); }

signals:
    // One notice is done with; `failures` as Notifier::finished.
    void finished(const QStringList& failures);

private:
    void sendWith(const notify::Notice& n, const QString& password);
    void ended(const QStringList& failures);

    QPointer<CredentialStore> store_;
    notify::RetryPolicy retry_;
    int pending_ = 0;
    QStringList toldProblems_;  // settings problems already in the detail log
};

}  // namespace morvane
