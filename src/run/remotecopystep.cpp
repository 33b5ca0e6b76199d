#include "run/remotecopystep.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <memory>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "common/clock.h"
#include "common/period.h"
#include "platform/untrustedfile.h"
#include "remote/remotecopy.h"
#include "remote/remoteretention.h"
#include "remote/remotesettings.h"
#include "remote/s3client.h"
#include "remote/sftpstore.h"
#include "run/backuprun.h"
#include "settings/secretkeeper.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

using remote::TransferFailure;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// How the store is made on the worker: its settings are read on the
// starter's thread, the connection is the worker's alone.
using StoreMaker = std::function<std::unique_ptr<remote::RemoteStore>(const std::atomic_bool*)>;

// The store for the target, or the reason (what to do first) it cannot be reached.
StoreMaker storeFor(const remote::RemoteTarget& target, const QString& secret, QString* problem) {
    const SettingsStore settings;
    if (target.kind == remote::RemoteTarget::Kind::S3) {
        remote::S3Config c = remote::s3Config(target, settings, secret);
        bool ok = false;
        const qint64 threshold =
            qEnvironmentVariable(RemoteCopyStep::partThresholdVariable()).toLongLong(&ok);
        if (ok && threshold > 0) c.multipartThreshold = threshold;
        if (c.accessKey.isEmpty() || c.secretKey.isEmpty()) {
            *problem = remote::failureReason(TransferFailure{
                QStringLiteral("S3 erişim anahtarını ayarlardaki \"%1\" değerine, gizli anahtarı "
                               "\"morvane-backup --store-secret %2\" komutuyla kaydedin")
                    .arg(ayarkey::S3ErisimAnahtari.name, SecretKeeper::s3SecretKey()),
                c.accessKey.isEmpty() ? QStringLiteral("S3 erişim anahtarı yok")
                                      : QStringLiteral("S3 gizli anahtarı kayıtlı değil"),
                false});
            return {};
        }
        return [c](const std::atomic_bool* cancel) {
            return std::make_unique<remote::S3Store>(c, cancel);
        };
    }
    remote::SftpConfig c;
    c.host = target.host;
    c.port = target.port;
    c.user = target.user;
    c.path = target.path;
    c.keyFile = settings.text(ayarkey::SftpAnahtarDosyasi).trimmed();
    c.password = secret;
    c.hostKey = settings.text(ayarkey::SftpSunucuAnahtari).trimmed();
    if (c.keyFile.isEmpty() && c.password.isEmpty()) {
        *problem = remote::failureReason(TransferFailure{
            QStringLiteral("Ayarlarda \"%1\" verin ya da SFTP şifresini \"morvane-backup "
                           "--store-secret %2\" komutuyla kaydedin")
                .arg(ayarkey::SftpAnahtarDosyasi.name, SecretKeeper::sftpPassword()),
            QStringLiteral("SFTP sunucusuna girmek için ne anahtar ne şifre var"), false});
        return {};
    }
    return [c](const std::atomic_bool* cancel) {
        return std::make_unique<remote::SftpStore>(c, cancel);
    };
}

// The manifest with the copy recorded in it, over the one the copy sent
// last: the remote folder then holds what the local one does, byte for byte,
// and a later pass finds nothing to send.
std::optional<TransferFailure> sendManifestAgain(remote::RemoteStore& store, const QString& folder,
                                                 const QString& day) {
    const QString path = QDir(folder).filePath(manifestFileName());
    const platform::UntrustedRead text = platform::readUntrusted(path, maxManifestBytes());
    if (text.outcome != platform::UntrustedFile::Outcome::Opened)
        return TransferFailure{QStringLiteral("Yedek klasörünü denetleyin"),
                               QStringLiteral("%1 okunamadı: %2").arg(native(path), text.error),
                               false};
    QByteArray data = text.data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    remote::RemoteObject confirmed;
    return store.upload(buffer, data.size(), day, manifestFileName(), {}, &confirmed);
}

}  // namespace

QStringList foldersToCopy(const QString& root, const QDate& runDate) {
    QStringList own, earlier;
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : entries) {
        const QDate d = datedFolderDate(info.fileName());
        if (!d.isValid() || d > runDate || info.isSymLink()) continue;
        // Nothing verified that the remote lacks, nothing to send: a run
        // whose every database failed has no folder worth a copy.
        const Manifest m = readManifest(info.filePath());
        if (m.state != Manifest::State::Read || reachedRemote(m)) continue;
        (d == runDate ? own : earlier) << QDir::cleanPath(info.filePath()) + QLatin1Char('/');
    }
    // Named as dates, the earlier folders sort oldest first.
    return own + earlier;
}

