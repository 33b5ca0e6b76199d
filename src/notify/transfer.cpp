/*
 * Wraps libcurl for the notification channels. A CurlTransfer owns one easy handle set up with
 * time-outs, certificate checking and a cancel hook, and perform() turns libcurl's result into a
 * TransferFailure: Turkish advice, a description and whether a retry can help. withRetries repeats
 * any attempt function with growing pauses until it succeeds, fails for good, runs out of attempts
 * or is cancelled. One atomic flag serves both layers: the progress callback reads it during a
 * transfer, and withRetries reads it between attempts. libcurl's global set-up runs once per
 * process, before the first handle is made.
 */
#include "notify/transfer.h"

#include <curl/curl.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/certificates.h"

namespace morvane::notify {

namespace {

// Bounds only the connection phase; the whole transfer is bounded by the caller's timeoutSecs.
constexpr long kConnectTimeoutSecs = 20;

// curl_global_init must not run concurrently, and several workers may build handles at once;
// call_once lets the first caller run it while the others wait until it is done.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's progress callback: a non-zero return aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK, so setting the flag ends a running transfer at its next progress
// call. A null flag never stops it.
int stopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic_bool*>(cancel);
    return flag && flag->load() ? 1 : 0;
}

// `detail` is libcurl's error buffer; when it is empty, the library's generic text for the code is
// used instead, and either one is appended in parentheses to the description. Network and time-out
// trouble is marked retryable; settings trouble (login, certificate, address) is not, since the
// next attempt would fail the same way.
TransferFailure failureOf(CURLcode code, long response, const QString& counterpart,
                          const char* detail) {
    const QString own = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
    auto failure = [&](const QString& advice, const QString& what, bool retry) {
        return TransferFailure{advice, QStringLiteral("%1 (%2)").arg(what, own), retry};
    };
    // The default advice, built around the genitive noun the caller passes as `counterpart`.
    const QString check = QStringLiteral("%1 adresini ve çalıştığını denetleyin").arg(counterpart);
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
            // An SMTP server that refused a command answers 5xx for good, 4xx for now.
            if (response >= 500)
                return failure(
                    QStringLiteral("%1 yanıtına göre ayarları düzeltin").arg(counterpart),
                    QStringLiteral("sunucu isteği reddetti (%1)").arg(response), false);
            // A cut connection without a 5xx reply (no reply at all, or a 4xx "try later") is
            // treated as passing trouble and retried.
            return failure(check, QStringLiteral("bağlantı yarıda kesildi"), true);
        case CURLE_LOGIN_DENIED:
            return failure(
                QStringLiteral("E-posta Kullanici ayarını ve kayıtlı şifresini denetleyin"),
                QStringLiteral("kullanıcı adı ya da şifre kabul edilmedi"), false);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            return failure(QStringLiteral("Bildirim Sertifika Dosyasi ayarını ya da sunucunun "
                                          "sertifikasını denetleyin"),
                           QStringLiteral("sunucunun sertifikası doğrulanamadı"), false);
        case CURLE_USE_SSL_FAILED:
            return failure(QStringLiteral("E-posta Sunucusu ayarını smtps://sunucu:465 yapın ya da "
                                          "sunucuda STARTTLS'i açın"),
                           QStringLiteral("sunucu şifreli bağlantı (STARTTLS) sunmuyor"), false);
        case CURLE_SSL_CONNECT_ERROR:
            return failure(check, QStringLiteral("şifreli bağlantı kurulamadı"), true);
        // HTTP statuses of 400 and above end here once FAILONERROR is set. Only server errors, 429
        // and 408 are retried: a 404 fails at once, while a 503 is tried again.
        case CURLE_HTTP_RETURNED_ERROR:
            return failure(QStringLiteral("%1 adresini ve yanıtını denetleyin").arg(counterpart),
                           QStringLiteral("sunucu HTTP %1 yanıtı verdi").arg(response),
                           response >= 500 || response == 429 || response == 408);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return failure(QStringLiteral("%1 adresini düzeltin").arg(counterpart),
                           QStringLiteral("adres kullanılamıyor"), false);
        // Not retried: a cancelled send would only be cancelled again.
        case CURLE_ABORTED_BY_CALLBACK:
            return failure(QStringLiteral("Bildirimi gerekirse elle iletin"),
                           QStringLiteral("program kapanırken gönderim durduruldu"), false);
        // Unlisted codes are not retried, so an unexpected failure costs one attempt rather than
        // the whole retry schedule.
        default:
            return failure(check, QStringLiteral("gönderilemedi"), false);
    }
}

}  // namespace

