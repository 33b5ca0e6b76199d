#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <optional>

#include "notify/notice.h"
#include "notify/transfer.h"
#include "platform/localhost.h"

namespace morvane::notify {

// Where and as whom a notice goes by mail.
struct MailSettings {
    QString server;    // "smtps://host:465" or "smtp://host:587"
    QString user;      // empty: the server takes mail without a login
    QString password;  // the named secret "smtp", handed in; never written anywhere
    QString from;
    QStringList to;
    QString caFile;  // empty: SSL_CERT_FILE or the machine's authorities

    bool complete() const { return !server.isEmpty() && !from.isEmpty() && !to.isEmpty(); }
};

// The addresses in a list separated by commas, semicolons or blanks; nothing
// when any of them is not an address.
std::optional<QStringList> parseMailAddresses(const QString& text);

// How the mail server's connection is encrypted.
enum class MailTls {
    Implicit,           // smtps://: TLS from the first byte
    StartTlsRequired,   // smtp:// to another machine: no STARTTLS, no mail (the login would travel
                        // plain)
    StartTlsIfOffered,  // smtp:// to this machine: the mail never leaves it
};
// Nothing for a URL that is not smtp:// or smtps://.
std::optional<MailTls> mailTls(const QUrl& server, platform::HostPlace place);

// One header field whose text may hold any letter, as RFC 2047 encoded words
// (UTF-8, base64) folded so that no line passes 78 characters; plain ASCII
// text stays as it is. Ends with CR LF.
QByteArray encodedHeader(const QByteArray& name, const QString& text);

// The whole message, CR LF line ends: Date, Message-ID, the Turkish subject
// encoded, a UTF-8 plain-text body in base64.
QByteArray composeMail(const Notice& n, const QString& from, const QStringList& to,
                       const QDateTime& now);

// Sends `message` once. Blocks: on a worker thread only.
std::optional<TransferFailure> sendMailOnce(const MailSettings& s, const QByteArray& message,
                                            const std::atomic_bool* cancel);

}  // namespace morvane::notify
