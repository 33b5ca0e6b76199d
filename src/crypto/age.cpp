/*
 * Implements age v1 encryption on OpenSSL 3: X25519 and scrypt recipients, Bech32 keys and a
 * chunked ChaCha20-Poly1305 payload. Encryptor::start draws a random file key and wraps it for
 * each recipient into a header stanza. It then MACs the header with a key derived from the file
 * key and derives the payload key from a random nonce; update and finish seal chunks, holding back
 * the tail so only the final chunk carries the last flag. Decryptor buffers input until header and
 * nonce are complete, gets the file key from identities, a passphrase or the caller, checks the
 * MAC, then opens chunks, leaving the last for finish.
 */
#include "crypto/age.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QRegularExpression>
#include <array>
#include <cstring>

namespace morvane::age {

namespace {

// Every file starts with this line; looksEncrypted and readHeader compare prefixes of it.
const QByteArray kIntro = QByteArrayLiteral("age-encryption.org/v1\n");
// Domain labels: the X25519 one is the HKDF info for wrapping keys, and the scrypt one is
// prepended to the random salt.
const QByteArray kX25519Label = QByteArrayLiteral("age-encryption.org/v1/X25519");
const QByteArray kScryptLabel = QByteArrayLiteral("age-encryption.org/v1/scrypt");
constexpr qsizetype kNonceSize = 16;
// readHeader gives up once this many bytes are buffered without a complete header, so a file that
// is not age cannot grow the buffer without bound.
constexpr qsizetype kMaxHeader = 64 * 1024;  // far above any real header
// scrypt's N is 2^workFactor and, with r = 8, needs 128·8·N bytes, so a factor of 22 means 2^32
// bytes, i.e. 4 GiB.
constexpr int kMaxWorkFactor = 22;           // 4 GiB of memory: refused above

// ---- Bech32, as age uses it (no length limit) ---------------------------------------------

const char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Bech32 checksum over 5-bit values: a 30-bit remainder built by shifting in each value and
// folding in the generator words for the bits shifted out at the top. A valid string, checksum
// included, gives 1.
quint32 polymod(const QByteArray& values) {
    static const quint32 gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    quint32 chk = 1;
    for (char c : values) {
        const quint32 top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ quint8(c);
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= gen[i];
    }
    return chk;
}

// Prepares the human-readable part for the checksum: the high 3 bits of each character, a zero,
// then the low 5 bits; e.g. "age" gives 3, 3, 3, 0, 1, 7, 5.
QByteArray hrpExpand(const QByteArray& hrp) {
    QByteArray out;
    for (char c : hrp) out += char(quint8(c) >> 5);
    out += char(0);
    for (char c : hrp) out += char(quint8(c) & 31);
    return out;
}

// Regroups a bit string from `from`-bit to `to`-bit values through an accumulator. With pad,
// leftover bits are zero-filled into one more value; e.g. 32 bytes (256 bits) become 51 full
// five-bit values plus a 52nd holding 1 bit and 4 zeros. Without pad, a leftover as wide as a
// whole input value, or any nonzero leftover bit, is refused.
std::optional<QByteArray> convertBits(const QByteArray& in, int from, int to, bool pad) {
    QByteArray out;
    int acc = 0, bits = 0;
    const int maxv = (1 << to) - 1;
    for (char c : in) {
        const int v = quint8(c);
        // An input value wider than `from` bits is refused.
        if (v >> from) return std::nullopt;
        acc = (acc << from) | v;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out += char((acc >> bits) & maxv);
        }
    }
    if (pad) {
        if (bits) out += char((acc << (to - bits)) & maxv);
    } else if (bits >= from || ((acc << (to - bits)) & maxv)) {
        return std::nullopt;
    }
    return out;
}

// Writes the hrp, the separator '1', the data as charset letters, and six checksum letters. The
// checksum is computed over the expansion with six zero slots and XORed with 1, so that decoding
// yields 1.
QString bech32Encode(const QByteArray& hrp, const QByteArray& data) {
    // Bytes never exceed 8 bits and the padded path never refuses, so the optional always holds a
    // value here.
    const QByteArray five = *convertBits(data, 8, 5, true);
    QByteArray values = hrpExpand(hrp) + five + QByteArray(6, 0);
    const quint32 mod = polymod(values) ^ 1;
    QByteArray out = hrp + '1';
    for (char c : five) out += kCharset[quint8(c)];
    // The 30-bit checksum is written as six 5-bit letters, most significant first.
    for (int i = 0; i < 6; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
    return QString::fromLatin1(out);
}

// The data of a Bech32 string with this human-readable part (any case, not mixed).
std::optional<QByteArray> bech32Decode(const QString& text, const QByteArray& hrp) {
    // Only text that survives the Latin-1 round trip is considered; anything outside it is
    // refused.
    const QByteArray s = text.toLatin1();
    if (text != QString::fromLatin1(s)) return std::nullopt;
    // Mixed case is refused, but all-lower and all-upper both pass, so upper-case identities and
    // lower-case recipients both parse.
    if (s.toLower() != s && s.toUpper() != s) return std::nullopt;
    const QByteArray lower = s.toLower();
    // The separator is the last '1', since the hrp may itself contain one; at least a
    // one-character hrp and six checksum letters are required.
    const qsizetype sep = lower.lastIndexOf('1');
    if (sep < 1 || lower.size() - sep - 1 < 6) return std::nullopt;
    if (lower.left(sep) != hrp) return std::nullopt;
    QByteArray values;
    for (qsizetype i = sep + 1; i < lower.size(); ++i) {
        const char* at = std::strchr(kCharset, lower[i]);
        // `!*at` catches strchr matching the terminating null when the character is '\0'.
        if (!at || !*at) return std::nullopt;
        values += char(at - kCharset);
    }
    if (polymod(hrpExpand(hrp) + values) != 1) return std::nullopt;
    // The six checksum values are dropped before regrouping into bytes.
    return convertBits(values.left(values.size() - 6), 5, 8, false);
}

// ---- base64 as age writes it: standard alphabet, no padding ------------------------------

QByteArray b64(const QByteArray& data) {
    // age omits '=' padding, so 32 bytes give 43 characters.
    return data.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> unb64(const QByteArray& text) {
    static const QRegularExpression canonical(QStringLiteral("^[A-Za-z0-9+/]*$"));
    // No byte count encodes to a length of 1 mod 4, so such text is refused before decoding.
    if (!canonical.match(QString::fromLatin1(text)).hasMatch() || text.size() % 4 == 1)
        return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    // Only the canonical encoding: its unused bits are zero.
    if (b64(r.decoded) != text) return std::nullopt;
    return r.decoded;
}

// ---- primitives on OpenSSL 3 ---------------------------------------------------------------

QByteArray randomBytes(qsizetype n) {
    QByteArray out(n, Qt::Uninitialized);
    // Empty on failure, so callers detect it by its size.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) return {};
    return out;
}

// HKDF-SHA256 with a 32-byte output through OpenSSL's KDF interface; empty if the algorithm cannot
// be fetched or the derivation fails.
QByteArray hkdf(const QByteArray& key, const QByteArray& salt, const QByteArray& info) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so the fetched handle can be released
    // at once.
    EVP_KDF_free(kdf);
    if (!ctx) return {};
    char digest[] = "SHA256";
    // Room for the digest, key, optional salt, info and the end marker.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                    const_cast<char*>(key.constData()), size_t(key.size()));
    // An absent salt is HashLen zero bytes, as HKDF defines the empty one.
    if (!salt.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()), size_t(salt.size()));
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char*>(info.constData()), size_t(info.size()));
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(32, Qt::Uninitialized);
    const bool ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), 32, params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok ? out : QByteArray();
}

