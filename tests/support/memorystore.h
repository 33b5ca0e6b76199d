/*
 * Stands in for a credential store in tests: keys map to secrets in a hash, and while unavailable,
 * reads and writes answer Unavailable and leave the hash untouched. Each call bumps its counter
 * and reports through a zero-delay timer, so the callback runs on a later event-loop turn, never
 * inside the call.
 */
#pragma once
// A credential store in memory: it can play a working store or a missing one.
#include <QHash>
#include <QTimer>

#include "settings/credentialstore.h"

namespace morvane::testing {

class MemoryCredentialStore : public CredentialStore {
public:
    explicit MemoryCredentialStore(bool available = true, QObject* parent = nullptr)
        : CredentialStore(parent), available_(available) {}

    void read(const QString& key, ReadDone done) override {
        ++reads_;
        Result r = Result::Unavailable;
        QString secret;
        if (available_) {
            const auto it = entries_.constFind(key);
            r = it == entries_.cend() ? Result::NotFound : Result::Ok;
            if (r == Result::Ok) secret = *it;
        }
        // The secret is captured when read() is called, so a write made before the timer fires
        // does not change this answer.
        QTimer::singleShot(0, this, [done = std::move(done), r, secret] { done(r, secret); });
    }

    void write(const QString& key, const QString& secret, WriteDone done) override {
        ++writes_;
        Result r = Result::Unavailable;
        if (available_) {
            // An empty secret deletes the key, so a later read reports NotFound.
            if (secret.isEmpty())
                entries_.remove(key);
            else
                entries_.insert(key, secret);
            r = Result::Ok;
        }
        // Unlike read(), an empty callback is allowed here.
        QTimer::singleShot(0, this, [done = std::move(done), r] {
            if (done) done(r);
        });
    }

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

}  // namespace morvane::testing
