#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>

typedef void CURL;

namespace morvane::notify {

// Why one attempt to tell someone failed: what to do (a Turkish sentence that
// leads the log line), what happened, and whether a later attempt may pass
// (a server down for a moment, a time-out) or will fail the same way (a
// refused login, a certificate that does not check out).
struct TransferFailure {
    QString advice;
    QString what;
    bool retry = false;
};

// How often and how patiently a notice is tried again.
struct RetryPolicy {
    int attempts = 3;
    int firstPauseMs = 15000;  // then each pause `growth` times the one before
    int growth = 3;
};

// Runs `attempt` until it succeeds, fails for good, has been tried
// `policy.attempts` times, or `cancel` is set; the pauses between attempts
// end early on a cancel. Nothing when it succeeded; `tries` says how often it
// was tried. On a worker thread only: it waits.
std::optional<TransferFailure> withRetries(
    const RetryPolicy& policy, const std::atomic_bool* cancel,
    const std::function<std::optional<TransferFailure>()>& attempt, int* tries = nullptr);

// One libcurl transfer's handle with what every notification transfer
// shares: bounded time-outs, no signals (it runs on a worker), a stop when
// `cancel` is set, servers' certificates checked against `caFile` (empty:
// SSL_CERT_FILE or the machine's authorities), never a redirect and never
// the verbose trace (it would show a login).
class CurlTransfer {
public:
    CurlTransfer(const QString& caFile, const std::atomic_bool* cancel, long timeoutSecs);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return curl_; }
    // Performs the transfer; nothing when it succeeded. `what` names the
    // counterpart in the advice ("E-posta sunucusunun", "Web kancasının").
    std::optional<TransferFailure> perform(const QString& counterpart);

private:
    CURL* curl_ = nullptr;
    const std::atomic_bool* cancel_ = nullptr;
    QByteArray caFile_;
    char error_[256] = {};
};

}  // namespace morvane::notify
