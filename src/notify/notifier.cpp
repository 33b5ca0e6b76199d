/*
 * Reads the notification settings and sends each notice by mail and web hook in the background.
 * readNotifySettings turns on a channel only when its settings hold, and records one Turkish
 * problem line for each that does not. Notifier::send composes the messages on the calling thread,
 * then starts a BackgroundTask that tries each channel with retries, logs failures and emits
 * finished with them. tasks_ holds the running tasks, so busy() can report them and the destructor
 * can cancel and wait for them.
 */
#include "notify/notifier.h"

#include <QSysInfo>

#include "common/background.h"
#include "common/clock.h"
#include "log/detaillog.h"
#include "notify/webhook.h"
#include "settings/settingsstore.h"

namespace morvane::notify {

namespace {

// After a single try, nothing is added to the failure line.
QString triesText(int tries) {
    return tries > 1 ? QStringLiteral(", %1 deneme").arg(tries) : QString();
}

}  // namespace

NotifySettings readNotifySettings(const SettingsStore& store) {
    NotifySettings s;
    // A blank setting keeps the default. Text that is neither word leaves *out unchanged and adds
    // a problem line.
    auto when = [&](const SettingKey& key, SendWhen* out) {
        const QString text = store.text(key);
        if (text.trimmed().isEmpty()) return;
        if (const auto w = parseSendWhen(text))
            *out = *w;
        else
            s.problems << QStringLiteral(
                              "\"%1\" ayarını hata ya da hepsi yapın: \"%2\" anlaşılmadı, "
                              "yalnızca hatalar bildiriliyor.")
                              .arg(key.name, text);
    };
    const QString ca = store.text(ayarkey::BildirimSertifikaDosyasi).trimmed();
    const QString server = store.text(ayarkey::EpostaSunucusu).trimmed();
    // Mail checks run only when a server is set. Only the first failing check is reported, and
    // mail then stays unset. The password is left empty here.
    if (!server.isEmpty()) {
        const auto to = parseMailAddresses(store.text(ayarkey::EpostaAlicilar));
        const auto from = parseMailAddresses(store.text(ayarkey::EpostaGonderen));
        if (!store.value(ayarkey::EpostaSunucusu))
            s.problems << QStringLiteral(
                "E-posta Sunucusu ayarını smtps://sunucu:465 ya da "
                "smtp://sunucu:587 biçiminde yazın: e-posta gönderilmiyor.");
        else if (!to)
            s.problems << QStringLiteral(
                "E-posta Alicilar ayarına en az bir geçerli adres yazın: "
                "e-posta gönderilmiyor.");
        else if (!from || from->size() != 1)
            s.problems << QStringLiteral(
                "E-posta Gonderen ayarına tek bir geçerli adres yazın: "
                "e-posta gönderilmiyor.");
        else
            s.mail = MailSettings{
                server, store.text(ayarkey::EpostaKullanici).trimmed(), {}, from->first(), *to, ca};
        // Read even when mail was rejected, so a bad value is still reported.
        when(ayarkey::EpostaNeZaman, &s.mailWhen);
    }
    const QString hook = store.text(ayarkey::WebKancasi).trimmed();
    if (!hook.isEmpty()) {
        // The hook URL is kept only when the store accepts its value; otherwise a problem line is
        // added.
        if (store.value(ayarkey::WebKancasi))
            s.hookUrl = hook;
        else
            s.problems << QStringLiteral(
                "Web Kancasi ayarını http:// ya da https:// ile başlayan "
                "bir adres yapın: web kancası çağrılmıyor.");
        when(ayarkey::WebKancasiNeZaman, &s.hookWhen);
    }
    s.metricsFolder = store.text(ayarkey::OlcumKlasoru).trimmed();
    // The same authority file serves both mail and the web hook.
    s.caFile = ca;
    return s;
}

NotifySettings readNotifySettings() {
    return readNotifySettings(SettingsStore());
}

QString mailFailureLine(const TransferFailure& f, int tries) {
    return QStringLiteral("%1: yedekleme bildirimi e-postayla gönderilemedi%2: %3.")
        .arg(f.advice, triesText(tries), f.what);
}

QString hookFailureLine(const QString& url, const TransferFailure& f, int tries) {
    return QStringLiteral("%1: yedekleme bildirimi web kancasına (%2) gönderilemedi%3: %4.")
        .arg(f.advice, hookForLog(url), triesText(tries), f.what);
}

Notifier::Notifier(NotifySettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

Notifier::~Notifier() {
    // Each task's end cancels its transfer and its pause, then waits for it.
    for (const auto& t : tasks_) t->cancel();
    // Clearing drops the last owners of the tasks.
    tasks_.clear();
}

bool Notifier::busy() const {
    return !tasks_.isEmpty();
}

int Notifier::send(const Notice& notice) {
    const bool mail = settings_.mailOn() && sends(settings_.mailWhen, notice.kind);
    const bool hook = settings_.hookOn() && sends(settings_.hookWhen, notice.kind);
    // Returns 0 and starts no task when neither channel wants this kind.
    if (!mail && !hook) return 0;
    Notice n = notice;
    // Filled once here, so the mail and the JSON name the same computer.
    if (n.machine.isEmpty()) n.machine = QSysInfo::machineHostName();
    const QByteArray message =
        mail ? composeMail(n, settings_.mail.from, settings_.mail.to, morvane::now())
             : QByteArray();
    const QByteArray json = hook ? noticeJson(n) : QByteArray();
    // The task gets its own copies of the settings, the retry policy and both payloads.
    auto task = std::make_shared<BackgroundTask>(this);
    tasks_ << task;
    task->start(
        [s = settings_, retry = retry_, mail, hook, message,
         json](const BackgroundTask::Handle& h) {
            QStringList failures;
            // Shared by both channels: each withRetries call writes its count into tries, and each
            // failure line is built before the next channel overwrites it.
            int tries = 0;
            if (mail) {
                // A line is added only when withRetries hands back a failure; a cancel flag set by
                // the destructor reaches both the retries and the transfer.
                if (const auto f = withRetries(
                        retry, h.cancelFlag(),
                        [&] { return sendMailOnce(s.mail, message, h.cancelFlag()); }, &tries))
                    failures << mailFailureLine(*f, tries);
            }
            if (hook) {
                if (const auto f = withRetries(
                        retry, h.cancelFlag(),
                        [&] { return postWebHookOnce(s.hookUrl, json, s.caFile, h.cancelFlag()); },
                        &tries))
                    failures << hookFailureLine(s.hookUrl, *f, tries);
            }
            // Written here, so that a program ending meanwhile still leaves the reason.
            for (const QString& line : failures) logDetail(line);
            return failures;
        },
        [this, task = std::weak_ptr<BackgroundTask>(task)](QStringList failures) {
            // The task's thread is done with it; it goes once this call has returned.
            QMetaObject::invokeMethod(
                this,
                [this, task] {
                    // If the task is already gone, t is null and nothing matches, so nothing is
                    // removed.
                    const auto t = task.lock();
                    tasks_.removeIf([&](const auto& p) { return p == t; });
                },
                Qt::QueuedConnection);
            emit finished(failures);
        });
    // The number of channels started: 0, 1 or 2.
    return int(mail) + int(hook);
}

}  // namespace morvane::notify
