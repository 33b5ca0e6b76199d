/*
 * Copies one dated backup folder to a RemoteStore and parses the setting that names where it goes.
 * copyFolder reads the folder's manifest with readUntrusted, asks the store to prepare and list
 * the remote day folder, and uses missingOnRemote to pick the verified archives the remote lacks
 * or holds at another size. Each is then opened with openUntrusted, checked against its manifest
 * size and uploaded, and the manifest is uploaded last from the bytes read at the start. A cancel
 * flag or any failure stops the run before the manifest goes. The returned CopyOutcome names what
 * was sent.
 */
#include "remote/remotecopy.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "archive/datedfolder.h"
#include "platform/untrustedfile.h"

namespace morvane::remote {

namespace {

// A name the manifest may give that is a plain file in the folder and
// nothing else: a planted manifest must not send some other file off.
bool plainName(const QString& name) {
    // Besides path separators, dot names and NUL, the manifest's own name is refused, so
    // copyFolder always sends it once, last, and never as an archive.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && name != manifestFileName();
}

// Every local problem carries the same advice and false as its last field; remote problems come
// from the store as they are.
TransferFailure localProblem(const QString& what) {
    return TransferFailure{QStringLiteral("Yedek klasörünü denetleyin"), what, false};
}

}  // namespace

std::optional<RemoteTarget> parseRemoteTarget(const QString& text, QString* problem) {
    if (problem) problem->clear();
    const QString t = text.trimmed();
    // An empty text means no copy, and the problem was cleared above, so the caller can tell it
    // from a refusal.
    if (t.isEmpty()) return std::nullopt;
    auto refuse = [&](const QString& why) -> std::optional<RemoteTarget> {
        if (problem)
            *problem = QStringLiteral("Uzak Kopya ayarını s3://kova/klasor ya da "
                                      "sftp://kullanici@sunucu:22/klasor biçiminde yazın (%1)")
                           .arg(why);
        return std::nullopt;
    };
    // People type a folder as they see it ("ofis/Şube 1"); a space is the one
    // thing a strict address refuses, so it is taken as its encoded form, and
    // an address already percent-encoded reads the same once decoded.
    QString typed = t;
    // Only spaces are encoded; any other character a strict URL refuses still fails here.
    typed.replace(QLatin1Char(' '), QStringLiteral("%20"));
    const QUrl url(typed, QUrl::StrictMode);
    if (!url.isValid()) return refuse(QStringLiteral("adres okunamadı"));
    RemoteTarget target;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("s3")) {
        // Three to sixty-three characters, lowercase letters, digits, dots and hyphens, starting
        // and ending with a letter or digit.
        static const QRegularExpression bucket(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"));
        target.kind = RemoteTarget::Kind::S3;
        target.bucket = url.host(QUrl::FullyDecoded);
        if (!bucket.match(target.bucket).hasMatch())
            return refuse(QStringLiteral("kova adı geçersiz"));
        if (!url.userInfo().isEmpty() || url.port() != -1)
            return refuse(QStringLiteral("kova adından başka bir şey var"));
        target.prefix = url.path(QUrl::FullyDecoded);
        while (target.prefix.startsWith(QLatin1Char('/'))) target.prefix.remove(0, 1);
        while (target.prefix.endsWith(QLatin1Char('/'))) target.prefix.chop(1);
        // A doubled slash inside the prefix would make an empty folder name between them.
        if (target.prefix.contains(QStringLiteral("//")))
            return refuse(QStringLiteral("klasör adında boş bir parça var"));
        return target;
    }
    if (scheme == QLatin1String("sftp")) {
        target.kind = RemoteTarget::Kind::Sftp;
        target.user = url.userName(QUrl::FullyDecoded);
        target.host = url.host(QUrl::FullyDecoded);
        // Without a port in the address, 22 is used.
        target.port = url.port(22);
        target.path = url.path(QUrl::FullyDecoded);
        if (!url.password().isEmpty())
            return refuse(QStringLiteral("şifre adreste değil, kayıtlı sftp gizli bilgisinde durur"));
        if (target.user.isEmpty() || target.host.isEmpty())
            return refuse(QStringLiteral("kullanıcı ya da sunucu yok"));
        if (!target.path.startsWith(QLatin1Char('/')) || target.path.size() < 2)
            return refuse(QStringLiteral("sunucudaki klasör yok"));
        // The loop keeps at least one character, though the check above already leaves at least
        // two.
        while (target.path.size() > 1 && target.path.endsWith(QLatin1Char('/')))
            target.path.chop(1);
        return target;
    }
    return refuse(QStringLiteral("yalnız s3:// ve sftp:// kullanılabilir"));
}

QStringList missingOnRemote(const QList<ManifestEntry>& local, const QList<RemoteObject>& remote) {
    QStringList out;
    for (const ManifestEntry& e : local) {
        // A name repeated in the manifest is listed once.
        if (!e.verified || !plainName(e.archive) || out.contains(e.archive)) continue;
        const bool there = std::any_of(remote.cbegin(), remote.cend(), [&](const RemoteObject& o) {
            // Name and size must both match, so a remote object cut short is sent again.
            return o.name == e.archive && o.size == e.size;
        });
        if (!there) out << e.archive;
    }
    return out;
}

QString failureReason(const TransferFailure& failure) {
    return QStringLiteral("%1. Yerel yedek hazır, uzak kopya alınamadı: %2")
        .arg(failure.advice, failure.what);
}

RemoteCopy::RemoteCopy(RemoteStore& store, const std::atomic_bool* cancel)
    : store_(store), cancel_(cancel) {}

CopyOutcome RemoteCopy::copyFolder(const QString& folder, const Progress& progress) {
    CopyOutcome outcome;
    // cleanPath drops a trailing slash, so the last part of the path is the day folder's name even
    // when the path ends with "/".
    const QString day = QFileInfo(QDir::cleanPath(folder)).fileName();
    if (!datedFolderDate(day).isValid()) {
        outcome.failure = localProblem(QStringLiteral("%1 tarihli bir yedek klasörü değil").arg(folder));
        return outcome;
    }
    const QString manifestPath = QDir(folder).filePath(manifestFileName());
    const platform::UntrustedRead manifestText =
        platform::readUntrusted(manifestPath, maxManifestBytes());
    if (manifestText.outcome != platform::UntrustedFile::Outcome::Opened) {
        outcome.failure = localProblem(
            QStringLiteral("%1 okunamadı: %2")
                .arg(manifestPath, manifestText.error.isEmpty() ? QStringLiteral("dosya yok")
                                                                : manifestText.error));
        return outcome;
    }
    // The manifest is parsed once; the same bytes are sent at the end, so the remote gets exactly
    // what was checked here.
    const Manifest manifest = parseManifest(manifestText.data);

    if (auto f = store_.prepare(day)) {
        outcome.failure = f;
        return outcome;
    }
    QList<RemoteObject> remote;
    if (auto f = store_.list(day, &remote)) {
        outcome.failure = f;
        return outcome;
    }
    const QStringList missing = missingOnRemote(manifest.entries, remote);
    const bool manifestThere =
        std::any_of(remote.cbegin(), remote.cend(), [&](const RemoteObject& o) {
            return o.name == manifestFileName() && o.size == manifestText.data.size();
        });
    // Nothing missing and a matching manifest: the outcome has no failure and copies nothing.
    if (missing.isEmpty() && manifestThere) return outcome;

    // The total counts the manifest plus every missing archive, so progress runs over the whole
    // call.
    qint64 total = manifestText.data.size();
    for (const ManifestEntry& e : manifest.entries)
        if (missing.contains(e.archive)) total += e.size;
    qint64 done = 0;
    auto report = [&](qint64 sent, qint64) {
        // Adding `done` turns each upload's own count into a running one: after a 100-byte
        // archive, 30 bytes into the next is reported as 130.
        if (progress) progress(done + sent, total);
    };

    for (const QString& name : missing) {
        // Cancel is checked only between files; an upload already started runs to its end.
        if (cancel_ && cancel_->load()) break;
        const QString path = QDir(folder).filePath(name);
        const platform::UntrustedFile file = platform::openUntrusted(path);
        // Each name in `missing` came from these same entries, so a match is always found.
        const auto entry = std::find_if(manifest.entries.cbegin(), manifest.entries.cend(),
                                        [&](const ManifestEntry& e) { return e.archive == name; });
        // A file with other names or an untrusted owner is refused like a missing one, and the
        // copy stops there.
        if (file.outcome != platform::UntrustedFile::Outcome::Opened || !file.trustedOwner ||
            file.otherNames) {
            outcome.failure = localProblem(
                QStringLiteral("%1 okunamadı: %2")
                    .arg(path, file.error.isEmpty() ? QStringLiteral("dosya yok") : file.error));
            return outcome;
        }
        // A size that differs from the manifest stops the copy rather than sending a file the
        // manifest does not describe.
        if (file.size != entry->size) {
            outcome.failure = localProblem(
                QStringLiteral("%1 içerik.txt'de yazılandan farklı boyutta").arg(path));
            return outcome;
        }
        RemoteObject confirmed;
        if (auto f = store_.upload(*file.file, file.size, day, name, report, &confirmed)) {
            outcome.failure = f;
            return outcome;
        }
        done += file.size;
        outcome.copied << name;
        outcome.confirmed << confirmed;
    }
    // A cancel leaves the manifest unsent, so the remote folder stays one without a manifest:
    // incomplete, and finished by a later run.
    if (cancel_ && cancel_->load()) {
        outcome.failure = TransferFailure{QStringLiteral("Kopyayı bir sonraki yedeklemeye bırakın"),
                                          QStringLiteral("program kapanırken kopya durduruldu"),
                                          false};
        return outcome;
    }

    QByteArray text = manifestText.data;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    RemoteObject confirmed;
    if (auto f = store_.upload(buffer, text.size(), day, manifestFileName(), report, &confirmed)) {
        outcome.failure = f;
        return outcome;
    }
    outcome.copied << manifestFileName();
    outcome.confirmed << confirmed;
    return outcome;
}

}  // namespace morvane::remote
