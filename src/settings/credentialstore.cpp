/*
 * Keeps secrets in memory under the CredentialStore interface. entries_ holds the secrets,
 * available_ decides whether requests succeed at all, and reads_ and writes_ count every request,
 * including refused ones. Each result is decided at once but delivered through a zero-delay timer,
 * so the callback runs only after the call has returned.
 */
#include "settings/credentialstore.h"

#include <QTimer>

namespace morvane {

void MemoryCredentialStore::read(const QString& key, ReadDone done) {
    ++reads_;
    Result r = Result::Unavailable;
    QString secret;
    if (available_) {
        const auto it = entries_.constFind(key);
        r = it == entries_.cend() ? Result::NotFound : Result::Ok;
        if (r == Result::Ok) secret = *it;
    }
    // The secret is captured when the request is made, so a later write does not change this
    // answer.
    QTimer::singleShot(0, this, [done = std::move(done), r, secret] { done(r, secret); });
}

void MemoryCredentialStore::write(const QString& key, const QString& secret, WriteDone done) {
    ++writes_;
    Result r = Result::Unavailable;
    if (available_) {
        if (secret.isEmpty())
            entries_.remove(key);
        else
            entries_.insert(key, secret);
        r = Result::Ok;
    }
    QTimer::singleShot(0, this, [done = std::move(done), r] {
        if (done) done(r);
    });
}

}  // namespace morvane
