#include "platform/serveraccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#endif

namespace morvane::platform {

QString defaultServerAccount() {
#ifdef Q_OS_WIN
    return QStringLiteral("NT Service\\MSSQLSERVER");
#else
    return QStringLiteral("mssql");
#endif
}

#ifdef Q_OS_WIN

bool serverAccountExists(const QString&) { return false; }

QString grantServerAccess(const QString&, const QString&, QStringList*) { return {}; }

#else

namespace {

struct Account {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

bool lookUp(const QString& name, Account* out) {
    const QByteArray n = name.toLocal8Bit();
    const passwd* pw = getpwnam(n.constData());
    if (!pw) return false;
    out->uid = pw->pw_uid;
    int count = 32;
    out->groups.assign(size_t(count), 0);
    if (getgrouplist(n.constData(), pw->pw_gid, out->groups.data(), &count) < 0) {
        out->groups.assign(size_t(count), 0);
        getgrouplist(n.constData(), pw->pw_gid, out->groups.data(), &count);
    }
    out->groups.resize(size_t(count));
    return true;
}

bool inGroups(const Account& a, gid_t g) {
    for (gid_t x : a.groups)
        if (x == g) return true;
    return false;
}

// The rights `a` has on `path` by its mode and access ACL, as the kernel
// decides them: owner, then a named user entry, then the groups, then others.
int rightsOf(const Account& a, const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return 0;
    if (a.uid == 0) return 7;
    if (st.st_uid == a.uid) return int((st.st_mode >> 6) & 7);
    acl_t acl = acl_get_file(path.constData(), ACL_TYPE_ACCESS);
    int mask = 7, named = -1, group = -1;
    bool groupMatched = false;
    if (acl) {
        acl_entry_t e;
        for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_get_tag_type(e, &tag);
            acl_permset_t ps;
            acl_get_permset(e, &ps);
            const int perm = (acl_get_perm(ps, ACL_READ) ? 4 : 0) |
                             (acl_get_perm(ps, ACL_WRITE) ? 2 : 0) |
                             (acl_get_perm(ps, ACL_EXECUTE) ? 1 : 0);
            if (tag == ACL_MASK) mask = perm;
            if (tag == ACL_USER) {
                auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
                if (q && *q == a.uid) named = perm;
                acl_free(q);
            }
            if (tag == ACL_GROUP) {
                auto* q = static_cast<gid_t*>(acl_get_qualifier(e));
                if (q && inGroups(a, *q)) {
                    group = std::max(group, 0) | perm;
                    groupMatched = true;
                }
                acl_free(q);
            }
        }
        acl_free(acl);
    }
    if (named >= 0) return named & mask;
    if (inGroups(a, st.st_gid)) {
        group = std::max(group, 0) | int((st.st_mode >> 3) & 7);
        groupMatched = true;
    }
    if (groupMatched) return group & mask;
    return int(st.st_mode & 7);
}

void setPerms(acl_entry_t e, int perm) {
    acl_permset_t ps;
    acl_get_permset(e, &ps);
    acl_clear_perms(ps);
    if (perm & 4) acl_add_perm(ps, ACL_READ);
    if (perm & 2) acl_add_perm(ps, ACL_WRITE);
    if (perm & 1) acl_add_perm(ps, ACL_EXECUTE);
    acl_set_permset(e, ps);
}

// Adds `perm` to the named user entry of `uid` (made when missing).
void addUser(acl_t* acl, uid_t uid, int perm) {
    acl_entry_t e;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(*acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_get_tag_type(e, &tag);
        if (tag != ACL_USER) continue;
        auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
        const bool same = q && *q == uid;
        acl_free(q);
        if (!same) continue;
        acl_permset_t ps;
        acl_get_permset(e, &ps);
        const int had = (acl_get_perm(ps, ACL_READ) ? 4 : 0) | (acl_get_perm(ps, ACL_WRITE) ? 2 : 0) |
                        (acl_get_perm(ps, ACL_EXECUTE) ? 1 : 0);
        setPerms(e, had | perm);
        return;
    }
    acl_create_entry(acl, &e);
    acl_set_tag_type(e, ACL_USER);
    acl_set_qualifier(e, &uid);
    setPerms(e, perm);
}

// The access ACL of `path` with `uid` given `perm` more; false with errno set.
bool grantAccess(const QByteArray& path, uid_t uid, int perm) {
    acl_t acl = acl_get_file(path.constData(), ACL_TYPE_ACCESS);
    if (!acl) return false;
    addUser(&acl, uid, perm);
    const bool ok = acl_calc_mask(&acl) == 0 && acl_valid(acl) == 0 &&
                    acl_set_file(path.constData(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
}

// The default ACL of a folder: its mode's base entries, the server account
// and ourselves with full rights, so every file made in it is ours to read
// and delete whoever makes it.
bool grantDefault(const QByteArray& path, uid_t server, uid_t self) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return false;
    acl_t acl = acl_get_file(path.constData(), ACL_TYPE_DEFAULT);
    if (!acl || acl_entries(acl) <= 0) {
        if (acl) acl_free(acl);
        acl = acl_from_mode(st.st_mode & 0777);
        if (!acl) return false;
    }
    addUser(&acl, server, 7);
    addUser(&acl, self, 7);
    const bool ok = acl_calc_mask(&acl) == 0 && acl_valid(acl) == 0 &&
                    acl_set_file(path.constData(), ACL_TYPE_DEFAULT, acl) == 0;
    acl_free(acl);
    return ok;
}

QString fixSentence(const QString& account, const QString& folder, const QString& why) {
    return QStringLiteral(
               "SQL Server'ın hizmet hesabı (%1) %2 klasörüne ulaşamıyor (%3). Çözüm: o hesaba bu "
               "klasörde yazma, üst klasörlerinde geçiş izni verin (örneğin: setfacl -m "
               "u:%1:rwx \"%2\") ya da hedef olarak hesabın erişebildiği bir klasör seçin.")
        .arg(account, QDir::toNativeSeparators(folder), why);
}

}  // namespace

bool serverAccountExists(const QString& account) {
    Account a;
    return !account.isEmpty() && lookUp(account, &a);
}

QString grantServerAccess(const QString& folder, const QString& account, QStringList* changes) {
    Account server;
    if (account.isEmpty() || !lookUp(account, &server)) return {};
    const uid_t self = geteuid();
    if (server.uid == self) return {};
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());

