#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace morvane {

class CredentialStore;

// The database password's life between runs, so that the window only asks
// and tells. At start-up it is read from the operating system's credential
// store (with a time-out: a store waiting for an unlock prompt nobody sees
// may never answer); it is written only when it changed; the exit waits,
// bounded, for a write on its way. Where the store is missing or locked (a
// server without a desktop keyring, a keyring locked after an automatic
// log-in) the password goes to a file only the user can read, the way
// database clients keep theirs, so that a restart with nobody at the desk
// still has it. Never in the settings file or a log; a value an older
// installation kept in the settings moves into the store.
class PasswordKeeper : public QObject {
    Q_OBJECT

public:
    // The entry's service and key in the credential store.
    static QString serviceName() { return QStringLiteral("Morvane Backup"); }
    static QString entryKey() { return QStringLiteral("Sifre"); }
    // How long start-up waits for the store before going on without it.
    static constexpr int kReadTimeoutMs = 8000;
    // The file that holds the password when there is no usable store.
    static QString fallbackFile();

    explicit PasswordKeeper(QObject* parent = nullptr);

    // The store to use, owned from now on (the window gives the operating system's).
    void setStore(CredentialStore* store);
    CredentialStore* store() const { return store_; }

    // Start-up: reads the stored password and reports it through arrived().
    // A first start reads it too: a stored password is never removed because
    // the settings were missing.
    void start();

    // True while the start-up read is on its way.
    bool pending() const { return pending_; }
    // Runs `f` once the start-up read has been answered (or has timed out).
    void whenReady(std::function<void()> f);

    // Keeps `password` when it differs from what is kept. While the store's
    // content is unknown (it did not answer), an empty password erases nothing.
    void save(const QString& password);

    // For the exit, right before the process ends: waits until every write
    // has been answered, at most `timeoutMs`.
    void waitForWrites(int timeoutMs);
    bool writing() const { return writes_ > 0; }

    // Backups that run with nobody logged in need the password where a locked
    // store cannot hide it: the private file too, beside the store. The same
    // holds for every other secret a run needs.
    static bool unattended();

signals:
    // The kept password, once read.
    void arrived(const QString& password);
    // Where the password is kept when there is no store: said once per run,
    // in the words for the user.
    void keptInFile(const QString& message);
    // The password could not be kept (neither the store nor the file took
    // it): the reason, for the reason line and the detail log.
    void problem(const QString& reason);
    // Neither a usable store nor the private file holds a password: what to
    // do, for runs with nobody at the desk to type it. A window says nothing:
    // the person types the password, and hears where it is kept once saved.
    void notStored(const QString& reason);
    // The last write on its way has been answered.
    void writesDone();

private:
    void keepCopy(const QString& password);
    void readAnswered(int readNo, int result, const QString& password);
    void write(const QString& password);
    void keepInFile(const QString& password);
    // The file's password; `refusal` says why a file there was not used.
    std::optional<QString> fromFile(QString* refusal = nullptr) const;
    QString storeError(const QString& what) const;

    CredentialStore* store_ = nullptr;
    bool pending_ = false;
    int readNo_ = 0;          // tells a late answer from the current one
    int writes_ = 0;          // writes on their way
    bool toldFile_ = false;
    std::optional<QString> kept_;  // what is kept (store or file), when known
    QList<std::function<void()>> waiting_;
};

}  // namespace morvane
