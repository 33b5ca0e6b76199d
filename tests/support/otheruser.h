#pragma once
// Another local user of the machine, for tests of what such a user can put
// where the program looks. Made when missing (needs root, as CI runs); a test
// that needs one skips with the reason when there is none.
#include <pwd.h>
#include <unistd.h>

#include <QProcess>
#include <QString>

namespace morvane::testing {

struct OtherUser {
    QString name = QStringLiteral("morvane-test-other");
    uid_t uid = 0;
    gid_t gid = 0;
    QString problem;  // why there is none; empty when there is

    OtherUser() {
        if (::geteuid() != 0) {
            problem = QStringLiteral("needs root: files of another user are made with chown");
            return;
        }
        const QByteArray n = name.toLocal8Bit();
        if (!::getpwnam(n.constData()))
            QProcess::execute(QStringLiteral("useradd"),
                              {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
        const struct passwd* pw = ::getpwnam(n.constData());
        if (!pw) {
            problem = QStringLiteral("cannot create the user '%1'").arg(name);
            return;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    bool ok() const { return problem.isEmpty(); }
};

}  // namespace morvane::testing
