/*
 * Speaks the S3 REST protocol through libcurl. Every request funnels into send, which builds a
 * fresh easy handle and lets libcurl sign it with SigV4 while supplying the payload hash itself.
 * It streams a byte range of a QIODevice as the body, gathers the headers and a capped answer, and
 * turns curl or HTTP errors into TransferFailure. sendWithRetries wraps send for every caller.
 * upload chooses one PUT or a multipart upload, then checks size and ETag with a HEAD against
 * locally computed MD5s. Listings, fetch and the version-by-version remove page through GET
 * answers, and a shared cancel flag is checked before each request, while hashing and in the
 * progress callback.
 */
#include "remote/s3client.h"

#include <curl/curl.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/clock.h"
#include "platform/certificates.h"

namespace morvane::remote {

namespace {

// Size of each read in digestsOf; its buffer is never larger than this, so hashing a file of any
// size holds at most one MiB.
constexpr qint64 kChunk = 1 << 20;             // what one read of a file takes at a time
// writeAnswer stops accepting an answer body once the total would pass this, so send reports the
// answer as too large instead of holding an unbounded body in memory.
constexpr qint64 kMaxAnswer = 16 << 20;        // no answer a copy needs is larger (a listing page)
constexpr long kConnectTimeoutSecs = 20;
const QString kCounterpart = QStringLiteral("S3 deposunun");

void initialiseOnce() {
    // libcurl's global set-up must run once before any easy handle; the once_flag keeps concurrent
    // S3Store constructions on different workers to a single call.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray hex(const QByteArray& raw) {
    return raw.toHex();
}

// The text of the first element called `name` in an S3 answer (or its error).
QString xmlValue(const QByteArray& xml, const QString& name) {
    // Matches by local name at any depth and returns the first hit, so an error body's <Code> is
    // found wherever it sits. No match, or XML that cannot be read, gives an empty string, which
    // callers treat as "no such value".
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == name)
            return r.readElementText(QXmlStreamReader::SkipChildElements);
    }
    return {};
}

// The elements `record` holds, each as a map of its children's texts, for
// every <record> in the answer (a listing's <Contents>, <Upload>).
QList<QMap<QString, QString>> xmlRecords(const QByteArray& xml, const QString& record) {
    QList<QMap<QString, QString>> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        // The direct children of each matching record become map entries; a child's own children
        // are skipped so only its text remains, and a repeated child name keeps the last text.
        if (!r.isStartElement() || r.name() != record) continue;
        QMap<QString, QString> fields;
        while (r.readNextStartElement()) fields.insert(r.name().toString(),
                          r.readElementText(QXmlStreamReader::SkipChildElements));
        out << fields;
    }
    return out;
}

QString unquoted(QString etag) {
    // Trims, strips one surrounding pair of quotes and lowercases, so "\"AB12\"" becomes "ab12"
    // and compares equal to the lowercase hex that hex() makes from local MD5s.
    etag = etag.trimmed();
    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')))
        etag = etag.mid(1, etag.size() - 2);
    return etag.toLower();
}

// A query string in the one order and encoding the signature covers: each
// name and value encoded, sorted by name, a name without a value given "=".
QByteArray canonicalQuery(QList<std::pair<QByteArray, QString>> params) {
    // Only values are encoded; names are fixed ASCII literals. Whole "name=value" strings are
    // sorted, and an empty value still yields "name=": {"uploads",""} and {"prefix","a b"} give
    // "prefix=a%20b&uploads=". urlFor appends the result unchanged.
    QList<QByteArray> parts;
    for (const auto& [name, value] : params) parts << name + '=' + s3Encode(value, false);
    std::sort(parts.begin(), parts.end());
    return parts.join('&');
}

struct Digests {
    QByteArray md5;     // raw
    QByteArray sha256;  // raw
};

// One pass over `length` bytes of `device` from `offset`, a chunk at a time.
std::optional<Digests> digestsOf(QIODevice& device, qint64 offset, qint64 length,
                                 const std::atomic_bool* cancel) {
    // Both hashes come from one read of the range: MD5 for Content-MD5 and the expected ETag,
    // SHA-256 for the signed payload hash. A failed seek, a read that ends before `length` bytes,
    // or a set cancel flag all give nullopt, and callers check the flag again to tell a cancel
    // from a read failure.
    QCryptographicHash md5(QCryptographicHash::Md5), sha(QCryptographicHash::Sha256);
    if (!device.seek(offset)) return std::nullopt;
    // The buffer holds at least one byte even for a zero length; such a range skips the loop and
    // yields the digests of empty input.
    QByteArray buffer(int(std::min(kChunk, std::max<qint64>(length, 1))), Qt::Uninitialized);
    qint64 left = length;
    while (left > 0) {
        if (cancel && cancel->load()) return std::nullopt;
        const qint64 got = device.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (got <= 0) return std::nullopt;
        md5.addData(QByteArrayView(buffer.constData(), got));
        sha.addData(QByteArrayView(buffer.constData(), got));
        left -= got;
    }
    return Digests{md5.result(), sha.result()};
}

TransferFailure readFailure(const QString& what) {
    return TransferFailure{QStringLiteral("Yedek klasörünü ve diskini denetleyin"),
                           QStringLiteral("%1 okunamadı").arg(what), false};
}

TransferFailure cancelled() {
    return TransferFailure{QStringLiteral("Kopyayı bir sonraki yedeklemeye bırakın"),
                           QStringLiteral("program kapanırken kopya durduruldu"), false};
}

}  // namespace