    // Every parent must let the account through.
    QStringList parents;
    for (QString d = QFileInfo(clean).path(); ; d = QFileInfo(d).path()) {
        parents.prepend(d);
        if (d == QLatin1String("/") || QFileInfo(d).path() == d) break;
    }
    for (const QString& d : std::as_const(parents)) {
        const QByteArray p = QFile::encodeName(d);
        if (rightsOf(server, p) & 1) continue;
        struct stat st {};
        if (::stat(p.constData(), &st) != 0 || (st.st_uid != self && self != 0))
            return fixSentence(account, clean,
                               QStringLiteral("%1 klasöründen geçemiyor").arg(d));
        if (!grantAccess(p, server.uid, 1))
            return fixSentence(account, clean,
                               QStringLiteral("%1 klasörüne geçiş izni verilemedi: %2")
                                   .arg(d, QString::fromLocal8Bit(strerror(errno))));
        if (changes) *changes << d;
    }
    // The folder itself, always: its default ACL is what keeps the server's
    // files ours to read and delete.
    const QByteArray p = QFile::encodeName(clean);
    if (!grantAccess(p, server.uid, 7) || !grantDefault(p, server.uid, self))
        return fixSentence(account, clean,
                           QStringLiteral("bu dosya sistemi izin vermeye elverişli değil: %1")
                               .arg(QString::fromLocal8Bit(strerror(errno))));
    if (changes) *changes << clean;
    return {};
}

#endif

}  // namespace morvane::platform
