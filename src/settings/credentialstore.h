#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

namespace morvane {

// Where the database password is kept between runs: the operating system's
// credential store, never the settings. Every answer arrives later, through
// the event loop, so the window never waits on the store.
class CredentialStore : public QObject {
    Q_OBJECT

public:
    enum class Result {
        Ok,          // the secret was read or written
        NotFound,    // the store works but holds nothing under the key
        Unavailable  // no usable store here (no service, locked, refused, ...)
    };
    using ReadDone = std::function<void(Result, const QString& secret)>;
    using WriteDone = std::function<void(Result)>;

    using QObject::QObject;

    // `done` runs after read() has returned, exactly once.
    virtual void read(const QString& key, ReadDone done) = 0;
    // Stores `secret` under `key`; an empty secret removes the entry. Requests
    // are carried out in the order they were made.
    virtual void write(const QString& key, const QString& secret, WriteDone done) = 0;
};

// A store in memory, for tests: it can play a working store or a missing one.
class MemoryCredentialStore : public CredentialStore {
    Q_OBJECT

public:
    explicit MemoryCredentialStore(bool available = true, QObject* parent = nullptr)
        : CredentialStore(parent), available_(available) {}

    void read(const QString& key, ReadDone done) override;
    void write(const QString& key, const QString& secret, WriteDone done) override;

    void setAvailable(bool a) { available_ = a; }
    QHash<QString, QString>& entries() { return entries_; }
    int reads() const { return reads_; }
    int writes() const { return writes_; }

private:
    bool available_;
    QHash<QString, QString> entries_;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace morvane