// With the default policy (3 attempts, 15000 ms, growth 3): attempt 1, a 15 s pause, attempt 2, a
// 45 s pause, attempt 3; there is no fourth attempt and so no 135 s pause. With growth below 1 the
// pauses stay the same length.
std::optional<TransferFailure> withRetries(
    const RetryPolicy& policy, const std::atomic_bool* cancel,
    const std::function<std::optional<TransferFailure>()>& attempt, int* tries) {
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    std::optional<TransferFailure> last;
    qint64 pauseMs = policy.firstPauseMs;
    // At least one attempt runs, even when the policy says 0 or less.
    for (int i = 0; i < std::max(1, policy.attempts); ++i) {
        if (i > 0) {
            // In short steps, so that a program that ends is not kept waiting.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
            while (!cancelled() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pauseMs *= std::max(1, policy.growth);
            // A cancel during a pause returns the previous failure without another attempt;
            // `tries` still holds the number of attempts actually made.
            if (cancelled()) break;
        }
        if (tries) *tries = i + 1;
        last = attempt();
        // Success, or a failure that will not change, returns at once. After the last retryable
        // failure the loop ends and that failure is returned.
        if (!last || !last->retry) return last;
    }
    return last;
}

// If no handle can be made, curl_ stays null and the constructor returns early; perform() then
// reports the failure instead.
CurlTransfer::CurlTransfer(const QString& caFile, const std::atomic_bool* cancel, long timeoutSecs)
    : cancel_(cancel) {
    initialiseOnce();
    curl_ = curl_easy_init();
    if (!curl_) return;
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, timeoutSecs);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    // error_ is 256 bytes, the size libcurl writes into its error buffer. As a member it lives as
    // long as the handle.
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    // Progress callbacks are off by default; turning them on is what lets stopWhenCancelled run.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, stopWhenCancelled);
    // libcurl hands the pointer back as void*; the callback only reads it.
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, const_cast<std::atomic_bool*>(cancel_));
    // Without a chosen file, the platform bundle is set only when it exists on this machine. A
    // chosen file is always set, even when it is missing, so its absence shows up as a failed
    // transfer.
    const QString ca = caFile.isEmpty() ? platform::certificateAuthorities() : caFile;
    if (!ca.isEmpty() && (!caFile.isEmpty() || QFileInfo::exists(ca))) {
        // Kept in a member so the path's bytes live alongside the handle.
        caFile_ = QFile::encodeName(ca);
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.constData());
    }
}

CurlTransfer::~CurlTransfer() {
    if (curl_) curl_easy_cleanup(curl_);
}

std::optional<TransferFailure> CurlTransfer::perform(const QString& counterpart) {
    // A missing handle is reported as retryable.
    if (!curl_)
        return TransferFailure{QStringLiteral("Programı yeniden başlatın"),
                               QStringLiteral("bağlantı hazırlanamadı"), true};
    // A cancel set before the transfer starts is reported as the same aborted-by-callback failure,
    // without touching the network.
    if (cancel_ && cancel_->load()) return failureOf(CURLE_ABORTED_BY_CALLBACK, 0, counterpart, "");
    // Cleared so that a detail left by an earlier perform on this handle is not reported again;
    // failureOf then falls back to curl_easy_strerror.
    error_[0] = '\0';
    const CURLcode code = curl_easy_perform(curl_);
    if (code == CURLE_OK) return std::nullopt;
    long response = 0;
    // The last SMTP or HTTP reply code. It stays 0 when the server never answered, so the 5xx
    // branch of failureOf does not match.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response);
    return failureOf(code, response, counterpart, error_);
}

}  // namespace morvane::notify