// A request's body: a range of a device, read straight into libcurl's buffer.
struct S3Store::Body {
    QIODevice* device = nullptr;
    qint64 offset = 0;
    qint64 length = 0;
    qint64 pos = 0;
    QByteArray sha256Hex;   // the payload hash the signature covers
    QByteArray md5Base64;   // empty: no Content-MD5
    // Progress of this body, added to what went before it.
    const Progress* progress = nullptr;
    // progressBase is where this body starts within the whole file, so a multipart part reports
    // bytes of the whole file against progressTotal rather than bytes of the part.
    qint64 progressBase = 0;
    qint64 progressTotal = 0;
};

namespace {

// Lives on send's stack for one request and is the user pointer of every libcurl callback; the
// flags it collects tell send afterwards why curl_easy_perform failed.
struct CallState {
    S3Store::Body* body = nullptr;
    S3Store::Response* response = nullptr;
    const std::atomic_bool* cancel = nullptr;
    bool tooLarge = false;
    bool readFailed = false;
    // When a byte last moved either way; a transfer still for `stallSecs`
    // is given up. libcurl's own low-speed limit averages over seconds, so
    // a burst into the socket's buffers would hide a store that stopped.
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    long stallSecs = 60;
    bool stalled = false;
};

size_t readBody(char* buffer, size_t size, size_t count, void* p) {
    auto* state = static_cast<CallState*>(p);
    S3Store::Body* b = state->body;
    // Clipping to what is left of the range keeps libcurl from reading past `length` even when the
    // device holds more bytes; returning 0 marks the end of the body.
    const qint64 want = std::min<qint64>(qint64(size * count), b->length - b->pos);
    if (want <= 0) return 0;
    const qint64 got = b->device->read(buffer, want);
    // A device that runs dry before the range ends aborts the transfer; send checks readFailed
    // before curl's code, so this is reported as a local read failure.
    if (got <= 0) {
        state->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    b->pos += got;
    return size_t(got);
}

// libcurl may ask to rewind a body it has started sending. Only absolute positions inside the
// range are accepted, and the range's offset is added for the device: with offset 8 MiB, a request
// for 0 seeks the device to 8 MiB and sets pos to 0.
int seekBody(void* p, curl_off_t offset, int origin) {
    auto* state = static_cast<CallState*>(p);
    S3Store::Body* b = state->body;
    if (origin != SEEK_SET || offset < 0 || offset > b->length) return CURL_SEEKFUNC_CANTSEEK;
    if (!b->device->seek(b->offset + offset)) return CURL_SEEKFUNC_FAIL;
    b->pos = offset;
    return CURL_SEEKFUNC_OK;
}

size_t writeAnswer(char* data, size_t size, size_t count, void* p) {
    auto* state = static_cast<CallState*>(p);
    const qsizetype n = qsizetype(size * count);
    // Returning fewer bytes than given makes libcurl end the transfer with an error; tooLarge lets
    // send report that instead of the raw curl code.
    if (state->response->body.size() + n > kMaxAnswer) {
        state->tooLarge = true;
        return 0;
    }
    state->response->body.append(data, n);
    return size * count;
}

size_t writeHeader(char* data, size_t size, size_t count, void* p) {
    auto* state = static_cast<CallState*>(p);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // The status line of each answer clears what came before, so the headers of an interim 100
    // Continue do not mix with the final answer's. Names are stored lowercased, as callers look up
    // "etag" or "content-length".
    if (line.startsWith("HTTP/")) state->response->headers.clear();  // a 100 Continue, then the answer
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        state->response->headers.insert(line.left(colon).trimmed().toLower(),
                                        line.mid(colon + 1).trimmed());
    return size * count;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which curlFailure maps to
// cancelled(). When stalled is set, send reports a retryable time-out instead.
int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* state = static_cast<CallState*>(p);
    if (state->cancel && state->cancel->load()) return 1;
    const auto now = std::chrono::steady_clock::now();
    // Any change in the bytes moved restarts the stall clock: with stallSecs 60, a count that
    // stays the same is given up on the first call more than 60 seconds after its last change.
    if (dlnow + ulnow != state->moved) {
        state->moved = dlnow + ulnow;
        state->lastMoved = now;
    } else if (now - state->lastMoved > std::chrono::seconds(state->stallSecs)) {
        state->stalled = true;
        return 1;
    }
    // Upload progress is capped at the body's length and offset by progressBase: a part starting
    // at 16 MiB with 3 MiB sent reports 19 MiB of progressTotal.
    if (state->body && state->body->progress && *state->body->progress)
        (*state->body->progress)(state->body->progressBase + std::min<qint64>(ulnow, state->body->length),
                                 state->body->progressTotal);
    return 0;
}

TransferFailure curlFailure(CURLcode code, const char* detail) {
    // `detail` is the handle's error buffer; when libcurl wrote nothing there, its generic text
    // for the code is used, and every failure's `what` ends with that text in parentheses.
    const QString own = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
    auto failure = [&](const QString& advice, const QString& what, bool retry) {
        return TransferFailure{advice, QStringLiteral("%1 (%2)").arg(what, own), retry};
    };
    const QString check = QStringLiteral("S3 Sunucusu ayarını, ağ bağlantısını ve deponun "
                                         "çalıştığını denetleyin");
    // Failures of name lookup, connection, time-out or a broken transfer (the TLS handshake error
    // among them) are marked retryable; certificate, address and all other codes are not.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return failure(check, QStringLiteral("sunucunun adı çözülemedi"), true);
        case CURLE_COULDNT_CONNECT:
            return failure(check, QStringLiteral("sunucuya bağlanılamadı"), true);
        case CURLE_OPERATION_TIMEDOUT:
            return failure(check, QStringLiteral("sunucu zamanında yanıt vermedi"), true);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
            return failure(check, QStringLiteral("bağlantı yarıda kesildi"), true);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            return failure(QStringLiteral("S3 Sunucusu adresini ya da S3 Sertifika Dosyasi "
                                          "ayarını denetleyin"),
                           QStringLiteral("sunucunun sertifikası doğrulanamadı"), false);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return failure(QStringLiteral("S3 Sunucusu adresini düzeltin"),
                           QStringLiteral("adres kullanılamıyor"), false);
        case CURLE_ABORTED_BY_CALLBACK:
            return cancelled();
        default:
            return failure(check, QStringLiteral("istek gönderilemedi"), false);
    }
}

// What an error answer means for the user, and whether it may pass.
TransferFailure httpFailure(long status, const QByteArray& body) {
    // The S3 <Code> from the error body, when present, goes into the message beside the status.
    const QString code = xmlValue(body, QStringLiteral("Code"));
    const QString what = code.isEmpty()
                             ? QStringLiteral("depo isteği reddetti (HTTP %1)").arg(status)
                             : QStringLiteral("depo isteği reddetti (HTTP %1, %2)").arg(status).arg(code);
    auto failure = [&](const QString& advice, bool retry) {
        return TransferFailure{advice, what, retry};
    };
    // Codes that name a wrong setting are never retried. Because send does not follow redirects, a
    // 301 or 307 arrives here and is read as a bucket in another region; a 403 without one of
    // these codes is taken as a missing write permission.
    if (code == QLatin1String("InvalidAccessKeyId"))
        return failure(QStringLiteral("S3 Erisim Anahtari ayarını denetleyin"), false);
    if (code == QLatin1String("SignatureDoesNotMatch"))
        return failure(QStringLiteral("Kayıtlı s3 gizli anahtarını (ya da AWS_SECRET_ACCESS_KEY) "
                                      "denetleyin"),
                       false);
    if (code == QLatin1String("RequestTimeTooSkewed"))
        return failure(QStringLiteral("Bilgisayarın saatini düzeltin"), false);
    if (code == QLatin1String("NoSuchBucket"))
        return failure(QStringLiteral("Uzak Kopya ayarındaki kova adını denetleyin"), false);
    if (code == QLatin1String("AuthorizationHeaderMalformed") || status == 301 || status == 307)
        return failure(QStringLiteral("S3 Bolgesi ayarını kovanın bölgesine göre düzeltin"), false);
    if (status == 403)
        return failure(QStringLiteral("Anahtarın bu kovaya yazma iznini denetleyin"), false);
    // A body damaged on its way, a request the store gave up waiting for:
    // sent again, it may pass.
    const bool passing = status >= 500 || status == 408 || status == 429 ||
                         code == QLatin1String("RequestTimeout") ||
                         code == QLatin1String("BadDigest") ||
                         code == QLatin1String("XAmzContentSHA256Mismatch") ||
                         code == QLatin1String("IncompleteBody");
    // Any other error is retryable only for 5xx, 408, 429 or one of the listed codes; otherwise
    // the advice points at the settings.
    return failure(passing ? QStringLiteral("S3 deposunun çalıştığını denetleyin")
                           : QStringLiteral("S3 deposunun yanıtına göre ayarları düzeltin"),
                   passing);
}

}  // namespace