// scrypt with N = 2^logN, r = 8, p = 1 and a 32-byte output; empty on failure.
QByteArray scrypt(const QByteArray& pass, const QByteArray& salt, int logN) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (!ctx) return {};
    uint64_t n = uint64_t(1) << logN;
    uint32_t r = 8, p = 1;
    // Sets the memory limit to what scrypt needs, 128·r·N bytes, plus 64 MiB of headroom; e.g.
    // logN 18 allows 256 MiB + 64 MiB.
    uint64_t maxmem = 128 * uint64_t(r) * n + (uint64_t(64) << 20);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(pass.constData()),
                                          size_t(pass.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()),
                                          size_t(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end()};
    QByteArray out(32, Qt::Uninitialized);
    const bool ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), 32, params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok ? out : QByteArray();
}

// HMAC-SHA256 in one call; empty on failure.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    unsigned char mac[32];
    size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), size_t(key.size()),
                   reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), mac,
                   sizeof mac, &len))
        return {};
    return QByteArray(reinterpret_cast<const char*>(mac), int(len));
}

// One ChaCha20-Poly1305 context, re-keyed per message.
class Aead {
public:
    // A failed allocation leaves ctx_ null, and seal and open then return false.
    Aead() : ctx_(EVP_CIPHER_CTX_new()) {}
    ~Aead() { EVP_CIPHER_CTX_free(ctx_); }
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;

