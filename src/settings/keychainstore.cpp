#include "settings/keychainstore.h"

#include <qt6keychain/keychain.h>

namespace morvane {

// The jobs have no parent: the desktop's store may answer after this object is
// gone (the window closed while it was asked), and a job deleted under its
// pending call is a crash. Each job deletes itself once it has finished; the
// answer then reaches no one, as the connections end with this object.
void KeychainCredentialStore::read(const QString& key, ReadDone done) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    job->setAutoDelete(true);
    // Never a plain-text copy in a settings file when the store is missing.
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, [this, done = std::move(done)](QKeychain::Job* j) {
        auto* rj = static_cast<QKeychain::ReadPasswordJob*>(j);
        lastError_ = rj->error() == QKeychain::NoError ? QString() : rj->errorString();
        switch (rj->error()) {
            case QKeychain::NoError:
                done(Result::Ok, rj->textData());
                break;
            case QKeychain::EntryNotFound:
                done(Result::NotFound, {});
                break;
            default:
                // Its words (they describe the store, never the secret) are
                // lastError(), for the detail log.
                done(Result::Unavailable, {});
        }
    });
    job->start();
}

void KeychainCredentialStore::write(const QString& key, const QString& secret, WriteDone done) {
    QKeychain::Job* job = nullptr;
    if (secret.isEmpty()) {
        auto* dj = new QKeychain::DeletePasswordJob(service_);
        job = dj;
    } else {
        auto* wj = new QKeychain::WritePasswordJob(service_);
        wj->setTextData(secret);
        job = wj;
    }
    job->setKey(key);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    const bool removing = secret.isEmpty();
    connect(job, &QKeychain::Job::finished, this,
            [this, done = std::move(done), removing](QKeychain::Job* j) {
                Result r = Result::Ok;
                lastError_ = j->error() == QKeychain::NoError ? QString() : j->errorString();
                // Removing what is not there leaves the store as wanted.
                if (j->error() != QKeychain::NoError &&
                    !(removing && j->error() == QKeychain::EntryNotFound)) {
                    r = Result::Unavailable;
                }
                if (done) done(r);
            });
    job->start();
}

}  // namespace morvane
