/*
 * Builds notice mails and sends them over SMTP through libcurl. composeMail assembles the whole
 * message from a Notice: Date, From, To, an encoded Subject, a Message-ID and a base64 UTF-8 body.
 * encodedHeader and wordPieces fold text that is not plain ASCII into RFC 2047 encoded words.
 * sendMailOnce picks the TLS mode from the URL scheme and the host's place, sets up the curl
 * handle, and uploads the composed bytes through readMessage. parseMailAddresses checks the
 * address lists that come from settings.
 */
#include "notify/mail.h"

#include <curl/curl.h>

#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include "platform/localhost.h"

namespace morvane::notify {

namespace {

// Handed to CurlTransfer as its time limit, in seconds.
constexpr long kMailTimeoutSecs = 120;
// RFC 5322's line limit, and what an encoded word may take of it after the
// field name: "=?UTF-8?B?" + base64 + "?=" within 75, and within a line.
constexpr int kLineLimit = 78;
// 39 is a multiple of 3, so the base64 has no padding inside a word. One word is 10 + 52 + 2 = 64
// characters. After "Subject: " (9 characters) the first line holds 73 characters, and each
// continuation line holds 65 with its leading space.
constexpr int kWordBytes = 39;  // UTF-8 bytes per word: 52 base64 characters

// The C locale keeps day and month names in English whatever the system locale is. The offset in
// seconds becomes hours and minutes: -19800 gives 330 minutes, so "-0530"; 10800 gives "+0300".
QByteArray rfc5322Date(const QDateTime& t) {
    const QLocale c = QLocale::c();
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return c.toString(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + ' ' +
           (offset < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') +
           QByteArray::number(minutes % 60).rightJustified(2, '0');
}

// Only printable ASCII may stay literal. Text holding "=?" is encoded anyway, so that a mail
// reader cannot take it for the start of an encoded word. Empty text passes.
bool plainAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return !text.contains(QStringLiteral("=?"));
}

// The UTF-8 bytes cut into pieces of at most kWordBytes, never inside a letter.
QList<QByteArray> wordPieces(const QByteArray& utf8) {
    QList<QByteArray> out;
    qsizetype at = 0;
    while (at < utf8.size()) {
        qsizetype end = std::min(at + kWordBytes, utf8.size());
        while (end < utf8.size() && end > at + 1 && (quint8(utf8[end]) & 0xC0) == 0x80) --end;
        out << utf8.mid(at, end - at);
        at = end;
    }
    return out;
}

QByteArray base64Lines(const QByteArray& data) {
    const QByteArray b = data.toBase64();
    QByteArray out;
    // Lines of 76 base64 characters, each ending in CR LF, which is MIME's limit for base64
    // bodies. Empty data gives an empty result.
    for (qsizetype at = 0; at < b.size(); at += 76) out += b.mid(at, 76) + "\r\n";
    return out;
}

// The domain is the part of the sender address after '@', or the host name when there is none. The
// millisecond time and a 64-bit random number in hex keep ids from repeating.
QByteArray messageId(const QString& from, const QDateTime& now) {
    QString domain = from.section(QLatin1Char('@'), 1);
    if (domain.isEmpty()) domain = QSysInfo::machineHostName();
    return '<' + QByteArray::number(now.toMSecsSinceEpoch()) + '.' +
           QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".morvane@" +
           domain.toUtf8() + '>';
}

// libcurl's read callback. Each call copies up to size * count bytes from the front of the
// remaining message and removes them, so the next call continues from there. It returns 0 once
// nothing is left, which ends the upload.
size_t readMessage(char* buffer, size_t size, size_t count, void* source) {
    auto* rest = static_cast<QByteArray*>(source);
    const size_t n = std::min<size_t>(size * count, size_t(rest->size()));
    memcpy(buffer, rest->constData(), n);
    rest->remove(0, qsizetype(n));
    return n;
}

}  // namespace

std::optional<QStringList> parseMailAddresses(const QString& text) {
    static const QRegularExpression split(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression address(QStringLiteral("^[^@<>\"\\s]+@[^@<>\"\\s]+$"));
    const QStringList parts = text.split(split, Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    for (const QString& p : parts)
        if (!address.match(p).hasMatch()) return std::nullopt;
    return parts;
}

std::optional<MailTls> mailTls(const QUrl& server, platform::HostPlace place) {
    const QString scheme = server.scheme().toLower();
    if (scheme == QStringLiteral("smtps")) return MailTls::Implicit;
    if (scheme != QStringLiteral("smtp")) return std::nullopt;
    return place == platform::HostPlace::ThisMachine ? MailTls::StartTlsIfOffered
                                                     : MailTls::StartTlsRequired;
}

QByteArray encodedHeader(const QByteArray& name, const QString& text) {
    const QByteArray start = name + ": ";
    // Short plain ASCII stays literal. Otherwise the whole text is encoded, even if only one
    // letter needs it.
    if (plainAscii(text) && start.size() + text.size() <= kLineLimit)
        return start + text.toLatin1() + "\r\n";
    QByteArray out = start;
    bool first = true;
    for (const QByteArray& piece : wordPieces(text.toUtf8())) {
        // Continuation lines start with a space. Readers drop the whitespace between adjacent
        // encoded words, so the pieces join back into one text.
        if (!first) out += "\r\n ";
        out += "=?UTF-8?B?" + piece.toBase64() + "?=";
        first = false;
    }
    return out + "\r\n";
}

QByteArray composeMail(const Notice& n, const QString& from, const QStringList& to,
                       const QDateTime& now) {
    QByteArray m;
    m += "Date: " + rfc5322Date(now) + "\r\n";
    // The display name is encoded like any header; trimmed() drops its CR LF so the address can
    // follow on the same line.
    m += encodedHeader("From", QStringLiteral("Morvane Yedekleme")).trimmed() + " <" +
         from.toUtf8() + ">\r\n";
    // Addresses go in raw; parseMailAddresses has already limited them to characters that need no
    // encoding.
    m += "To: " + to.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    m += encodedHeader("Subject", noticeSubject(n));
    m += "Message-ID: " + messageId(from, now) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    // The body lines are joined with CR LF and end with one, then sent as base64, so the Turkish
    // letters and line ends arrive unchanged.
    m += base64Lines(noticeBody(n).join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    return m;
}

std::optional<TransferFailure> sendMailOnce(const MailSettings& s, const QByteArray& message,
                                            const std::atomic_bool* cancel) {
    const QString counterpart = QStringLiteral("E-posta sunucusunun");
    const QUrl url(s.server.trimmed());
    const auto tls = mailTls(url, url.scheme().toLower() == QStringLiteral("smtp")
                                      ? platform::placeOf(url.host())
                                      : platform::HostPlace::Unknown);
    // A URL that is neither scheme fails here, before any connection is made.
    if (!tls)
        return TransferFailure{QStringLiteral("E-posta Sunucusu ayarını smtps://sunucu:465 ya da "
                                              "smtp://sunucu:587 biçiminde yazın"),
                               QStringLiteral("adres kullanılamıyor"), false};
    CurlTransfer t(s.caFile, cancel, kMailTimeoutSecs);
    CURL* c = t.handle();
    // A user name or password written into the server setting is left out of the URL; the login
    // goes only through the options below.
    const QByteArray urlBytes = url.toEncoded(QUrl::RemoveUserInfo);
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();
    const QByteArray from = '<' + s.from.toUtf8() + '>';
    // The recipient list is read by curl during perform, so it is freed only after that.
    curl_slist* rcpt = nullptr;
    for (const QString& r : s.to)
        rcpt = curl_slist_append(rcpt, ('<' + r.toUtf8() + '>').constData());
    // A copy, because readMessage consumes it; message stays whole for the announced size.
    QByteArray rest = message;
    if (c) {
        curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
        // CURLUSESSL_TRY carries on in plain text when the server offers no STARTTLS.
        // CURLUSESSL_ALL fails instead, and is also used for Implicit.
        curl_easy_setopt(
            c, CURLOPT_USE_SSL,
            *tls == MailTls::StartTlsIfOffered ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
        // With no user set, no login is attempted.
        if (!s.user.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        }
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
        curl_easy_setopt(c, CURLOPT_READDATA, &rest);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    }
    auto result = t.perform(counterpart);
    // Freed whether the transfer succeeded or failed.
    curl_slist_free_all(rcpt);
    return result;
}

}  // namespace morvane::notify
