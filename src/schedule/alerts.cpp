/*
 * Builds run notices and sends each one by the mail and hook channels the settings allow, keeping
 * a count of notices still on their way. send checks the settings and, when mail needs one,
 * fetches the mail password through a SecretKeeper before calling sendWith. sendWith hands the
 * notice to a Notifier, and ended lowers the count and emits finished. waitUntilDone runs a local
 * event loop on that signal until the count is zero or the time runs out.
 */
#include "schedule/alerts.h"

#include <QEventLoop>
#include <QTimer>

#include "log/detaillog.h"
#include "notify/notifier.h"
#include "settings/credentialstore.h"
#include "settings/secretkeeper.h"

namespace morvane {

notify::Notice runNotice(bool ok, const QString& server, const QStringList& databases,
                         const QString& reason, const QDateTime& started, const QDateTime& ended,
                         const QString& folder, const RecordedBackups& recorded) {
    notify::Notice n;
    n.kind = ok ? notify::Notice::Kind::RunOk : notify::Notice::Kind::RunFailed;
    n.server = server;
    n.databases = databases;
    n.result = ok ? QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ")
                  : QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !");
    // The reason is kept only for a failed run; a good run carries none.
    n.reason = ok ? QString() : reason;
    n.started = started;
    n.ended = ended;
    n.archiveFolder = folder;
    // of() gives the newest backup of anything for a database not on record, so every listed
    // database gets a time.
    for (const QString& db : databases) n.lastBackups.push_back({db, recorded.of(db)});
    return n;
}

Alerts::Alerts(CredentialStore* store, QObject* parent) : QObject(parent), store_(store) {}

Alerts::~Alerts() = default;

void Alerts::send(const notify::Notice& n) {
    notify::NotifySettings s = notify::readNotifySettings();
    // A setting that keeps a channel off is said once per process, not at
    // every notice.
    for (const QString& p : std::as_const(s.problems)) {
        if (toldProblems_.contains(p)) continue;
        toldProblems_ << p;
        logDetail(p);
    }
    const bool mail = s.mailOn() && notify::sends(s.mailWhen, n.kind);
    const bool hook = s.hookOn() && notify::sends(s.hookWhen, n.kind);
    if (!mail && !hook) return;
    // Counted before the password is looked up, so busy() also covers the wait for the secret.
    ++pending_;
    // With no mail, or no mail user, no password is fetched: the hook goes alone, or the mail goes
    // with an empty password.
    if (!mail || s.mail.user.isEmpty()) {
        sendWith(n, QString());
        return;
    }
    // The store may ask nobody for long: the keeper answers within its own bound.
    auto* keeper = new SecretKeeper(store_, this);
    keeper->read(mailSecretName(), [this, keeper, n](const SecretKeeper::Found& f) {
        keeper->deleteLater();
        if (!f.refusal.isEmpty()) logDetail(f.refusal);
        if (!f.secret)
            logDetail(QStringLiteral("E-posta şifresini --store-secret smtp ile kaydedin: "
                                     "e-posta sunucusuna şifresiz bağlanılıyor."));
        // A missing secret does not stop the notice; it goes with an empty password.
        sendWith(n, f.secret.value_or(QString()));
    });
}

void Alerts::sendWith(const notify::Notice& n, const QString& password) {
    // Read again: the settings are what they are when the notice goes.
    notify::NotifySettings s = notify::readNotifySettings();
    s.mail.password = password;
    auto* notifier = new notify::Notifier(s, this);
    notifier->setRetryPolicy(retry_);
    connect(notifier, &notify::Notifier::finished, this, [this, notifier](const QStringList& f) {
        notifier->deleteLater();
        ended(f);
    });
    // A return of 0 means there is nothing to wait for: the notifier is released and the notice
    // ends now with no failures.
    if (notifier->send(n) == 0) {
        notifier->deleteLater();
        ended({});
    }
}

void Alerts::ended(const QStringList& failures) {
    --pending_;
    emit finished(failures);
}

bool Alerts::waitUntilDone(int ms) {
    if (!busy()) return true;
    QEventLoop loop;
    // Quits only once no notice is pending, not at the first finished signal.
    const QMetaObject::Connection c = connect(this, &Alerts::finished, &loop, [this, &loop] {
        if (!busy()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(c);
    // False when the time ran out with a notice still pending.
    return !busy();
}

}  // namespace morvane
