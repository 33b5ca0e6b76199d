#pragma once
// A new key pair for the archives' encryption, its identity written where the
// person chose: the command line's --new-key and the window's menu entry make
// keys the same way.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "crypto/age.h"

namespace morvane::age {

// Writes an identity file that did not exist, readable by its owner only.
// An existing file (perhaps the only copy of an older key) or a link at the
// name is never replaced; false with a Turkish reason.
bool writeNewKeyFile(const QString& file, const QByteArray& text, QString* error);

// A fresh pair, its identity written to `file` as writeNewKeyFile() does;
// nothing with a Turkish reason.
std::optional<KeyPair> createIdentityFile(const QString& file, const QDateTime& created,
                                          QString* error);

// Where the identity now is and why it must not stay on this machine, in
// Turkish: without it the archives cannot be opened, with it anyone can.
QString keepKeyAwayAdvice(const QString& file);

}  // namespace morvane::age
