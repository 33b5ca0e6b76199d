/*
 * Copies files to an SFTP server and reads, lists and deletes them there, over one libssh session
 * that is opened on first use and kept for later calls. Every public operation runs its work
 * inside withSession, which checks for cancellation, reconnects when the session is gone, and
 * reruns the work by the configured retry policy. On a fresh connection the server's host key is
 * checked against the configured fingerprint before any login is sent, and only then does key or
 * password authentication start. Uploads go to a hidden ".name.part" file that is renamed into
 * place once its size on the server is verified.
 */
#include "remote/sftpstore.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

#include <QFile>

namespace morvane::remote {

namespace {

// Also the read buffer size in fetch.
constexpr qint64 kChunk = 32 * 1024;  // what one SFTP write packet carries

// Trims whitespace and drops trailing '=' padding, so a configured fingerprint matches the one
// libssh prints whether or not the padding was copied with it.
QString fingerprintForm(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('='))) text.chop(1);
    return text;
}

// Not retryable, so withRetries stops at once instead of starting another attempt after
// cancellation.
TransferFailure cancelled() {
    return TransferFailure{QStringLiteral("Kopyayı bir sonraki yedeklemeye bırakın"),
                           QStringLiteral("program kapanırken kopya durduruldu"), false};
}

}  // namespace

// Trailing slashes are stripped so remotePath can join with a single '/'; a lone "/" is kept, e.g.
// "/srv/backup//" becomes "/srv/backup" and "/" stays "/".
SftpStore::SftpStore(SftpConfig config, const std::atomic_bool* cancel)
    : config_(std::move(config)), cancel_(cancel) {
    while (config_.path.size() > 1 && config_.path.endsWith(QLatin1Char('/'))) config_.path.chop(1);
}

// The password's characters are overwritten before the QString releases its memory.
SftpStore::~SftpStore() {
    disconnect();
    config_.password.fill(QChar(0));
}

// The SFTP channel is freed before the SSH session it runs on. Both pointers are reset, so a
// second call does nothing, and connect() sees that no session is open.
void SftpStore::disconnect() {
    if (sftp_) sftp_free(sftp_);
    sftp_ = nullptr;
    if (ssh_) {
        ssh_disconnect(ssh_);
        ssh_free(ssh_);
    }
    ssh_ = nullptr;
}

// An empty name gives the folder's own path: with path "/srv/b", folder "f" and name "a.tar" the
// result is "/srv/b/f/a.tar"; with no name it is "/srv/b/f".
QString SftpStore::remotePath(const QString& folder, const QString& name) const {
    QString p = config_.path + QLatin1Char('/') + folder;
    if (!name.isEmpty()) p += QLatin1Char('/') + name;
    return p;
}

QString SftpStore::describe(const QString& folder, const QString& name) const {
    return QStringLiteral("sftp://%1@%2:%3%4")
        .arg(config_.user, config_.host)
        .arg(config_.port)
        .arg(remotePath(folder, name));
}

// The error code is -1 when no SFTP channel exists. Permission denied is never retryable, whatever
// `retry` says; any other failure is retryable when the caller asks for it or when the connection
// has dropped, since a new connection may succeed.
TransferFailure SftpStore::sftpFailure(const QString& what, bool retry) {
    const int code = sftp_ ? sftp_get_error(sftp_) : -1;
    const QString own = QString::fromUtf8(ssh_ ? ssh_get_error(ssh_) : "");
    const bool lost = !ssh_ || !ssh_is_connected(ssh_);
    if (code == SSH_FX_PERMISSION_DENIED)
        return TransferFailure{QStringLiteral("Sunucudaki klasörün SFTP kullanıcısına yazma iznini "
                                              "denetleyin"),
                               QStringLiteral("%1: izin verilmedi").arg(what), false};
    return TransferFailure{
        QStringLiteral("SFTP sunucusunun çalıştığını ve diskinde yer olduğunu denetleyin"),
        QStringLiteral("%1: %2 (SFTP %3%4)")
            .arg(what,
                 lost ? QStringLiteral("bağlantı yarıda kesildi") : QStringLiteral("işlem yapılamadı"))
            .arg(code)
            .arg(own.isEmpty() ? QString() : QStringLiteral(", ") + own),
        retry || lost};
}

