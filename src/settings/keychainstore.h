#pragma once

#include "settings/credentialstore.h"

namespace morvane {

// The operating system's credential store through QtKeychain (Secret Service
// on Linux, the Credential Manager on Windows), entries kept under `service`.
// Any failure other than "no such entry" counts as "no store here" (no
// session bus, a locked keyring); the password then goes to a private file.
class KeychainCredentialStore : public CredentialStore {
    Q_OBJECT

public:
    explicit KeychainCredentialStore(QString service, QObject* parent = nullptr)
        : CredentialStore(parent), service_(std::move(service)) {}

    void read(const QString& key, ReadDone done) override;
    void write(const QString& key, const QString& secret, WriteDone done) override;
    QString lastError() const override { return lastError_; }

private:
    QString service_;
    QString lastError_;
};

}  // namespace morvane
