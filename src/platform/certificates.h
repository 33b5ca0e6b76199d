#pragma once

#include <QString>

namespace morvane::platform {

// The certificate authorities a checked certificate must come from: the file
// SSL_CERT_FILE names, as for other programs that use TLS (an administrator's
// private authority, a test's), otherwise the machine's own bundle, where
// Debian and its relatives keep it. The database connection and the
// notifications (mail, web hook) check servers against the same file.
QString certificateAuthorities();

}  // namespace morvane::platform
