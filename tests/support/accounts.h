#pragma once
// Other local users for tests that check who may read or write what: made
// when missing (system users, no home), and commands run as them.
#include <pwd.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace morvane::testing {

// Makes the system user `name` when it is missing; false when it cannot (not root).
inline bool ensureUser(const QString& name) {
    if (::getpwnam(name.toLocal8Bit().constData())) return true;
    if (::geteuid() != 0) return false;
    QProcess::execute(QStringLiteral("useradd"), {"--system", "--no-create-home", "--shell",
                                                  "/usr/sbin/nologin", name});
    return ::getpwnam(name.toLocal8Bit().constData()) != nullptr;
}

// Whether `script` (sh, with `args` as $1...) succeeds when run as `user`.
inline bool succeedsAs(const QString& user, const QString& script, const QStringList& args = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("runuser"),
            QStringList{"-u", user, "--", "sh", "-c", script, "sh"} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The mode's permission bits, -1 when there is nothing there.
inline int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Access and default ACL as getfacl prints them, numeric ids, no header.
inline QString aclOf(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("getfacl"), {"-p", "-n", "--omit-header", path});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Whether a file has ACL entries beyond its mode (or a default ACL).
inline bool hasExtendedAcl(const QString& path) {
    return ::acl_extended_file(QFile::encodeName(path).constData()) == 1;
}

inline uint uidOf(const QString& user) {
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    return pw ? uint(pw->pw_uid) : uint(-1);
}

}  // namespace morvane::testing
