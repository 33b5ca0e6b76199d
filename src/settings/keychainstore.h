#pragma once

#include "settings/credentialstore.h"

namespace morvane {

// The operating system's credential store through QtKeychain (Secret Service
// on Linux, the Credential Manager on Windows), entries kept under `service`.
// Any failure other than "no such entry" counts as "no store here": without a
// session bus, or with a locked keyring, there is nothing better to do than
// to keep the password for the current run.
class KeychainCredentialStore : public CredentialStore {
    Q_OBJECT

public:
    explicit KeychainCredentialStore(QString service, QObject* parent = nullptr)
        : CredentialStore(parent), service_(std::move(service)) {}

    void read(const QString& key, ReadDone done) override;
    void write(const QString& key, const QString& secret, WriteDone done) override;

private:
    QString service_;
};

}  // namespace morvane
