#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace morvane {

class CredentialStore;

// Secrets beside the database password, each under a name of its own:
// "arsiv", the passphrase the archives are encrypted with; "s3", the secret
// key of the bucket the copies go to; "sftp", the password of the SFTP
// server; "smtp", the mail server's password. Each is kept as the password is: in
// the operating system's credential store (service "Morvane Backup", key
// "gizli-<name>"), and where there is none, or for runs with nobody logged
// in, in a file only the user can read ("gizli-<name>" in the per-user data
// folder, mode 0600). Never in the settings or a log. The database password
// stays where PasswordKeeper keeps it, under its own key and file.
class SecretKeeper : public QObject {
    Q_OBJECT

public:
    static QString archivePassphrase() { return QStringLiteral("arsiv"); }
    static QString s3SecretKey() { return QStringLiteral("s3"); }
    static QString sftpPassword() { return QStringLiteral("sftp"); }
    static QString mailPassword() { return QStringLiteral("smtp"); }
    // The names the program knows; any other is refused.
    static QStringList knownNames() {
        return {archivePassphrase(), s3SecretKey(), sftpPassword(), mailPassword()};
    }
    static QString storeKey(const QString& name) { return QStringLiteral("gizli-") + name; }
    static QString fallbackFile(const QString& name);
    // What the secret is, in the user's words ("Arşiv parolası").
    static QString description(const QString& name);

    // `store` stays its owner's and may be gone before an answer comes; null
    // means the private file alone.
    explicit SecretKeeper(CredentialStore* store, QObject* parent = nullptr);

    struct Found {
        std::optional<QString> secret;  // nothing when neither place holds it
        // Why a file at its place was not used (others may read it, it is
        // not the user's), leading with what to do; empty otherwise.
        QString refusal;
    };
    // Reads the secret; `done` runs once, from the event loop, unless this
    // keeper is deleted first. A store that does not answer within
    // PasswordKeeper::kReadTimeoutMs (an unlock prompt nobody sees) counts
    // as none. The file, when there is one, is newer than the store: it is
    // there only while the store could not take the secret, or as the copy
    // for runs with nobody logged in.
    void read(const QString& name, std::function<void(const Found&)> done);

    struct Kept {
        bool ok = false;
        QString message;  // where it is kept now, or why it could not be, in Turkish
    };
    // Keeps a secret (not empty): the store, with the private file as above.
    void write(const QString& name, const QString& secret, std::function<void(const Kept&)> done);

private:
    QPointer<CredentialStore> store_;
};

}  // namespace morvane