    // Appends n bytes of ciphertext followed by the tag to out, with no associated data; the nonce
    // is 12 bytes, as ChaCha20-Poly1305 takes.
    bool seal(const QByteArray& key, const unsigned char nonce[12], const char* in, qsizetype n,
              QByteArray* out) {
        if (!ctx_ || key.size() != 32) return false;
        if (EVP_EncryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()), nonce) != 1)
            return false;
        const qsizetype at = out->size();
        // Room for ciphertext and tag is made up front; the stream cipher writes exactly n bytes,
        // so the tag lands at dst + n.
        out->resize(at + n + kTagSize);
        auto* dst = reinterpret_cast<unsigned char*>(out->data() + at);
        int len = 0, fin = 0;
        // An empty message skips the update; finalizing alone still yields the tag of empty
        // plaintext, which the last chunk of an empty payload needs.
        if (n > 0 && EVP_EncryptUpdate(ctx_, dst, &len, reinterpret_cast<const unsigned char*>(in), int(n)) != 1)
            return false;
        if (EVP_EncryptFinal_ex(ctx_, dst + len, &fin) != 1) return false;
        return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), dst + n) == 1;
    }

    // Treats in as ciphertext followed by its tag and appends the plaintext to out; input shorter
    // than a tag is refused.
    bool open(const QByteArray& key, const unsigned char nonce[12], const char* in, qsizetype n,
              QByteArray* out) {
        if (!ctx_ || key.size() != 32 || n < kTagSize) return false;
        if (EVP_DecryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()), nonce) != 1)
            return false;
        const qsizetype plain = n - kTagSize;
        // The expected tag has to be set before finalizing, which is where OpenSSL checks it.
        if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, int(kTagSize),
                                const_cast<char*>(in + plain)) != 1)
            return false;
        const qsizetype at = out->size();
        out->resize(at + plain);
        auto* dst = reinterpret_cast<unsigned char*>(out->data() + at);
        int len = 0, fin = 0;
        if (plain > 0 &&
            EVP_DecryptUpdate(ctx_, dst, &len, reinterpret_cast<const unsigned char*>(in), int(plain)) != 1) {
            // On any failure out is shrunk back to its length before the call, so plaintext the
            // caller already holds stays intact.
            out->resize(at);
            return false;
        }
        if (EVP_DecryptFinal_ex(ctx_, dst + len, &fin) != 1) {
            // Nothing unauthenticated is handed on.
            OPENSSL_cleanse(dst, size_t(plain));
            out->resize(at);
            return false;
        }
        return true;
    }

private:
    EVP_CIPHER_CTX* ctx_;
};

// Nonce for sealing the file key; each wrap key is derived afresh per stanza and seals that one
// message only.
const unsigned char kZeroNonce[12] = {};

// X25519 shared secret of our secret with the peer's public key; empty when either raw key is
// rejected or the derivation fails.
QByteArray x25519(const QByteArray& secret, const QByteArray& peerPublic) {
    EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                  reinterpret_cast<const unsigned char*>(secret.constData()),
                                                  size_t(secret.size()));
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(peerPublic.constData()),
                                                 size_t(peerPublic.size()));
    QByteArray out;
    EVP_PKEY_CTX* ctx = mine && peer ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
    size_t len = 32;
    out.resize(32);
    if (!ctx || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1 ||
        EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32)
        out.clear();
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(mine);
    // A low-order point gives all zeros: the format refuses it.
    if (out == QByteArray(32, 0)) out.clear();
    return out;
}

// Derives the 32-byte public key from a raw X25519 secret; empty if OpenSSL rejects the secret.
QByteArray publicOf(const QByteArray& secret) {
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(secret.constData()),
                                               size_t(secret.size()));
    QByteArray out(32, Qt::Uninitialized);
    size_t len = 32;
    if (!k || EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
        len != 32)
        out.clear();
    EVP_PKEY_free(k);
    return out;
}

// One header stanza: a "-> type args…" line followed by a base64 body.
struct Stanza {
    QByteArray type;
    QList<QByteArray> args;
    QByteArray body;
};

QByteArray stanzaText(const Stanza& s) {
    QByteArray out = "-> " + s.type;
    for (const QByteArray& a : s.args) out += ' ' + a;
    out += '\n';
    const QByteArray body = b64(s.body);
    // Wrapped at 64 columns; the last line is always shorter, empty if need be.
    for (qsizetype at = 0;; at += 64) {
        out += body.mid(at, 64) + '\n';
        // E.g. a 32-byte body is 43 characters, so one line is written and the loop stops; a
        // 48-byte body is exactly 64 characters, so an empty line follows it.
        if (body.size() - at < 64) break;
    }
    return out;
}

