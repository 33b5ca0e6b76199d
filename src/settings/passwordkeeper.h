#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace morvane {

class CredentialStore;

// The database password's life between runs, so that the window only asks
// and tells: at start-up it is read from the credential store (with a
// time-out, since a store waiting for an unlock prompt nobody sees may never
// answer), it is written only when it changed, and the exit waits, bounded,
// for a write on its way. The password never goes into the settings file; a
// value an older installation kept there is moved into the store.
class PasswordKeeper : public QObject {
    Q_OBJECT

public:
    // The entry's service and key in the credential store.
    static QString serviceName() { return QStringLiteral("Morvane Backup"); }
    static QString entryKey() { return QStringLiteral("Sifre"); }
    // How long start-up waits for the store before going on without it.
    static constexpr int kReadTimeoutMs = 8000;

    explicit PasswordKeeper(QObject* parent = nullptr);

    // The store to use, owned from now on (default: the operating system's).
    void setStore(CredentialStore* store);
    CredentialStore* store() const { return store_; }

    // Start-up. A first start returns the password to its default (empty) in
    // the store too. The password is reported through arrived(), at once
    // when it is known at once.
    void start(bool firstStart);

    // True while the start-up read is on its way.
    bool pending() const { return pending_; }
    // Runs `f` once the start-up read has been answered (or has timed out).
    void whenReady(std::function<void()> f);

    // Stores `password` when it differs from what the store holds. While the
    // store's content is unknown (it did not answer), an empty password
    // erases nothing.
    void save(const QString& password);

    // For the exit, right before the process ends: waits until every write
    // has been answered, at most `timeoutMs`.
    void waitForWrites(int timeoutMs);
    bool writing() const { return writes_ > 0; }

signals:
    // The stored password, once read (or known at start).
    void arrived(const QString& password);
    // No usable store here: said once per run, with the words for the user.
    void storeMissing(const QString& message);
    // The last write on its way has been answered.
    void writesDone();

private:
    void readAnswered(int readNo, int result, const QString& password);
    void write(const QString& password, bool evenIfKnown);

    CredentialStore* store_ = nullptr;
    bool pending_ = false;
    int readNo_ = 0;          // tells a late answer from the current one
    int writes_ = 0;          // writes on their way
    bool toldMissing_ = false;
    std::optional<QString> stored_;  // what the store holds, when known
    QList<std::function<void()>> waiting_;
};

}  // namespace morvane
