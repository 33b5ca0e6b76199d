#pragma once
// Encryption in the age format (version 1), so that an archive can be opened
// years later with the independent `age` tool and nothing of this program:
// a random file key, wrapped for each recipient (X25519 public keys, or one
// passphrase through scrypt), a header authenticated with HMAC-SHA256, and the
// payload in 64 KiB ChaCha20-Poly1305 chunks (STREAM), encrypted as it is
// written. The machine that makes backups needs only the public keys.
//
// Everything works on memory blocks, streaming: the caller writes what
// update() returns, so no plaintext is ever put on a disk.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace morvane::age {

constexpr qsizetype kChunkSize = 64 * 1024;
constexpr qsizetype kTagSize = 16;
constexpr qsizetype kFileKeySize = 16;
// The work factor (log2 of scrypt's N) the reference tool uses by default:
// about a second on a desktop, 256 MiB of memory.
constexpr int kDefaultWorkFactor = 18;

struct Recipient {
    QByteArray x25519;   // a 32-byte public key, or empty for a passphrase
    QString passphrase;  // scrypt: the only recipient of its file
    int workFactor = kDefaultWorkFactor;
};

// "age1…" (Bech32) to a recipient; nullopt with a Turkish reason.
std::optional<Recipient> parseRecipient(const QString& text, QString* error);
QString formatRecipient(const QByteArray& publicKey);
// The recipients of a settings value: separated by spaces, commas or lines.
std::optional<QList<Recipient>> parseRecipients(const QString& text, QString* error);

struct KeyPair {
    QByteArray secret;     // 32 bytes
    QByteArray publicKey;  // 32 bytes
    QString identity() const;   // "AGE-SECRET-KEY-1…"
    QString recipient() const;  // "age1…"
};
std::optional<KeyPair> newKeyPair(QString* error);
// "AGE-SECRET-KEY-1…" to the pair it stands for.
std::optional<KeyPair> parseIdentity(const QString& text, QString* error);
// An identity file as age-keygen writes it (comments and one key per line).
std::optional<QList<KeyPair>> parseIdentityFile(const QByteArray& text, QString* error);
QByteArray identityFileText(const KeyPair& pair, const QDateTime& created);

class Encryptor {
public:
    Encryptor();
    ~Encryptor();
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // A fresh file key wrapped for these recipients. False with a Turkish
    // reason (no recipient, a passphrase beside another recipient, a library
    // failure).
    bool start(const QList<Recipient>& recipients, QString* error);
    // The header and the payload's nonce: the first bytes of the file.
    const QByteArray& header() const;
    // Kept in memory for the run, so that what was written can be read back
    // and proved without any identity on the machine.
    const QByteArray& fileKey() const;
    // Appends the ciphertext of whatever whole chunks are known not to be the
    // last one; the rest waits for more or for finish().
    bool update(const char* data, qsizetype size, QByteArray* out);
    bool finish(QByteArray* out);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class Decryptor {
public:
    // With the file key an Encryptor kept, with identities, or with the
    // passphrase.
    static std::unique_ptr<Decryptor> withFileKey(const QByteArray& fileKey);
    static std::unique_ptr<Decryptor> withIdentities(const QList<KeyPair>& identities);
    static std::unique_ptr<Decryptor> withPassphrase(const QString& passphrase);
    ~Decryptor();

    // Ciphertext in any pieces; authenticated plaintext out. False with a
    // Turkish reason at the first byte that does not authenticate.
    bool update(const char* data, qsizetype size, QByteArray* out, QString* error);
    // The end of the file: a cut-off or extended file fails here.
    bool finish(QByteArray* out, QString* error);
    // The recipients' stanza types in the header, once it has been read.
    QStringList stanzaTypes() const;
    // The header has been read and authenticated: the key opens the file.
    bool headerRead() const;
    // The header was well formed but none of its stanzas opened with the
    // identities or the passphrase given: the file is someone else's.
    bool keyRefused() const;
    // The file key the header gave (empty before): a second pass over the
    // same file, with withFileKey(), needs no identity and no scrypt again.
    QByteArray fileKey() const;

private:
    Decryptor();
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether bytes begin like an age file.
bool looksEncrypted(const QByteArray& firstBytes);

}  // namespace morvane::age