RemoteCopyResult copyOffMachine(remote::RemoteStore& store, const QString& root,
                                const QDate& runDate, const DetailLog& log,
                                const std::atomic_bool* cancel, const RemoteCopyProgress& progress) {
    RemoteCopyResult result;
    const QStringList folders = foldersToCopy(root, runDate);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString& folder = folders[i];
        const QString day = QFileInfo(QDir::cleanPath(folder)).fileName();
        remote::RemoteCopy copy(store, cancel);
        const remote::CopyOutcome out =
            copy.copyFolder(folder, [&](qint64 sent, qint64 total) {
                if (progress) progress(day, int(i) + 1, int(folders.size()), sent, total);
            });
        std::optional<TransferFailure> failure = out.failure;
        // What the remote holds now, as it says: the sizes and checksums recorded.
        QList<remote::RemoteObject> held;
        if (!failure) failure = store.list(day, &held);
        if (failure) {
            result.ok = false;
            result.reason = remote::failureReason(*failure);
            // The run's own folder goes first; an earlier one is named.
            if (day != datedFolderName(runDate))
                result.reason += QStringLiteral(" (%1 tarihli klasör)").arg(day);
            log.append(QStringLiteral("Uzak kopya alınamadı: %1: %2").arg(native(folder), result.reason));
            return result;
        }
        QList<RemoteConfirmation> confirmed;
        for (const remote::RemoteObject& o : std::as_const(held))
            confirmed << RemoteConfirmation{o.name, o.size, o.checksum};
        QString why;
        if (!recordRemoteCopy(folder, confirmed, morvane::now(), &why)) {
            // The copy is there; the folder only stays longer than it needs to.
            log.append(QStringLiteral("UYARI: uzak kopya içerik dosyasına yazılamadı: %1").arg(why));
        } else if (auto f = sendManifestAgain(store, folder, day)) {
            // The remote's manifest is the one sent before the record: whole,
            // only without the record, which the local one keeps.
            log.append(QStringLiteral("UYARI: uzak kopyanın içerik dosyası yenilenemedi: %1")
                           .arg(remote::failureReason(*f)));
        }
        log.append(QStringLiteral("Uzak kopya alındı: %1 -> %2 (%3 dosya gönderildi)")
                       .arg(native(folder), store.describe(day, QString()))
                       .arg(out.copied.size()));
        result.folders << day;
    }
    return result;
}

RemoteCopyStep::RemoteCopyStep(const RunRequest& request)
    : root_(request.backupRoot),
      date_(request.date),
      keepDays_(request.keepDays),
      history_{periodDays(request.period).value_or(kLongestPeriodDays), request.lastBackup},
      target_(request.remoteTarget.trimmed()),
      secret_(request.remoteSecret),
      log_(request.detailLogPath),
      task_(this) {}

void RemoteCopyStep::finish(bool ok, const QString& reason) {
    // From the event loop, as every step ends: the run never re-enters itself.
    QTimer::singleShot(0, this, [this, ok, reason] { emit done(ok, reason); });
}

void RemoteCopyStep::start(const RunOutcome& outcome) {
    // Only what the items left sound is worth sending (as for the retention).
    if (target_.isEmpty() || !outcome.archivesSound) {
        finish(true, {});
        return;
    }
    QString problem;
    const auto target = remote::parseRemoteTarget(target_, &problem);
    if (!target) {
        finish(false, remote::failureReason(TransferFailure{
                          QStringLiteral("Ayarlardaki \"%1\" değerini düzeltin").arg(ayarkey::UzakKopya.name),
                          problem, false}));
        return;
    }
    const StoreMaker make = storeFor(*target, secret_, &problem);
    if (!make) {
        finish(false, problem);
        return;
    }
    emit progressed(textCopying(), QString(), 0.0);
    task_.start(
        [this, make, root = root_, date = date_, log = log_, keep = keepDays_,
         history = history_](const BackgroundTask::Handle& h) {
            const std::unique_ptr<remote::RemoteStore> store = make(h.cancelFlag());
            // A percent at a time reaches the status line, not every block.
            int last = -1;
            RemoteCopyResult result = copyOffMachine(
                *store, root, date, log, h.cancelFlag(),
                [this, &h, &last](const QString& folder, int number, int count, qint64 sent,
                                  qint64 total) {
                    const int percent = total > 0 ? int(100 * sent / total) : 100;
                    if (std::exchange(last, number * 1000 + percent) == number * 1000 + percent)
                        return;
                    QString item = QStringLiteral("%1 %%2").arg(folder).arg(percent);
                    if (count > 1) item += QStringLiteral(" (%1/%2)").arg(number).arg(count);
                    const double fraction = (number - 1 + percent / 100.0) / count;
                    // Delivered only while the task, and so this step, is there.
                    h.post([this, item, fraction] { emit progressed(textCopying(), item, fraction); });
                });
            // Old copies go only once this run's copy is there: the remote
            // keeps the newest good copy of each database by the same rule.
            if (result.ok && keep > kKeepEverything && !h.cancelled())
                remote::pruneRemote(*store, keep, morvane::now().date(), log, date, history);
            return result;
        },
        [this](const RemoteCopyResult& r) { emit done(r.ok, r.reason); });
}

}  // namespace morvane
