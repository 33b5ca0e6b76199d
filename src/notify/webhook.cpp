/*
 * Posts one JSON notice to a web hook through libcurl and gives a form of the hook's address that
 * logs may show. postWebHookOnce checks the address, sets a CurlTransfer up for a POST, and leaves
 * success, failure and cancel handling to CurlTransfer::perform. Retries are left to the caller,
 * for example through withRetries.
 */
#include "notify/webhook.h"

#include <curl/curl.h>

#include <QUrl>

namespace morvane::notify {

namespace {

constexpr long kHookTimeoutSecs = 30;

// The reply body is dropped. Returning the full byte count tells libcurl the write succeeded;
// without a write function, libcurl would print the body to stdout.
size_t ignoreAnswer(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

// User name, password, path, query and fragment are removed; scheme, host and port remain.
QString hookForLog(const QString& url) {
    const QUrl u(url.trimmed());
    return u.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                             QUrl::RemoveFragment);
}

std::optional<TransferFailure> postWebHookOnce(const QString& url, const QByteArray& json,
                                               const QString& caFile,
                                               const std::atomic_bool* cancel) {
    const QString counterpart = QStringLiteral("Web kancasının");
    const QUrl u(url.trimmed());
    const QString scheme = u.scheme().toLower();
    // An unusable address fails before any connection and is not retried.
    if (!u.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        return TransferFailure{QStringLiteral("Web Kancasi ayarını http:// ya da https:// ile "
                                              "başlayan bir adres yapın"),
                               QStringLiteral("adres kullanılamıyor"), false};
    CurlTransfer t(caFile, cancel, kHookTimeoutSecs);
    CURL* c = t.handle();
    const QByteArray urlBytes = u.toEncoded();
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "User-Agent: Morvane-Backup/" MORVANE_VERSION_STRING);
    // Without a handle the options are skipped; perform() then returns its own failure, and the
    // headers are still freed.
    if (c) {
        curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so `json` must outlive perform(). The explicit size
        // means the body is not measured by strlen.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(json.size()));
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ignoreAnswer);
    }
    auto result = t.perform(counterpart);
    // The header list must live until the transfer ends, so it is freed only after perform().
    curl_slist_free_all(headers);
    return result;
}

}  // namespace morvane::notify