QByteArray s3Encode(const QString& text, bool keepSlash) {
    // Works on UTF-8 bytes, keeping only letters, digits and -_.~ (and "/" when keepSlash) and
    // writing every other byte as %XX: "a b/ı" becomes "a%20b/%C4%B1" with keepSlash and
    // "a%20b%2F%C4%B1" without.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto u = quint8(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '_' || u == '.' || u == '~' || (keepSlash && u == '/'))
            out += c;
        else
            out += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

qint64 partSizeFor(qint64 size, qint64 minPartSize) {
    // ceil(size / 10000) keeps a file within 10000 parts, and the configured minimum wins for
    // smaller files: with an 8 MiB minimum, 200,000,000,000 bytes give 20,000,000-byte parts,
    // while a 1 GiB file gets 8 MiB parts.
    return std::max(minPartSize, (size + 9999) / 10000);
}

void applyEnvironment(S3Config* config) {
    auto env = [](const char* name) { return qEnvironmentVariable(name).trimmed(); };
    // A variable overrides the stored value only when set and non-empty; the secret key is taken
    // untrimmed, the others trimmed.
    if (!env("AWS_ACCESS_KEY_ID").isEmpty()) config->accessKey = env("AWS_ACCESS_KEY_ID");
    if (!qEnvironmentVariable("AWS_SECRET_ACCESS_KEY").isEmpty())
        config->secretKey = qEnvironmentVariable("AWS_SECRET_ACCESS_KEY");
    if (!env("AWS_REGION").isEmpty()) config->region = env("AWS_REGION");
    if (!env("AWS_ENDPOINT_URL").isEmpty()) config->endpoint = env("AWS_ENDPOINT_URL");
}

// Runs libcurl's global set-up, then strips slashes from both ends of the prefix and from the end
// of the endpoint, so keyOf and urlFor join with exactly one "/".
S3Store::S3Store(S3Config config, const std::atomic_bool* cancel)
    : config_(std::move(config)), cancel_(cancel) {
    initialiseOnce();
    while (config_.prefix.startsWith(QLatin1Char('/'))) config_.prefix.remove(0, 1);
    while (config_.prefix.endsWith(QLatin1Char('/'))) config_.prefix.chop(1);
    while (config_.endpoint.endsWith(QLatin1Char('/'))) config_.endpoint.chop(1);
    // An empty region falls back to us-east-1, which then appears both in the AWS host name and in
    // the signature scope.
    if (config_.region.trimmed().isEmpty()) config_.region = QStringLiteral("us-east-1");
}

QString S3Store::keyOf(const QString& folder, const QString& name) const {
    // Prefix, folder and name are joined with single slashes: "p", "f", "n" give "p/f/n". An empty
    // name gives the folder's listing prefix "p/f/", and without a prefix the key starts at the
    // folder.
    QString key = config_.prefix.isEmpty() ? QString() : config_.prefix + QLatin1Char('/');
    return key + folder + QLatin1Char('/') + name;
}

QString S3Store::describe(const QString& folder, const QString& name) const {
    return QStringLiteral("s3://%1/%2").arg(config_.bucket, keyOf(folder, name));
}

QByteArray S3Store::urlFor(const QString& key, const QByteArray& query) const {
    QByteArray url;
    if (!config_.endpoint.isEmpty())
        url = config_.endpoint.toUtf8() + '/' + s3Encode(config_.bucket, false) + '/' +
              s3Encode(key, true);
    else
        url = "https://" + s3Encode(config_.bucket, false) + ".s3." +
              s3Encode(config_.region, false) + ".amazonaws.com/" + s3Encode(key, true);
    if (!query.isEmpty()) url += '?' + query;
    return url;
}

std::optional<TransferFailure> S3Store::send(const QByteArray& method, const QString& key,
                                             const QByteArray& query, Body* body,
                                             const QList<QByteArray>& extraHeaders,
                                             Response* out, const QString& what) {
    // A set cancel flag stops before any handle is made; resetting `out` keeps a retry from seeing
    // the previous attempt's status, headers or body.
    if (cancel_ && cancel_->load()) return cancelled();
    *out = Response{};
    CURL* curl = curl_easy_init();
    if (!curl)
        return TransferFailure{QStringLiteral("Programı yeniden başlatın"),
                               QStringLiteral("bağlantı hazırlanamadı"), true};
    ++requests_;
    char error[CURL_ERROR_SIZE] = {};
    CallState state;
    state.body = body;
    state.response = out;
    state.cancel = cancel_;
    state.stallSecs = std::max(1L, config_.stallSecs);

    const QByteArray url = urlFor(key, query);
    // libcurl's SigV4 parameter is the provider, then the region and the service, so the region
    // must be the bucket's or the store rejects the signature.
    const QByteArray sigv4 = "aws:amz:" + config_.region.toUtf8() + ":s3";
    const QByteArray user = config_.accessKey.toUtf8();
    // A mutable copy, so it can be overwritten with zeros once the request has finished.
    QByteArray secret = config_.secretKey.toUtf8();
    QByteArray ca;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Redirects are not followed, so a region redirect comes back as a 301 or 307 answer that
    // httpFailure explains.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    // A configured CA file is passed even when it does not exist, so libcurl fails with a
    // certificate error. The platform's bundle is passed only when its file is there; otherwise
    // libcurl keeps its own default.
    const QString authorities =
        config_.caFile.isEmpty() ? platform::certificateAuthorities() : config_.caFile;
    if (!authorities.isEmpty() && (!config_.caFile.isEmpty() || QFileInfo::exists(authorities))) {
        ca = QFile::encodeName(authorities);
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    }

    // libcurl signs the request but leaves the payload's hash to the caller.
    static const QByteArray kEmptySha =
        QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex();
    // Requests without a body sign the SHA-256 of empty input; Content-MD5 is added only when the
    // body carries one.
    QList<QByteArray> headers = extraHeaders;
    headers << "x-amz-content-sha256: " + (body ? body->sha256Hex : kEmptySha);
    if (body && !body->md5Base64.isEmpty()) headers << "Content-MD5: " + body->md5Base64;
    if (body) {
        // Each attempt rewinds the device to the range start and resets pos, so a retry of the
        // same Body resends it from its first byte; a failed seek ends the call as a read failure
        // before anything is sent.
        if (!body->device->seek(body->offset)) {
            curl_easy_cleanup(curl);
            return readFailure(what);
        }
        body->pos = 0;
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &state);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &state);
    }
    if (method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body ? body->length : 0));
        headers << "Content-Type: application/octet-stream";
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // A bodiless POST, such as the multipart initiation, is given an empty body explicitly.
        if (!body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->length : 0));
        headers << "Content-Type: application/xml";
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    curl_slist* list = nullptr;
    for (const QByteArray& h : headers) list = curl_slist_append(list, h.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    const CURLcode code = curl_easy_perform(curl);
    // The status is read before the handle is freed and stays 0 when no answer arrived; the header
    // list is freed only after the handle, which uses it until cleanup.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out->status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
    secret.fill('\0');

    // A local read failure and an oversized answer both also surface as curl errors, so their
    // flags are checked before the curl code is mapped.
    if (state.readFailed) return readFailure(what);
    if (code != CURLE_OK) {
        if (state.tooLarge)
            return TransferFailure{QStringLiteral("S3 Sunucusu ayarını denetleyin"),
                                   QStringLiteral("deponun yanıtı beklenenden büyük"), false};
        TransferFailure f =
            curlFailure(state.stalled ? CURLE_OPERATION_TIMEDOUT : code,
                        state.stalled ? "no data moved" : error);
        f.what = QStringLiteral("%1: %2").arg(what, f.what);
        return f;
    }
    // Any status of 300 or more is a failure, 404 included; `out` still holds status, headers and
    // body, which head, fetch, abortUpload and remove read to treat some 404s as "not there".
    if (out->status >= 300) {
        TransferFailure f = httpFailure(out->status, out->body);
        f.what = QStringLiteral("%1: %2").arg(what, f.what);
        return f;
    }
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::sendWithRetries(const QByteArray& method,
                                                        const QString& key,
                                                        const QByteArray& query, Body* body,
                                                        const QList<QByteArray>& extraHeaders,
                                                        Response* out, const QString& what) {
    // Each attempt calls send with the same arguments, and send rewinds the body and resets `out`,
    // so `out` ends with the last attempt's answer. The retry policy and cancel flag go to
    // notify::withRetries.
    return notify::withRetries(config_.retry, cancel_, [&] {
        return send(method, key, query, body, extraHeaders, out, what);
    });
}

std::optional<TransferFailure> S3Store::listKeys(const QString& keyPrefix,
                                                 QList<RemoteObject>* out) {
    // ListObjectsV2, one page per request, following NextContinuationToken until an answer is not
    // truncated or gives no token; a size that does not parse becomes 0.
    out->clear();
    QString token;
    for (;;) {
        QList<std::pair<QByteArray, QString>> params{{"list-type", QStringLiteral("2")},
                                                     {"prefix", keyPrefix}};
        if (!token.isEmpty()) params.append({"continuation-token", token});
        Response r;
        if (auto f = sendWithRetries("GET", QString(), canonicalQuery(params), nullptr, {}, &r,
                                     describe(QString(), QString()).chopped(2)))
            return f;
        for (const auto& c : xmlRecords(r.body, QStringLiteral("Contents")))
            out->append(RemoteObject{c.value(QStringLiteral("Key")),
                                     c.value(QStringLiteral("Size")).toLongLong(),
                                     unquoted(c.value(QStringLiteral("ETag")))});
        if (xmlValue(r.body, QStringLiteral("IsTruncated")) != QLatin1String("true")) break;
        token = xmlValue(r.body, QStringLiteral("NextContinuationToken"));
        if (token.isEmpty()) break;
    }
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::list(const QString& folder, QList<RemoteObject>* out) {
    // Lists by the folder's key prefix, then keeps only names directly inside it: with base
    // "p/f/", "p/f/a.z" becomes "a.z", while "p/f/x/y" and the bare "p/f/" are dropped. A listing
    // failure leaves `out` untouched.
    const QString base = keyOf(folder, QString());
    QList<RemoteObject> all;
    if (auto f = listKeys(base, &all)) return f;
    out->clear();
    for (RemoteObject o : all) {
        o.name = o.name.mid(base.size());
        if (!o.name.isEmpty() && !o.name.contains(QLatin1Char('/'))) out->append(o);
    }
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::pendingUploads(const QString& keyPrefix,
                                                       QList<PendingUpload>* out) {
    // ListMultipartUploads, paged by key and upload-id markers until an answer is not truncated or
    // has no next key marker.
    out->clear();
    QString keyMarker, idMarker;
    for (;;) {
        QList<std::pair<QByteArray, QString>> params{{"uploads", QString()},
                                                     {"prefix", keyPrefix}};
        if (!keyMarker.isEmpty()) params.append({"key-marker", keyMarker});
        if (!idMarker.isEmpty()) params.append({"upload-id-marker", idMarker});
        Response r;
        if (auto f = sendWithRetries("GET", QString(), canonicalQuery(params), nullptr, {}, &r,
                                     describe(QString(), QString()).chopped(2)))
            return f;
        for (const auto& u : xmlRecords(r.body, QStringLiteral("Upload")))
            out->append(PendingUpload{u.value(QStringLiteral("Key")),
                                      u.value(QStringLiteral("UploadId"))});
        if (xmlValue(r.body, QStringLiteral("IsTruncated")) != QLatin1String("true")) break;
        keyMarker = xmlValue(r.body, QStringLiteral("NextKeyMarker"));
        idMarker = xmlValue(r.body, QStringLiteral("NextUploadIdMarker"));
        if (keyMarker.isEmpty()) break;
    }
    return std::nullopt;
}

// An upload the store no longer knows (404) counts as aborted, so prepare and abandon do not fail
// over one already gone.
std::optional<TransferFailure> S3Store::abortUpload(const PendingUpload& upload) {
    Response r;
    auto f = sendWithRetries("DELETE", upload.key,
                             canonicalQuery({{"uploadId", upload.uploadId}}), nullptr, {}, &r,
                             QStringLiteral("s3://%1/%2").arg(config_.bucket, upload.key));
    // One that is gone already is what an abort is for.
    if (f && r.status == 404) return std::nullopt;
    return f;
}

std::optional<TransferFailure> S3Store::prepare(const QString& folder) {
    // Every unfinished multipart upload under the folder is aborted; the first failure ends the
    // pass and is returned, leaving the rest for a later prepare.
    QList<PendingUpload> pending;
    if (auto f = pendingUploads(keyOf(folder, QString()), &pending)) return f;
    for (const PendingUpload& u : pending)
        if (auto f = abortUpload(u)) return f;
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::head(const QString& key, RemoteObject* out, bool* found) {
    Response r;
    auto f = sendWithRetries("HEAD", key, QByteArray(), nullptr, {}, &r,
                             QStringLiteral("s3://%1/%2").arg(config_.bucket, key));
    *found = false;
    // *found is false on every failure path. A 404 that arrived with headers means the key is
    // absent and is no failure; any other failure is returned.
    if (f && r.status == 404 && !r.headers.isEmpty()) {
        // A HEAD answer has no body to tell a missing key from a missing
        // bucket; the listing that follows a copy tells the latter.
        return std::nullopt;
    }
    if (f) return f;
    *found = true;
    out->name = key;
    // A missing Content-Length gives -1, which never matches a real size, so upload reports a size
    // mismatch.
    out->size = r.headers.value("content-length", "-1").toLongLong();
    out->checksum = unquoted(QString::fromUtf8(r.headers.value("etag")));
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::putSingle(QIODevice& source, qint64 size,
                                                  const QString& key, const Progress& progress,
                                                  QByteArray* md5) {
    const QString what = QStringLiteral("s3://%1/%2").arg(config_.bucket, key);
    // The range is hashed before sending, so the PUT carries Content-MD5 and a signed payload
    // hash; the raw MD5 goes back for upload to compare with the stored ETag. The file is read
    // twice, here and by libcurl.
    const auto digests = digestsOf(source, 0, size, cancel_);
    if (!digests) return cancel_ && cancel_->load() ? cancelled() : readFailure(what);
    *md5 = digests->md5;
    Body body;
    body.device = &source;
    body.length = size;
    body.sha256Hex = hex(digests->sha256);
    body.md5Base64 = digests->md5.toBase64();
    body.progress = &progress;
    body.progressTotal = size;
    Response r;
    return sendWithRetries("PUT", key, QByteArray(), &body, lockHeaders(), &r, what);
}

std::optional<TransferFailure> S3Store::putMultipart(QIODevice& source, qint64 size,
                                                     const QString& key,
                                                     const Progress& progress, QString* etag) {
    // Initiate, send each part with its own digests, check each part's ETag, then complete with
    // the part numbers and ETags. Lock headers go only on the initiation, and any failure after it
    // aborts the upload through abandon.
    const QString what = QStringLiteral("s3://%1/%2").arg(config_.bucket, key);
    Response r;
    // A request with lock headers carries its body's digest, even an empty one.
    QList<QByteArray> initiate = lockHeaders();
    if (!initiate.isEmpty())
        initiate << "Content-MD5: " +
                        QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5).toBase64();
    if (auto f = sendWithRetries("POST", key, canonicalQuery({{"uploads", QString()}}), nullptr,
                                 initiate, &r, what))
        return f;
    const PendingUpload upload{key, xmlValue(r.body, QStringLiteral("UploadId"))};
    if (upload.uploadId.isEmpty())
        return TransferFailure{QStringLiteral("S3 Sunucusu ayarını denetleyin"),
                               QStringLiteral("%1: depo yükleme kimliği vermedi").arg(what), true};

    // From here on, a failure takes the upload back: no parts are left
    // behind for the store to keep (and bill).
    auto abandon = [&](TransferFailure f) {
        abortUpload(upload);
        return f;
    };
    const qint64 partSize = partSizeFor(size, config_.minPartSize);
    // Parts are partSize bytes and the last takes the remainder: 25 MiB in 8 MiB parts gives 4
    // parts, the last of 1 MiB. Part numbers in the query start at 1.
    const qint64 parts = std::max<qint64>(1, (size + partSize - 1) / partSize);
    QByteArray xml = "<CompleteMultipartUpload>";
    QCryptographicHash ofParts(QCryptographicHash::Md5);
    for (qint64 i = 0; i < parts; ++i) {
        const qint64 offset = i * partSize;
        const qint64 length = std::min(partSize, size - offset);
        const auto digests = digestsOf(source, offset, length, cancel_);
        if (!digests) return abandon(cancel_ && cancel_->load() ? cancelled() : readFailure(what));
        Body body;
        body.device = &source;
        body.offset = offset;
        body.length = length;
        body.sha256Hex = hex(digests->sha256);
        body.md5Base64 = digests->md5.toBase64();
        body.progress = &progress;
        body.progressBase = offset;
        body.progressTotal = size;
        const QByteArray number = QByteArray::number(i + 1);
        Response part;
        if (auto f = sendWithRetries(
                "PUT", key,
                canonicalQuery({{"partNumber", QString::fromLatin1(number)},
                                {"uploadId", upload.uploadId}}),
                &body, {}, &part, QStringLiteral("%1 (%2. parça)").arg(what).arg(i + 1)))
            return abandon(*f);
        // The store's ETag for a part must equal the hex MD5 computed locally; a mismatch abandons
        // the upload as a retryable failure.
        const QString partTag = unquoted(QString::fromUtf8(part.headers.value("etag")));
        if (partTag != QString::fromLatin1(hex(digests->md5)))
            return abandon(TransferFailure{
                QStringLiteral("S3 deposunun çalıştığını denetleyin"),
                QStringLiteral("%1: %2. parçanın özeti tutmuyor").arg(what).arg(i + 1), true});
        // The raw part MD5s, in order, are hashed together, and with "-N" appended this is the
        // form S3 uses for a multipart object's ETag: 4 parts end in "-4".
        ofParts.addData(digests->md5);
        xml += "<Part><PartNumber>" + number + "</PartNumber><ETag>\"" + partTag.toUtf8() +
               "\"</ETag></Part>";
    }
    xml += "</CompleteMultipartUpload>";

    QBuffer completion(&xml);
    completion.open(QIODevice::ReadOnly);
    Body body;
    body.device = &completion;
    body.length = xml.size();
    body.sha256Hex = hex(QCryptographicHash::hash(xml, QCryptographicHash::Sha256));
    body.md5Base64 = QCryptographicHash::hash(xml, QCryptographicHash::Md5).toBase64();
    if (auto f = sendWithRetries("POST", key, canonicalQuery({{"uploadId", upload.uploadId}}),
                                 &body, {}, &r, what))
        return abandon(*f);
    // The store may answer 200 and still have failed: the error is in the body.
    if (!xmlValue(r.body, QStringLiteral("Code")).isEmpty()) {
        // Status 500 makes this count as a server error, retryable unless its Code is one
        // httpFailure reads as a setting problem.
        TransferFailure f = httpFailure(500, r.body);
        f.what = QStringLiteral("%1: %2").arg(what, f.what);
        return abandon(f);
    }
    *etag = QString::fromLatin1(hex(ofParts.result())) + QStringLiteral("-%1").arg(parts);
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::upload(QIODevice& source, qint64 size,
                                               const QString& folder, const QString& name,
                                               const Progress& progress,
                                               RemoteObject* confirmed) {
    const QString key = keyOf(folder, name);
    // An unusable lock setting refuses the upload before any request, so no file is sent without
    // the lock the settings ask for.
    if (const QString problem = s3LockProblem(config_.lockDays, config_.lockMode);
        !problem.isEmpty())
        return TransferFailure{problem,
                               QStringLiteral("%1: kilit ayarı kullanılamıyor, hiçbir şey "
                                              "gönderilmedi")
                                   .arg(describe(folder, name)),
                               false};
    QString expectedTag;
    // Files above multipartThreshold go multipart, others (the threshold size included) as one
    // PUT; either way expectedTag is the ETag the store should report.
    if (size > config_.multipartThreshold) {
        if (auto f = putMultipart(source, size, key, progress, &expectedTag)) return f;
    } else {
        QByteArray md5;
        if (auto f = putSingle(source, size, key, progress, &md5)) return f;
        expectedTag = QString::fromLatin1(hex(md5));
    }
    RemoteObject there;
    bool found = false;
    // A HEAD confirms the object: absent, of another size, or with a different ETag is a retryable
    // failure, and `confirmed` is filled only when size and ETag both match.
    if (auto f = head(key, &there, &found)) return f;
    const QString what = describe(folder, name);
    if (!found || there.size != size)
        return TransferFailure{
            QStringLiteral("S3 deposunun çalıştığını denetleyin"),
            QStringLiteral("%1: depodaki dosyanın boyutu tutmuyor (%2 yerine %3 bayt)")
                .arg(what)
                .arg(size)
                .arg(there.size),
            true};
    if (there.checksum != expectedTag)
        return TransferFailure{QStringLiteral("S3 deposunun çalıştığını denetleyin"),
                               QStringLiteral("%1: depodaki dosyanın özeti tutmuyor").arg(what),
                               true};
    *confirmed = RemoteObject{name, there.size, there.checksum};
    if (progress) progress(size, size);
    return std::nullopt;
}

QString s3LockProblem(int days, const QString& mode) {
    // Days 0 means no lock whatever the mode. Otherwise days must lie in 1..36500 and the mode
    // must be exactly GOVERNANCE or COMPLIANCE. An empty result means the lock is usable.
    if (days == 0) return {};
    if (days < 0 || days > 36500)
        return QStringLiteral("S3 Kilit Gunu ayarını 0 (kilit yok) ile 36500 arasında bir gün "
                              "sayısı yapın");
    if (mode != QLatin1String("GOVERNANCE") && mode != QLatin1String("COMPLIANCE"))
        return QStringLiteral("S3 Kilit Turu ayarını GOVERNANCE ya da COMPLIANCE yapın (\"%1\" "
                              "bir kilit türü değil)")
            .arg(mode);
    return {};
}

QList<QByteArray> S3Store::lockHeaders() const {
    // No lock headers when lockDays is 0 or less; the retain-until time is now in UTC plus
    // lockDays, written to whole seconds with a Z suffix.
    if (config_.lockDays <= 0) return {};
    // Whole seconds in UTC, as the store writes the date back.
    const QDateTime until = morvane::now().toUTC().addDays(config_.lockDays);
    return {"x-amz-object-lock-mode: " + config_.lockMode.toLatin1(),
            "x-amz-object-lock-retain-until-date: " +
                until.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1()};
}

std::optional<TransferFailure> S3Store::listFolders(QStringList* out) {
    // A "/" delimiter makes the listing return one CommonPrefixes entry per folder directly under
    // the target: with base "p/", "p/f/" becomes "f". Objects lying directly under the base are
    // not returned.
    out->clear();
    const QString base = config_.prefix.isEmpty() ? QString() : config_.prefix + QLatin1Char('/');
    QString token;
    for (;;) {
        QList<std::pair<QByteArray, QString>> params{{"list-type", QStringLiteral("2")},
                                                     {"prefix", base},
                                                     {"delimiter", QStringLiteral("/")}};
        if (!token.isEmpty()) params.append({"continuation-token", token});
        Response r;
        if (auto f = sendWithRetries("GET", QString(), canonicalQuery(params), nullptr, {}, &r,
                                     describe(QString(), QString()).chopped(2)))
            return f;
        for (const auto& c : xmlRecords(r.body, QStringLiteral("CommonPrefixes"))) {
            QString name = c.value(QStringLiteral("Prefix")).mid(base.size());
            if (name.endsWith(QLatin1Char('/'))) name.chop(1);
            if (!name.isEmpty()) out->append(name);
        }
        if (xmlValue(r.body, QStringLiteral("IsTruncated")) != QLatin1String("true")) break;
        token = xmlValue(r.body, QStringLiteral("NextContinuationToken"));
        if (token.isEmpty()) break;
    }
    return std::nullopt;
}

std::optional<TransferFailure> S3Store::fetch(const QString& folder, const QString& name,
                                              qint64 cap, QByteArray* out, bool* found) {
    // `out` and `found` are reset first, so every failure leaves them empty and false. Only a 404
    // whose Code is NoSuchKey means "no such file"; a missing bucket stays a failure.
    out->clear();
    *found = false;
    Response r;
    const QString key = keyOf(folder, name);
    auto f = sendWithRetries("GET", key, QByteArray(), nullptr, {}, &r, describe(folder, name));
    if (f && r.status == 404 && xmlValue(r.body, QStringLiteral("Code")) == QLatin1String("NoSuchKey"))
        return std::nullopt;
    if (f) return f;
    // `cap` is checked after the whole answer has arrived, which writeAnswer has already limited
    // to kMaxAnswer.
    if (r.body.size() > cap)
        return TransferFailure{QStringLiteral("Uzak klasördeki dosyayı denetleyin"),
                               QStringLiteral("%1 beklenenden büyük").arg(describe(folder, name)),
                               false};
    *out = r.body;
    *found = true;
    return std::nullopt;
}

// Lists every version of the key, then deletes each by its version id. The first failure stops the
// pass and is returned, and versions deleted before it stay deleted.
std::optional<TransferFailure> S3Store::remove(const QString& folder, const QString& name,
                                               bool* locked) {
    *locked = false;
    const QString key = keyOf(folder, name);
    const QString what = describe(folder, name);
    // Every version of the key, delete markers included; a bucket without
    // versioning lists its one object as the version "null".
    QStringList versions;
    QString keyMarker, idMarker;
    for (;;) {
        QList<std::pair<QByteArray, QString>> params{{"versions", QString()}, {"prefix", key}};
        if (!keyMarker.isEmpty()) params.append({"key-marker", keyMarker});
        if (!idMarker.isEmpty()) params.append({"version-id-marker", idMarker});
        Response r;
        if (auto f = sendWithRetries("GET", QString(), canonicalQuery(params), nullptr, {}, &r,
                                     what))
            return f;
        // The listing matches by prefix, so records of longer keys such as "n.z.1" under "n.z" are
        // dropped by the exact Key comparison.
        for (const QString& record : {QStringLiteral("Version"), QStringLiteral("DeleteMarker")})
            for (const auto& v : xmlRecords(r.body, record))
                if (v.value(QStringLiteral("Key")) == key)
                    versions << v.value(QStringLiteral("VersionId"));
        if (xmlValue(r.body, QStringLiteral("IsTruncated")) != QLatin1String("true")) break;
        keyMarker = xmlValue(r.body, QStringLiteral("NextKeyMarker"));
        idMarker = xmlValue(r.body, QStringLiteral("NextVersionIdMarker"));
        if (keyMarker.isEmpty()) break;
    }
    // An empty list, for a key that never existed or is already gone, ends in success; a 404 on
    // one version means it went meanwhile and is skipped.
    for (const QString& id : versions) {
        Response r;
        const QByteArray query = canonicalQuery({{"versionId", id}});
        auto f = sendWithRetries("DELETE", key, query, nullptr, {}, &r, what);
        if (!f) continue;
        if (r.status == 404) continue;  // gone meanwhile
        if (r.status == 403 && xmlValue(r.body, QStringLiteral("Code")) == QLatin1String("AccessDenied")) {
            // The store says no alike to a version under its lock and to a
            // key without the right to delete: the version's own headers
            // tell which.
            Response h;
            // A 403 AccessDenied is checked with a HEAD of that version. An Object Lock mode or a
            // legal hold ON marks it locked, and the remaining versions are still tried. If the
            // HEAD fails or shows no lock, the failure is returned with advice about the delete
            // permission.
            if (!sendWithRetries("HEAD", key, query, nullptr, {}, &h, what) &&
                (!h.headers.value("x-amz-object-lock-mode").isEmpty() ||
                 h.headers.value("x-amz-object-lock-legal-hold").toUpper() == "ON")) {
                *locked = true;
                continue;
            }
            f->advice = QStringLiteral("Anahtarın bu kovada silme iznini (s3:DeleteObjectVersion) "
                                       "denetleyin");
        }
        return f;
    }
    return std::nullopt;
}

}  // namespace morvane::remote