// Payload nonce: an 11-byte big-endian counter filled from its low 8 bytes, then a flag byte that
// is 1 only on the last chunk; e.g. counter 1, not last, ends in 01 00.
void streamNonce(quint64 counter, bool last, unsigned char nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// Wraps the Turkish UTF-8 literals as QString, with no translation lookup.
QString tr(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// ---- keys ----------------------------------------------------------------------------------

QString formatRecipient(const QByteArray& publicKey) {
    // Recipients are Bech32 with the hrp "age", in lower case.
    return bech32Encode("age", publicKey);
}

// Accepts only a valid Bech32 "age" string that carries exactly 32 bytes; surrounding whitespace
// is trimmed first.
std::optional<Recipient> parseRecipient(const QString& text, QString* error) {
    const QString t = text.trimmed();
    const auto key = bech32Decode(t, "age");
    if (!key || key->size() != 32) {
        if (error)
            *error = tr("Şifreleme alıcısı okunamadı: \"%1\" bir age açık anahtarı (age1…) değil.").arg(t);
        return std::nullopt;
    }
    Recipient r;
    r.x25519 = *key;
    return r;
}

// Splits on whitespace, commas and semicolons. The first bad entry fails the whole list and leaves
// its own error; empty text gives an empty list rather than an error.
std::optional<QList<Recipient>> parseRecipients(const QString& text, QString* error) {
    static const QRegularExpression sep(QStringLiteral("[\\s,;]+"));
    QList<Recipient> out;
    for (const QString& part : text.split(sep, Qt::SkipEmptyParts)) {
        auto r = parseRecipient(part, error);
        if (!r) return std::nullopt;
        out << *r;
    }
    return out;
}

QString KeyPair::identity() const {
    // Identities are written in upper case; bech32Decode accepts them because the case is not
    // mixed.
    return bech32Encode("age-secret-key-", secret).toUpper();
}

QString KeyPair::recipient() const {
    return formatRecipient(publicKey);
}

std::optional<KeyPair> newKeyPair(QString* error) {
    KeyPair k;
    k.secret = randomBytes(32);
    // publicOf is skipped on a short secret, which leaves publicKey empty, so the single size
    // check below covers both failures.
    if (k.secret.size() == 32) k.publicKey = publicOf(k.secret);
    if (k.publicKey.size() != 32) {
        if (error) *error = tr("Yeni anahtar üretilemedi: sistemin rastgele sayı kaynağı yanıt vermedi.");
        return std::nullopt;
    }
    return k;
}

// The public key is derived again, so a secret that OpenSSL rejects is caught by the same size
// check as a malformed string.
std::optional<KeyPair> parseIdentity(const QString& text, QString* error) {
    const auto secret = bech32Decode(text.trimmed(), "age-secret-key-");
    KeyPair k;
    if (secret && secret->size() == 32) {
        k.secret = *secret;
        k.publicKey = publicOf(k.secret);
    }
    if (k.publicKey.size() != 32) {
        if (error) *error = tr("Gizli anahtar okunamadı: AGE-SECRET-KEY-1 ile başlayan bir satır bekleniyordu.");
        return std::nullopt;
    }
    return k;
}

// One identity per line. Blank lines and '#' comments are skipped, and trimming also drops a CR
// from CRLF files. Any other unreadable line fails the whole file, and a file with no identity is
// an error too.
std::optional<QList<KeyPair>> parseIdentityFile(const QByteArray& text, QString* error) {
    QList<KeyPair> out;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        auto k = parseIdentity(line, error);
        if (!k) return std::nullopt;
        out << *k;
    }
    if (out.isEmpty()) {
        if (error) *error = tr("Anahtar dosyasında gizli anahtar yok.");
        return std::nullopt;
    }
    return out;
}

// Writes the creation time in UTC and the public key as comment lines, then the secret line, in
// the layout parseIdentityFile reads back.
QByteArray identityFileText(const KeyPair& pair, const QDateTime& created) {
    return "# created: " + created.toUTC().toString(Qt::ISODate).toLatin1() + "\n# public key: " +
           pair.recipient().toLatin1() + "\n" + pair.identity().toLatin1() + "\n";
}

// True for a non-empty prefix of the intro line or for data that starts with it; e.g. "age-enc"
// counts, so a caller can decide after reading only a few bytes.
bool looksEncrypted(const QByteArray& firstBytes) {
    return firstBytes.startsWith(kIntro.left(qMin(firstBytes.size(), kIntro.size()))) &&
           !firstBytes.isEmpty();
}

// ---- encryption ----------------------------------------------------------------------------

struct Encryptor::Private {
    // fileKey is wrapped into every stanza and payloadKey seals the chunks; header holds the
    // finished header plus nonce once started; pending holds the bytes not yet known not to be the
    // last chunk.
    QByteArray fileKey, payloadKey, header, pending;
    // Chunk counter for the nonce; each sealed chunk takes the next value.
    quint64 counter = 0;
    bool started = false, finished = false;
    Aead aead;

    bool sealChunk(const char* data, qsizetype n, bool last, QByteArray* out) {
        unsigned char nonce[12];
        streamNonce(counter++, last, nonce);
        return aead.seal(payloadKey, nonce, data, n, out);
    }
};

Encryptor::Encryptor() : d(std::make_unique<Private>()) {}
// The keys are wiped before their memory is freed.
Encryptor::~Encryptor() {
    OPENSSL_cleanse(d->fileKey.data(), size_t(d->fileKey.size()));
    OPENSSL_cleanse(d->payloadKey.data(), size_t(d->payloadKey.size()));
}

// Refuses an empty list, and a passphrase mixed with any other recipient. On success header() is
// ready and update may be called; on failure the encryptor stays unstarted.
bool Encryptor::start(const QList<Recipient>& recipients, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (recipients.isEmpty()) return fail(tr("Şifreleme için alıcı anahtarı ya da parola verilmedi."));
    bool passphrase = false;
    // A recipient without an X25519 key is taken as a passphrase recipient.
    for (const Recipient& r : recipients) passphrase = passphrase || r.x25519.isEmpty();
    if (passphrase && recipients.size() > 1)
        return fail(tr("Parola ile şifreleme başka alıcılarla birlikte kullanılamaz: ya parola ya da "
                       "alıcı anahtarları."));
    d->fileKey = randomBytes(kFileKeySize);
    const QByteArray nonce = randomBytes(kNonceSize);
    if (d->fileKey.size() != kFileKeySize || nonce.size() != kNonceSize)
        return fail(tr("Şifreleme başlatılamadı: sistemin rastgele sayı kaynağı yanıt vermedi."));
    QByteArray header = kIntro;
    Aead aead;
    for (const Recipient& r : recipients) {
        Stanza s;
        QByteArray wrapKey;
        if (r.x25519.isEmpty()) {
            // These are the same bounds the decryptor enforces, so no archive is written that this
            // program would refuse to open.
            if (r.workFactor < 1 || r.workFactor > kMaxWorkFactor)
                return fail(tr("Parolanın iş katsayısı geçersiz."));
            // An empty one would lock the archive with a key anyone can guess.
            if (r.passphrase.isEmpty())
                return fail(tr("Şifreleme için parola verilmedi: boş bir parolayla şifrelenmez."));
            const QByteArray salt = randomBytes(16);
            s.type = "scrypt";
            // The stanza arguments are the unpadded base64 salt and the work factor in decimal.
            s.args = {b64(salt), QByteArray::number(r.workFactor)};
            // scrypt's salt is the label followed by the random salt; only the random part is
            // stored in the stanza.
            wrapKey = scrypt(r.passphrase.toUtf8(), kScryptLabel + salt, r.workFactor);
        } else {
            // A fresh ephemeral secret per recipient; its public half goes into the stanza so the
            // holder of the recipient's secret can redo the exchange.
            const QByteArray ephemeral = randomBytes(32);
            const QByteArray share = publicOf(ephemeral);
            const QByteArray shared = x25519(ephemeral, r.x25519);
            if (shared.isEmpty())
                return fail(tr("Alıcı anahtarı kullanılamıyor: %1").arg(formatRecipient(r.x25519)));
            s.type = "X25519";
            s.args = {b64(share)};
            // The HKDF salt binds the ephemeral and the recipient public keys together.
            wrapKey = hkdf(shared, share + r.x25519, kX25519Label);
        }
        // The file key is sealed under the zero nonce, so the stanza body is the file key plus its
        // tag.
        if (wrapKey.isEmpty() || !aead.seal(wrapKey, kZeroNonce, d->fileKey.constData(), kFileKeySize, &s.body))
            return fail(tr("Şifreleme başlatılamadı: OpenSSL anahtarı saramadı."));
        header += stanzaText(s);
    }
    // The MAC covers everything up to and including "---"; that line then continues after a space
    // with the MAC itself.
    header += "---";
    const QByteArray mac = hmacSha256(hkdf(d->fileKey, {}, "header"), header);
    // The payload key is HKDF of the file key, salted with the nonce that is written after the
    // header.
    d->payloadKey = hkdf(d->fileKey, nonce, "payload");
    if (mac.size() != 32 || d->payloadKey.size() != 32)
        return fail(tr("Şifreleme başlatılamadı: OpenSSL başlığı doğrulayamadı."));
    // The header line ends with the base64 MAC, and the raw 16-byte payload nonce follows directly
    // after the newline.
    d->header = header + ' ' + b64(mac) + '\n' + nonce;
    d->started = true;
    return true;
}

const QByteArray& Encryptor::header() const {
    return d->header;
}

// Decryptor::withFileKey accepts this key and opens the archive without the recipients' secrets.
const QByteArray& Encryptor::fileKey() const {
    return d->fileKey;
}

// Appends sealed chunks to out; a chunk is sealed only once later input shows it is not the last.
// E.g. with pending one byte short of kChunkSize and 10 new bytes, one byte completes pending,
// which is sealed because 9 bytes follow, and those 9 become the new pending.
bool Encryptor::update(const char* data, qsizetype size, QByteArray* out) {
    // Refused before start and after finish.
    if (!d->started || d->finished) return false;
    // A chunk goes out once a byte after it is known: only then is it not the last.
    qsizetype at = 0;
    if (!d->pending.isEmpty()) {
        const qsizetype take = qMin(size, kChunkSize - d->pending.size());
        d->pending.append(data, take);
        at = take;
        // Pending is full only when take filled it; if all of the input fit, the bytes stay
        // pending because they may still be the last chunk.
        if (at < size) {
            if (!d->sealChunk(d->pending.constData(), kChunkSize, false, out)) return false;
            d->pending.clear();
        }
    }
    // Strictly greater: a full chunk that ends the input stays pending as the possible last chunk.
    while (size - at > kChunkSize) {
        if (!d->sealChunk(data + at, kChunkSize, false, out)) return false;
        at += kChunkSize;
    }
    if (at < size) d->pending.append(data + at, size - at);
    return true;
}

// Seals whatever is pending as the last chunk, even when it is empty, which happens only for an
// empty payload; e.g. 2·kChunkSize bytes give one ordinary chunk and a full last chunk.
bool Encryptor::finish(QByteArray* out) {
    if (!d->started || d->finished) return false;
    // Marked finished before sealing, so even a failed seal ends the stream.
    d->finished = true;
    const bool ok = d->sealChunk(d->pending.constData(), d->pending.size(), true, out);
    d->pending.clear();
    return ok;
}

// ---- decryption ----------------------------------------------------------------------------

struct Decryptor::Private {
    // Where the file key comes from: given directly, unwrapped with one of the identities, or
    // unwrapped with a passphrase.
    enum class Mode { FileKey, Identities, Passphrase } mode = Mode::FileKey;
    // buffer holds input not yet consumed: first the header, then the payload bytes of at most one
    // held-back chunk plus whatever has arrived since.
    QByteArray fileKey, payloadKey, buffer;
    QList<KeyPair> identities;
    QString passphrase;
    // The types of every stanza read, in order, kept even when no key opens them.
    QStringList types;
    // failed is sticky, and every call after it returns false. sawLast is set once the final chunk
    // is opened, and noKey records that no stanza yielded the file key.
    bool headerDone = false, failed = false, sawLast = false, noKey = false;
    quint64 counter = 0;
    Aead aead;

    // Records the failure for good and returns false, so callers can return its result directly.
    bool fail(QString* error, const QString& why) {
        failed = true;
        if (error) *error = why;
        return false;
    }

    // Reads the header once the buffer holds it; true with nothing done while it does not yet.
    bool readHeader(QString* error) {
        // The header ends at "\n---"; the MAC is the rest of that line, and the payload nonce
        // follows it.
        const qsizetype end = buffer.indexOf("\n---");
        qsizetype macEnd = end < 0 ? -1 : buffer.indexOf('\n', end + 4);
        // Header or nonce still incomplete: wait for more input, unless the buffer has grown past
        // kMaxHeader or its start already differs from the intro line.
        if (macEnd < 0 || buffer.size() < macEnd + 1 + kNonceSize) {
            if (buffer.size() > kMaxHeader)
                return fail(error, tr("Dosya bir age şifreli arşivi değil ya da başlığı bozuk."));
            // An empty buffer, or a prefix of the intro line, is still given the chance to become
            // a header.
            if (!buffer.isEmpty() && !buffer.startsWith(kIntro.left(qMin(buffer.size(), kIntro.size()))))
                return fail(error, tr("Dosya bir age şifreli arşivi değil."));
            return true;
        }
        // header spans the intro through "---", exactly the bytes the MAC covers.
        const QByteArray header = buffer.left(end + 4);
        const QByteArray macLine = buffer.mid(end + 4, macEnd - end - 4);
        if (!header.startsWith(kIntro) || !macLine.startsWith(' '))
            return fail(error, tr("Dosya bir age şifreli arşivi değil."));
        // The stanzas.
        QList<Stanza> stanzas;
        // Splitting leaves "---" as the last element, because header ends with it.
        const QList<QByteArray> lines = header.mid(kIntro.size()).split('\n');
        // i advances inside the loop, past each stanza's body lines.
        for (qsizetype i = 0; i < lines.size() - 1;) {  // the last line is "---"
            const QByteArray& l = lines[i];
            if (!l.startsWith("-> ")) return fail(error, tr("Şifreli arşivin başlığı bozuk."));
            const QList<QByteArray> words = l.mid(3).split(' ');
            Stanza s;
            s.type = words.value(0);
            s.args = words.mid(1);
            QByteArray body;
            // Body lines run until one is shorter than 64 characters. A longer line, or running
            // into "---", is malformed; e.g. a 43-character line ends the body at once.
            for (++i;; ++i) {
                if (i >= lines.size() - 1) return fail(error, tr("Şifreli arşivin başlığı bozuk."));
                body += lines[i];
                if (lines[i].size() > 64) return fail(error, tr("Şifreli arşivin başlığı bozuk."));
                if (lines[i].size() < 64) {
                    ++i;
                    break;
                }
            }
            // unb64 also refuses non-canonical base64, so a body can be read only one way.
            const auto raw = unb64(body);
            if (!raw) return fail(error, tr("Şifreli arşivin başlığı bozuk."));
            s.body = *raw;
            stanzas << s;
            types << QString::fromLatin1(s.type);
        }
        if (lines.last() != "---") return fail(error, tr("Şifreli arşivin başlığı bozuk."));
        // In FileKey mode the given key is used as it stands, and the MAC check below then tells
        // whether it belongs to this file.
        if (mode != Mode::FileKey && !unwrap(stanzas, error)) return false;
        const auto mac = unb64(macLine.mid(1));
        // The MAC is recomputed from whichever file key is now held, so a wrong given key or an
        // altered header fails here.
        const QByteArray want = hmacSha256(hkdf(fileKey, {}, "header"), header);
        // CRYPTO_memcmp compares in constant time.
        if (!mac || mac->size() != 32 || want.size() != 32 ||
            CRYPTO_memcmp(mac->constData(), want.constData(), 32) != 0)
            return fail(error, tr("Şifreli arşivin başlığı doğrulanamadı: dosya değiştirilmiş ya da "
                                  "başka bir anahtarla yazılmış."));
        // Only now is the nonce consumed and the payload key derived; the buffer keeps any payload
        // bytes already received.
        payloadKey = hkdf(fileKey, buffer.mid(macEnd + 1, kNonceSize), "payload");
        buffer.remove(0, macEnd + 1 + kNonceSize);
        headerDone = true;
        return true;
    }

    // Tries each stanza the mode can use: scrypt for a passphrase, and X25519 with every identity
    // for identities; other stanza types are passed over. The first key that opens a body of
    // exactly file-key-plus-tag size becomes the file key.
    bool unwrap(const QList<Stanza>& stanzas, QString* error) {
        bool scryptSeen = false;
        for (const Stanza& s : stanzas) scryptSeen = scryptSeen || s.type == "scrypt";
        // A scrypt stanza has to be the only one, the same rule the encryptor keeps.
        if (scryptSeen && stanzas.size() != 1)
            return fail(error, tr("Şifreli arşivin başlığı bozuk: parola başka alıcılarla birlikte."));
        for (const Stanza& s : stanzas) {
            QList<QByteArray> keys;
            if (mode == Mode::Passphrase && s.type == "scrypt") {
                bool ok = false;
                // The arguments are salt, then work factor; value() yields an empty array for a
                // missing one, so the checks below catch it.
                const int logN = s.args.value(1).toInt(&ok);
                const auto salt = unb64(s.args.value(0));
                if (s.args.size() != 2 || !ok || !salt || salt->size() != 16 || logN < 1)
                    return fail(error, tr("Şifreli arşivin başlığı bozuk."));
                // Refused before scrypt runs: anything above kMaxWorkFactor would need more than 4
                // GiB.
                if (logN > kMaxWorkFactor)
                    return fail(error, tr("Parolanın iş katsayısı bu makinenin belleği için çok büyük."));
                keys << scrypt(passphrase.toUtf8(), kScryptLabel + *salt, logN);
            } else if (mode == Mode::Identities && s.type == "X25519") {
                const auto share = unb64(s.args.value(0));
                if (s.args.size() != 1 || !share || share->size() != 32)
                    return fail(error, tr("Şifreli arşivin başlığı bozuk."));
                for (const KeyPair& id : identities) {
                    const QByteArray shared = x25519(id.secret, *share);
                    // A low-order share makes x25519 return empty, and that identity is skipped.
                    if (!shared.isEmpty()) keys << hkdf(shared, *share + id.publicKey, kX25519Label);
                }
            }
            for (const QByteArray& k : keys) {
                QByteArray key;
                if (s.body.size() == kFileKeySize + kTagSize &&
                    aead.open(k, kZeroNonce, s.body.constData(), s.body.size(), &key)) {
                    fileKey = key;
                    return true;
                }
            }
        }
        // No stanza yielded the file key; keyRefused() then reports this, which tells a wrong key
        // apart from a damaged file.
        noKey = true;
        return fail(error, mode == Mode::Passphrase
                               ? tr("Parola bu arşivi açmıyor.")
                               : tr("Verilen gizli anahtarların hiçbiri bu arşivi açmıyor."));
    }

    // Opens the first n buffered bytes as one chunk with the next counter; once the final chunk
    // has been opened, anything more is refused.
    bool openChunk(qsizetype n, bool last, QByteArray* out, QString* error) {
        if (sawLast) return fail(error, tr("Şifreli arşivin sonunda fazladan veri var."));
        unsigned char nonce[12];
        streamNonce(counter++, last, nonce);
        if (!aead.open(payloadKey, nonce, buffer.constData(), n, out))
            return fail(error, last ? tr("Şifreli arşiv doğrulanamadı: dosya kesik ya da bozuk.")
                                    : tr("Şifreli arşiv doğrulanamadı: dosya bozuk."));
        buffer.remove(0, n);
        sawLast = last;
        return true;
    }
};

Decryptor::Decryptor() : d(std::make_unique<Private>()) {}
Decryptor::~Decryptor() {
    OPENSSL_cleanse(d->fileKey.data(), size_t(d->fileKey.size()));
    OPENSSL_cleanse(d->payloadKey.data(), size_t(d->payloadKey.size()));
}

// The caller's key is taken as the file key, and readHeader's MAC check is what validates it.
std::unique_ptr<Decryptor> Decryptor::withFileKey(const QByteArray& fileKey) {
    std::unique_ptr<Decryptor> x(new Decryptor);
    x->d->mode = Private::Mode::FileKey;
    x->d->fileKey = fileKey;
    return x;
}

std::unique_ptr<Decryptor> Decryptor::withIdentities(const QList<KeyPair>& identities) {
    std::unique_ptr<Decryptor> x(new Decryptor);
    x->d->mode = Private::Mode::Identities;
    x->d->identities = identities;
    return x;
}

std::unique_ptr<Decryptor> Decryptor::withPassphrase(const QString& passphrase) {
    std::unique_ptr<Decryptor> x(new Decryptor);
    x->d->mode = Private::Mode::Passphrase;
    x->d->passphrase = passphrase;
    return x;
}

QStringList Decryptor::stanzaTypes() const {
    return d->types;
}

bool Decryptor::headerRead() const {
    return d->headerDone;
}

bool Decryptor::keyRefused() const {
    return d->noKey;
}

// Empty until the header has been verified, so a key that failed the MAC is not returned.
QByteArray Decryptor::fileKey() const {
    return d->headerDone ? d->fileKey : QByteArray();
}

// Feeds input and emits only chunks already known not to be the last. Returns true while more
// input may still complete the file, and false once it has failed.
bool Decryptor::update(const char* data, qsizetype size, QByteArray* out, QString* error) {
    if (d->failed) return false;
    d->buffer.append(data, size);
    // While the header is incomplete, readHeader returns true without setting headerDone, and the
    // call ends with success and no output.
    if (!d->headerDone && (!d->readHeader(error) || !d->headerDone)) return !d->failed;
    // A whole chunk is known not to be the last once a byte follows it.
    constexpr qsizetype whole = kChunkSize + kTagSize;
    qsizetype done = 0;
    // Strictly greater: a whole chunk at the end of the buffer is kept for finish to open as the
    // last; e.g. with exactly two whole chunks buffered, one is opened and one stays.
    while (d->buffer.size() - done > whole) {
        unsigned char nonce[12];
        streamNonce(d->counter++, false, nonce);
        // After finish has opened the last chunk, further data is refused here.
        if (d->sawLast || !d->aead.open(d->payloadKey, nonce, d->buffer.constData() + done, whole, out))
            return d->fail(error, tr("Şifreli arşiv doğrulanamadı: dosya bozuk."));
        done += whole;
    }
    // Consumed chunks are removed once after the loop, rather than shifting the buffer for each
    // chunk.
    d->buffer.remove(0, done);
    return true;
}

// Opens what remains as the last chunk. Nothing buffered before the header means an empty file,
// and a partial header means a cut one.
bool Decryptor::finish(QByteArray* out, QString* error) {
    if (d->failed) return false;
    if (!d->headerDone)
        return d->fail(error, d->buffer.isEmpty() ? tr("Şifreli arşiv boş.")
                                                 : tr("Şifreli arşiv kesik: başlığı tamamlanmamış."));
    // The last chunk: empty only when the whole payload is.
    if (d->buffer.size() < kTagSize || (d->buffer.size() == kTagSize && d->counter > 0))
        return d->fail(error, tr("Şifreli arşiv kesik: son parçası eksik."));
    // E.g. a payload of exactly kChunkSize bytes leaves one whole chunk here, which is opened with
    // counter 0 and the last flag.
    return d->openChunk(d->buffer.size(), true, out, error);
}

}  // namespace morvane::age
