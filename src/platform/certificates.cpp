/*
 * Returns the file SSL_CERT_FILE names when set; otherwise the Debian bundle when it exists, else
 * the other bundle path, which is not checked.
 */
#include "platform/certificates.h"

#include <QFileInfo>

namespace morvane::platform {

QString certificateAuthorities() {
    const QString chosen = qEnvironmentVariable("SSL_CERT_FILE");
    if (!chosen.isEmpty()) return chosen;
    const QString debian = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    return QFileInfo::exists(debian) ? debian : QStringLiteral("/etc/pki/tls/certs/ca-bundle.crt");
}

}  // namespace morvane::platform
