#pragma once

#include <QString>
#include <atomic>

#include "remote/remotestore.h"

typedef struct ssh_session_struct* ssh_session;
typedef struct sftp_session_struct* sftp_session;

namespace morvane::remote {

// How to reach one folder on an SFTP server.
struct SftpConfig {
    QString host;
    int port = 22;
    QString user;
    QString path;          // the folder on the server, absolute
    QString keyFile;       // "SFTP Anahtar Dosyasi": a private key; empty: the password
    QString password;      // the named secret "sftp"; in memory only
    // "SFTP Sunucu Anahtari": the server's host-key fingerprint as
    // ssh-keygen -l prints it ("SHA256:..."). A server whose key does not
    // match, or any server while it is empty, is refused before a byte of
    // the login or the data goes to it.
    QString hostKey;
    RetryPolicy retry{5, 2000, 2};
    long timeoutSecs = 60;
};

// The copy over SFTP (libssh): each file written under a temporary name in
// the dated folder (".<name>.part"), its size checked, then renamed.
class SftpStore : public RemoteStore {
public:
    SftpStore(SftpConfig config, const std::atomic_bool* cancel);
    ~SftpStore() override;
    SftpStore(const SftpStore&) = delete;
    SftpStore& operator=(const SftpStore&) = delete;

    std::optional<TransferFailure> list(const QString& folder, QList<RemoteObject>* out) override;
    std::optional<TransferFailure> prepare(const QString& folder) override;
    std::optional<TransferFailure> upload(QIODevice& source, qint64 size, const QString& folder,
                                          const QString& name, const Progress& progress,
                                          RemoteObject* confirmed) override;
    QString describe(const QString& folder, const QString& name) const override;
    std::optional<TransferFailure> listFolders(QStringList* out) override;
    std::optional<TransferFailure> fetch(const QString& folder, const QString& name, qint64 cap,
                                         QByteArray* out, bool* found) override;
    std::optional<TransferFailure> remove(const QString& folder, const QString& name,
                                          bool* locked) override;
    std::optional<TransferFailure> removeFolder(const QString& folder) override;

    // The fingerprint the server showed on the last connection ("SHA256:..."),
    // for the window to ask about a first connection; empty before one.
    QString seenHostKey() const { return seenHostKey_; }

private:
    std::optional<TransferFailure> connect();
    std::optional<TransferFailure> connectOnce();
    void disconnect();
    TransferFailure sftpFailure(const QString& what, bool retry);
    std::optional<TransferFailure> withSession(
        const std::function<std::optional<TransferFailure>()>& work);
    QString remotePath(const QString& folder, const QString& name = {}) const;

    SftpConfig config_;
    const std::atomic_bool* cancel_ = nullptr;
    ssh_session ssh_ = nullptr;
    sftp_session sftp_ = nullptr;
    QString seenHostKey_;
};

// The fingerprint ("SHA256:...") of the host key the server at `config`'s
// host and port shows, for a person to check before it is trusted: the
// connection ends at the key exchange, before any login or data, whatever
// `config.hostKey` holds. One attempt, no retries: someone is waiting.
std::optional<TransferFailure> serverHostKey(SftpConfig config, QString* fingerprint);

}  // namespace morvane::remote
