#pragma once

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

    // Why the last request found no usable store, in the store's words (may be empty).
    virtual QString lastError() const { return {}; }
};

}  // namespace morvane