// Always starts from a clean state, so a half-open or dead session from an earlier attempt is
// freed first. Every early return also disconnects, leaving no half-built session behind for
// connect() to reuse.
std::optional<TransferFailure> SftpStore::connectOnce() {
    disconnect();
    ssh_ = ssh_new();
    if (!ssh_)
        return TransferFailure{QStringLiteral("Programı yeniden başlatın"),
                               QStringLiteral("SSH oturumu hazırlanamadı"), true};
    const QByteArray host = config_.host.toUtf8();
    const QByteArray user = config_.user.toUtf8();
    const unsigned port = unsigned(config_.port);
    const long timeout = config_.timeoutSecs;
    const int no = 0;
    ssh_options_set(ssh_, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(ssh_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(ssh_, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(ssh_, SSH_OPTIONS_TIMEOUT, &timeout);
    // The user's own ssh configuration (another key, a proxy, a known-hosts
    // file) must not decide where a root-run copy goes or what it trusts.
    ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Each SFTP write waits for its answer: with Nagle's rule on, every small
    // packet also waits for the peer's delayed acknowledgement, and a copy
    // crawls at a few dozen packets a second.
    const int yes = 1;
    ssh_options_set(ssh_, SSH_OPTIONS_NODELAY, &yes);
    const QString where = QStringLiteral("%1:%2").arg(config_.host).arg(config_.port);
    if (ssh_connect(ssh_) != SSH_OK) {
        const QString own = QString::fromUtf8(ssh_get_error(ssh_));
        disconnect();
        return TransferFailure{QStringLiteral("Uzak Kopya adresini, ağ bağlantısını ve SFTP "
                                              "sunucusunun çalıştığını denetleyin"),
                               QStringLiteral("%1 sunucusuna bağlanılamadı (%2)").arg(where, own),
                               true};
    }

    // The host key first: to a server that is not the one expected, not
    // even the login goes.
    ssh_key key = nullptr;
    // libssh allocates each of these buffers; each is freed below whether or not the fingerprint
    // was obtained.
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    char* printed = nullptr;
    if (ssh_get_server_publickey(ssh_, &key) == SSH_OK &&
        ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0)
        printed = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    // Kept even when it does not match, so serverHostKey can report what the server presented.
    seenHostKey_ = printed ? QString::fromLatin1(printed) : QString();
    if (printed) ssh_string_free_char(printed);
    if (hash) ssh_clean_pubkey_hash(&hash);
    if (key) ssh_key_free(key);
    // Connection is refused when no fingerprint could be read, when none is configured, or when
    // the two differ. None of these is retried, because repeating the connection would give the
    // same key.
    if (seenHostKey_.isEmpty() || config_.hostKey.trimmed().isEmpty() ||
        fingerprintForm(seenHostKey_) != fingerprintForm(config_.hostKey)) {
        const bool unknown = config_.hostKey.trimmed().isEmpty();
        disconnect();
        return TransferFailure{
            unknown ? QStringLiteral("Sunucunun anahtarını yöneticisine doğrulatıp SFTP Sunucu "
                                     "Anahtari ayarına yazın")
                    : QStringLiteral("Sunucunun anahtarı değişmiş: yöneticisine doğrulatmadan "
                                     "SFTP Sunucu Anahtari ayarını değiştirmeyin"),
            QStringLiteral("%1 sunucusunun anahtarı %2 (%3), hiçbir şey gönderilmedi")
                .arg(where,
                     unknown ? QStringLiteral("bilinmiyor") : QStringLiteral("beklenen değil"),
                     seenHostKey_),
            false};
    }

    int auth = SSH_AUTH_ERROR;
    QString how;
    // The key file is imported with no passphrase, so only an unencrypted private key can load; a
    // load failure is not retried.
    if (!config_.keyFile.isEmpty()) {
        how = QStringLiteral("SFTP Anahtar Dosyasi ayarını");
        ssh_key own = nullptr;
        if (ssh_pki_import_privkey_file(QFile::encodeName(config_.keyFile).constData(), nullptr,
                                        nullptr, nullptr, &own) != SSH_OK) {
            disconnect();
            return TransferFailure{
                QStringLiteral("SFTP Anahtar Dosyasi ayarını denetleyin (parolasız bir özel anahtar)"),
                QStringLiteral("%1 okunamadı").arg(config_.keyFile), false};
        }
        auth = ssh_userauth_publickey(ssh_, nullptr, own);
        ssh_key_free(own);
    } else {
        how = QStringLiteral("kayıtlı sftp şifresini");
        // The UTF-8 copy is zeroed after use so the password does not stay behind in this buffer.
        QByteArray password = config_.password.toUtf8();
        auth = ssh_userauth_password(ssh_, nullptr, password.constData());
        password.fill('\0');
    }
    if (auth != SSH_AUTH_SUCCESS) {
        // A rejected login is retried only when the server dropped the connection; rejected
        // credentials would fail again.
        const bool lost = !ssh_is_connected(ssh_);
        disconnect();
        return TransferFailure{
            QStringLiteral("Uzak Kopya adresindeki kullanıcıyı ve %1 denetleyin").arg(how),
            QStringLiteral("%1 sunucusu girişi kabul etmedi").arg(where), lost};
    }
    sftp_ = sftp_new(ssh_);
    // The advice from sftpFailure is replaced because the SSH login has already succeeded here and
    // only the SFTP subsystem failed.
    if (!sftp_ || sftp_init(sftp_) != SSH_OK) {
        TransferFailure f = sftpFailure(QStringLiteral("%1 SFTP").arg(where), false);
        f.advice = QStringLiteral("Sunucuda SFTP'nin açık olduğunu denetleyin");
        disconnect();
        return f;
    }
    return std::nullopt;
}

std::optional<TransferFailure> SftpStore::connect() {
    // An existing live session is reused across calls; only a missing or dropped one triggers a
    // full reconnect and host-key check.
    if (sftp_ && ssh_ && ssh_is_connected(ssh_)) return std::nullopt;
    return connectOnce();
}

std::optional<TransferFailure> SftpStore::withSession(
    const std::function<std::optional<TransferFailure>()>& work) {
    // The lambda is one attempt. A retryable failure disconnects so the next attempt reconnects
    // instead of reusing a session that may be broken.
    return notify::withRetries(config_.retry, cancel_, [&]() -> std::optional<TransferFailure> {
        if (cancel_ && cancel_->load()) return cancelled();
        if (auto f = connect()) return f;
        auto f = work();
        if (f && f->retry) disconnect();  // the next attempt starts on a fresh connection
        return f;
    });
}

std::optional<TransferFailure> SftpStore::list(const QString& folder, QList<RemoteObject>* out) {
    return withSession([&]() -> std::optional<TransferFailure> {
        out->clear();
        const QByteArray path = remotePath(folder).toUtf8();
        sftp_dir dir = sftp_opendir(sftp_, path.constData());
        if (!dir) {
            // A folder that does not exist yet yields an empty list and success.
            if (sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE) return std::nullopt;
            return sftpFailure(describe(folder, QString()), false);
        }
        while (sftp_attributes a = sftp_readdir(sftp_, dir)) {
            // Names starting with '.' are skipped, which hides this store's own ".name.part"
            // temporaries. The ETag field stays empty because SFTP provides none.
            if (a->type == SSH_FILEXFER_TYPE_REGULAR && a->name && a->name[0] != '.')
                out->append(RemoteObject{QString::fromUtf8(a->name), qint64(a->size), {}});
            sftp_attributes_free(a);
        }
        // sftp_readdir returns null both at the end and on error; only the end-of-directory flag
        // shows the listing is complete, and an incomplete one is a retryable failure.
        const bool whole = sftp_dir_eof(dir);
        sftp_closedir(dir);
        return whole ? std::nullopt
                     : std::optional<TransferFailure>(sftpFailure(describe(folder, QString()), true));
    });
}

std::optional<TransferFailure> SftpStore::prepare(const QString& folder) {
    return withSession([&]() -> std::optional<TransferFailure> {
        // The folder and its parents, each made when missing, readable by
        // the user alone.
        QString path;
        // Walks the path from the root one component at a time, e.g. "/srv/b/f" tries "/srv", then
        // "/srv/b", then "/srv/b/f". New folders get mode 0700.
        for (const QString& part : remotePath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            const QByteArray p = path.toUtf8();
            // When mkdir fails with any error other than already-exists, the path is still
            // accepted if a stat shows it is already a directory.
            if (sftp_mkdir(sftp_, p.constData(), 0700) != 0 &&
                sftp_get_error(sftp_) != SSH_FX_FILE_ALREADY_EXISTS) {
                sftp_attributes a = sftp_stat(sftp_, p.constData());
                const bool isDir = a && a->type == SSH_FILEXFER_TYPE_DIRECTORY;
                if (a) sftp_attributes_free(a);
                if (!isDir) return sftpFailure(describe(folder, QString()), false);
            }
        }
        // What a copy cut short left: its temporary files.
        const QByteArray dirPath = path.toUtf8();
        // After the loop, `path` is the full folder path.
        sftp_dir dir = sftp_opendir(sftp_, dirPath.constData());
        if (!dir) return sftpFailure(describe(folder, QString()), false);
        QStringList leftovers;
        while (sftp_attributes a = sftp_readdir(sftp_, dir)) {
            const QString name = QString::fromUtf8(a->name ? a->name : "");
            if (a->type == SSH_FILEXFER_TYPE_REGULAR && name.startsWith(QLatin1Char('.')) &&
                name.endsWith(QLatin1String(".part")))
                leftovers << name;
            sftp_attributes_free(a);
        }
        sftp_closedir(dir);
        // Leftovers from an interrupted upload are deleted; the results are ignored, since a file
        // that cannot be removed is simply truncated by the next upload of that name.
        for (const QString& name : leftovers)
            sftp_unlink(sftp_, remotePath(folder, name).toUtf8().constData());
        return std::nullopt;
    });
}

std::optional<TransferFailure> SftpStore::upload(QIODevice& source, qint64 size,
                                                 const QString& folder, const QString& name,
                                                 const Progress& progress,
                                                 RemoteObject* confirmed) {
    const QByteArray temporary =
        remotePath(folder, QLatin1Char('.') + name + QStringLiteral(".part")).toUtf8();
    const QByteArray final = remotePath(folder, name).toUtf8();
    const QString what = describe(folder, name);
    return withSession([&]() -> std::optional<TransferFailure> {
        // Each attempt rewinds the source because a retry restarts the whole file from byte zero.
        if (!source.seek(0))
            return TransferFailure{QStringLiteral("Yedek klasörünü ve diskini denetleyin"),
                                   QStringLiteral("%1 okunamadı").arg(name), false};
        sftp_file file =
            sftp_open(sftp_, temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!file) return sftpFailure(what, false);
        QByteArray buffer(int(kChunk), Qt::Uninitialized);
        qint64 sent = 0;
        while (sent < size) {
            if (cancel_ && cancel_->load()) {
                sftp_close(file);
                return cancelled();
            }
            // Never asks for more than the bytes left, so at most `size` bytes are read; for
            // 100000 bytes the reads are 32768, 32768, 32768 and 1696.
            const qint64 got = source.read(buffer.data(), std::min<qint64>(kChunk, size - sent));
            // A source that ends or fails before `size` bytes is a local problem and is not
            // retried.
            if (got <= 0) {
                sftp_close(file);
                return TransferFailure{QStringLiteral("Yedek klasörünü ve diskini denetleyin"),
                                       QStringLiteral("%1 okunamadı").arg(name), false};
            }
            // sftp_write may accept less than asked; the loop resends the remainder of the chunk
            // until all of it is written.
            for (qint64 at = 0; at < got;) {
                const ssize_t n = sftp_write(file, buffer.constData() + at, size_t(got - at));
                if (n <= 0) {
                    TransferFailure f = sftpFailure(what, true);
                    sftp_close(file);
                    return f;
                }
                at += n;
            }
            sent += got;
            if (progress) progress(sent, size);
        }
        // Closing can report a write that failed late, so a close error is treated as retryable
        // like a failed write.
        if (sftp_close(file) != SSH_NO_ERROR) return sftpFailure(what, true);
        sftp_attributes a = sftp_stat(sftp_, temporary.constData());
        const qint64 arrived = a ? qint64(a->size) : -1;
        if (a) sftp_attributes_free(a);
        // The size the server reports must equal the bytes sent before the copy replaces the final
        // name; a mismatch is retried.
        if (arrived != size)
            return TransferFailure{
                QStringLiteral("SFTP sunucusunun diskinde yer olduğunu denetleyin"),
                QStringLiteral("%1: sunucudaki dosyanın boyutu tutmuyor (%2 yerine %3 bayt)")
                    .arg(what)
                    .arg(size)
                    .arg(arrived),
                true};
        // SFTP's rename will not replace a file: the old copy goes first.
        sftp_unlink(sftp_, final.constData());
        // The unlink result above is ignored so a first upload, with no old file, still reaches
        // this rename.
        if (sftp_rename(sftp_, temporary.constData(), final.constData()) != 0)
            return sftpFailure(what, false);
        *confirmed = RemoteObject{name, arrived, {}};
        return std::nullopt;
    });
}

std::optional<TransferFailure> SftpStore::listFolders(QStringList* out) {
    return withSession([&]() -> std::optional<TransferFailure> {
        out->clear();
        // Lists the configured base path itself, where each dated folder lives.
        const QByteArray path = config_.path.toUtf8();
        sftp_dir dir = sftp_opendir(sftp_, path.constData());
        if (!dir) {
            // Nothing copied yet: nothing to clean up.
            if (sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE) return std::nullopt;
            return sftpFailure(describe(QString(), QString()), false);
        }
        // Only real folders: a link is not looked through.
        while (sftp_attributes a = sftp_readdir(sftp_, dir)) {
            // sftp_readdir reports each entry's own type, so a link to a directory is not counted
            // as a folder.
            const QString name = QString::fromUtf8(a->name ? a->name : "");
            if (a->type == SSH_FILEXFER_TYPE_DIRECTORY && name != QLatin1String(".") &&
                name != QLatin1String(".."))
                out->append(name);
            sftp_attributes_free(a);
        }
        const bool whole = sftp_dir_eof(dir);
        sftp_closedir(dir);
        return whole ? std::nullopt
                     : std::optional<TransferFailure>(
                           sftpFailure(describe(QString(), QString()), true));
    });
}

std::optional<TransferFailure> SftpStore::fetch(const QString& folder, const QString& name,
                                                qint64 cap, QByteArray* out, bool* found) {
    const QByteArray path = remotePath(folder, name).toUtf8();
    const QString what = describe(folder, name);
    return withSession([&]() -> std::optional<TransferFailure> {
        out->clear();
        *found = false;
        // A plain file only: never a link followed to somewhere else.
        sftp_attributes a = sftp_lstat(sftp_, path.constData());
        if (!a) {
            if (sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE) return std::nullopt;
            return sftpFailure(what, false);
        }
        const bool plain = a->type == SSH_FILEXFER_TYPE_REGULAR;
        const qint64 size = qint64(a->size);
        sftp_attributes_free(a);
        // Non-regular files and files already over `cap` are refused before anything is read, and
        // the refusal is not retried.
        if (!plain || size > cap)
            return TransferFailure{QStringLiteral("Uzak klasördeki dosyayı denetleyin"),
                                   QStringLiteral("%1 okunacak bir dosya değil").arg(what), false};
        sftp_file file = sftp_open(sftp_, path.constData(), O_RDONLY, 0);
        if (!file) return sftpFailure(what, false);
        QByteArray buffer(int(kChunk), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = sftp_read(file, buffer.data(), size_t(buffer.size()));
            if (n < 0) {
                TransferFailure f = sftpFailure(what, true);
                sftp_close(file);
                return f;
            }
            if (n == 0) break;
            // The cap is checked again as bytes arrive, because the file may grow after the lstat.
            if (out->size() + n > cap) {
                sftp_close(file);
                return TransferFailure{QStringLiteral("Uzak klasördeki dosyayı denetleyin"),
                                       QStringLiteral("%1 beklenenden büyük").arg(what), false};
            }
            out->append(buffer.constData(), n);
        }
        sftp_close(file);
        *found = true;
        return std::nullopt;
    });
}

// SFTP has no retention lock, so `locked` is always false here.
std::optional<TransferFailure> SftpStore::remove(const QString& folder, const QString& name,
                                                 bool* locked) {
    *locked = false;
    const QByteArray path = remotePath(folder, name).toUtf8();
    return withSession([&]() -> std::optional<TransferFailure> {
        // A file already gone counts as removed, so repeating a removal succeeds.
        if (sftp_unlink(sftp_, path.constData()) == 0 ||
            sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE)
            return std::nullopt;
        return sftpFailure(describe(folder, name), false);
    });
}

std::optional<TransferFailure> SftpStore::removeFolder(const QString& folder) {
    const QByteArray path = remotePath(folder).toUtf8();
    return withSession([&]() -> std::optional<TransferFailure> {
        // rmdir removes only an empty folder; a folder already gone counts as success.
        if (sftp_rmdir(sftp_, path.constData()) == 0 ||
            sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE)
            return std::nullopt;
        TransferFailure f = sftpFailure(describe(folder, QString()), false);
        f.advice = QStringLiteral("Sunucudaki klasörde yedeğin yazmadığı dosyaları denetleyin");
        return f;
    });
}

// `config` is taken by value, so clearing its fields leaves the caller's settings untouched.
std::optional<TransferFailure> serverHostKey(SftpConfig config, QString* fingerprint) {
    // With no key to match, the connection is refused right after the key
    // exchange: nothing of the login is sent.
    config.hostKey.clear();
    config.password.clear();
    config.retry = RetryPolicy{1, 0, 1};
    // No cancel flag is passed, so the probe cannot be stopped by the program's cancel flag.
    SftpStore probe(config, nullptr);
    QStringList none;
    const auto f = probe.listFolders(&none);
    *fingerprint = probe.seenHostKey();
    // Any fingerprint read counts as success, even though listFolders always fails here; an empty
    // one means the server was never reached, and that failure is returned.
    if (!fingerprint->isEmpty()) return std::nullopt;
    return f;
}

}  // namespace morvane::remote
