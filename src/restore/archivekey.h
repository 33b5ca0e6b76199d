#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "crypto/age.h"

namespace morvane {

// What opens an encrypted archive ("<name>.z.age"): the keys of an identity
// file, or the passphrase. Both may be given; the archive's header says
// which one it takes.
struct ArchiveKey {
    QString identityFile;  // where `identities` came from, for the reasons
    QList<age::KeyPair> identities;
    QString passphrase;
    bool isEmpty() const { return identities.isEmpty() && passphrase.isEmpty(); }
};

// An identity file's keys ("AGE-SECRET-KEY-1…", as --new-key and age-keygen
// write them), read only while the file is private to the user: one that
// others can read, that is not the user's, or a link is refused, like the
// password's file, with what to do. Nothing with a Turkish reason.
std::optional<QList<age::KeyPair>> readIdentityFile(const QString& path, QString* why);

// The public keys a manifest's encryption field ("age:age1…,age1…",
// "age:parola") names; empty for none or for a passphrase.
QStringList listedRecipients(const QString& encryption);

struct KeyCheck {
    bool ok = false;
    QByteArray fileKey;         // the archive's file key, for its decryption
    bool byPassphrase = false;  // the passphrase opened it, not an identity
    QString error;              // Turkish, leading with what to do
};

// Reads the archive's header and opens it with `key`, before anything else
// is done with the archive: a key that does not open it, a header that does
// not authenticate, a file cut before its header ends, are all told here.
// Blocking (a passphrase costs scrypt's second), for a worker thread.
// `encryption` is the manifest's field, when it has one, for the reason.
KeyCheck openArchiveKey(const QString& archive, const ArchiveKey& key, const QString& encryption);

}  // namespace morvane
