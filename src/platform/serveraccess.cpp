/*
 * Gives the database server's account a way into one folder of ours for as long as needed, and
 * keeps our own folders and files to ourselves, through POSIX ACLs on Linux and no-ops or plain
 * checks on Windows. ServerGrant::grant walks the folder's parents from the root down, adding a
 * traverse entry wherever the account cannot pass. It then gives the folder an rwx entry and a
 * default ACL, recording each change in changes_ so it can be undone. narrow later withdraws write
 * and the default ACL; revoke or the destructor undo the rest innermost first, unless keep has
 * dropped the records.
 */
#include "platform/serveraccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

#ifndef Q_OS_WIN
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#endif

namespace morvane::platform {

// On Windows this is a service account name; on Linux it is a user name that lookUp resolves
// through getpwnam.
QString defaultServerAccount() {
#ifdef Q_OS_WIN
    return QStringLiteral("NT Service\\MSSQLSERVER");
#else
    return QStringLiteral("mssql");
#endif
}

#ifdef Q_OS_WIN

// On Windows a grant records nothing: grant returns an empty string, which means the account can
// work there, and narrow, revoke and active report nothing held.
struct ServerGrant::Change {};

ServerGrant::ServerGrant() = default;
ServerGrant::~ServerGrant() = default;
// Always false here, so the account is never treated as present on this machine.
bool serverAccountExists(const QString&) { return false; }
QString ServerGrant::grant(const QString&, const QString&, QStringList*) { return {}; }
QStringList ServerGrant::narrow() { return {}; }
QStringList ServerGrant::revoke(QStringList*) { return {}; }
bool ServerGrant::active() const { return false; }
void ServerGrant::keep() {}
QString grantServerAccess(const QString&, const QString&, QStringList*) { return {}; }

// With no lstat here, QFileInfo tells links and junctions apart from folders; Other is never
// returned, since no owner is compared.
FolderOwner folderOwner(const QString& folder, QString*) {
    const QFileInfo info(QDir::cleanPath(folder));
    if (info.isSymLink() || info.isJunction()) return FolderOwner::Link;
    return info.isDir() ? FolderOwner::Us : FolderOwner::Missing;
}
// Both report success and change nothing, leaving rights as Windows inheritance sets them.
bool makeFolderPrivate(const QString&, QString*) { return true; }
bool keepFileToOwner(int, QString*) { return true; }
// A plain file that is not a link; the link count is not looked at on Windows.
bool isPlainFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}
// Checks by name first, then opens the same name for binary reading; -1 for anything isPlainFile
// refuses or when the open fails.
int openServersFile(const QString& path) {
    if (!isPlainFile(path)) return -1;
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY);
}
// Always true on Windows: the open handle is taken to be the file at the path.
bool isFileAt(int, const QString&) { return true; }

#else

namespace {

// The server account's uid and every group it belongs to, the primary one included, so that
// rightsOf can match group entries and the file's group.
struct Account {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

// Fills `out` from the password and group databases and returns false only when no such user
// exists. getgrouplist returns -1 when 32 slots are too few and sets count to the number needed,
// so the second call gets a buffer of that size. The final resize drops unused slots, e.g. a user
// in 3 groups ends with 3 entries.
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
    return std::find(a.groups.begin(), a.groups.end(), g) != a.groups.end();
}

// Falls back to the numeric uid, e.g. "1001", when the password database has no name for it.
QString userName(uid_t uid) {
    if (const passwd* pw = getpwuid(uid)) return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

// Either code means the file system keeps no ACLs; callers report that apart from other failures,
// or carry on with the mode alone.
bool noAclsHere(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// An ACL that frees itself; `a` may be replaced by the calls that grow it.
struct Acl {
    acl_t a = nullptr;
    explicit Acl(acl_t x = nullptr) : a(x) {}
    ~Acl() {
        if (a) acl_free(a);
    }
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;
};

// Packs the entry's read, write and execute rights into the octal digit a mode uses: r-x gives 4|1
// = 5.
int permsOf(acl_entry_t e) {
    acl_permset_t ps;
    acl_get_permset(e, &ps);
    return (acl_get_perm(ps, ACL_READ) ? 4 : 0) | (acl_get_perm(ps, ACL_WRITE) ? 2 : 0) |
           (acl_get_perm(ps, ACL_EXECUTE) ? 1 : 0);
}

// Inverse of permsOf: it clears the set, adds each bit of `perm` and writes the set back, so 5
// gives read and execute.
void setPerms(acl_entry_t e, int perm) {
    acl_permset_t ps;
    acl_get_permset(e, &ps);
    acl_clear_perms(ps);
    if (perm & 4) acl_add_perm(ps, ACL_READ);
    if (perm & 2) acl_add_perm(ps, ACL_WRITE);
    if (perm & 1) acl_add_perm(ps, ACL_EXECUTE);
    acl_set_permset(e, ps);
}

// Stays ACL_UNDEFINED_TAG when the tag cannot be read, which matches none of the tags callers look
// for.
acl_tag_t tagOf(acl_entry_t e) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    acl_get_tag_type(e, &tag);
    return tag;
}

// The named entry of `uid`, or null.
acl_entry_t userEntry(acl_t acl, uid_t uid) {
    acl_entry_t e;
    // Each qualifier is a copy that is freed whether or not it matched, before the loop moves on.
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        if (tagOf(e) != ACL_USER) continue;
        auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
        const bool same = q && *q == uid;
        acl_free(q);
        if (same) return e;
    }
    return nullptr;
}

// Gives `uid` exactly `perm` (its entry made when missing).
void putUser(acl_t* acl, uid_t uid, int perm) {
    // acl_create_entry may reallocate the ACL, which is why it comes by pointer and callers keep
    // using *acl afterwards.
    acl_entry_t e = userEntry(*acl, uid);
    if (!e) {
        acl_create_entry(acl, &e);
        acl_set_tag_type(e, ACL_USER);
        acl_set_qualifier(e, &uid);
    }
    setPerms(e, perm);
}

// The mask an ACL with named entries needs; without them none, so that the
// ACL folds back into the plain mode it was before.
void settleMask(acl_t* acl) {
    bool named = false;
    acl_entry_t e, mask = nullptr;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(*acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        const acl_tag_t tag = tagOf(e);
        if (tag == ACL_USER || tag == ACL_GROUP) named = true;
        if (tag == ACL_MASK) mask = e;
    }
    // E.g. removing the only named entry leaves owner, group and other plus a mask; deleting that
    // mask leaves an ACL the mode bits alone describe.
    if (named)
        acl_calc_mask(acl);
    else if (mask)
        acl_delete_entry(*acl, mask);
}

// The rights `a` has on `path` by its mode and access ACL, as the kernel
// decides them: owner, then a named user entry, then the groups, then others.
int rightsOf(const Account& a, const QByteArray& path) {
    struct stat st {};
    // An unreachable path gives 0, so grant treats it as not passable and its own stat then
    // reports the error.
    if (::stat(path.constData(), &st) != 0) return 0;
    // Root passes every permission check, so it gets all three bits.
    if (a.uid == 0) return 7;
    // The owner is judged by the owner digit alone, without consulting the ACL.
    if (st.st_uid == a.uid) return int((st.st_mode >> 6) & 7);
    Acl acl(acl_get_file(path.constData(), ACL_TYPE_ACCESS));
    // mask stays 7 when the ACL has no mask entry; named at -1 means no entry for the account;
    // group collects the union of every matching group entry.
    int mask = 7, named = -1, group = -1;
    bool groupMatched = false;
    if (acl.a) {
        acl_entry_t e;
        for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl.a, id, &e) == 1; id = ACL_NEXT_ENTRY) {
            const acl_tag_t tag = tagOf(e);
            const int perm = permsOf(e);
            if (tag == ACL_MASK) mask = perm;
            if (tag == ACL_USER) {
                auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
                if (q && *q == a.uid) named = perm;
                acl_free(q);
            }
            if (tag == ACL_GROUP) {
                auto* q = static_cast<gid_t*>(acl_get_qualifier(e));
                if (q && inGroups(a, *q)) {
                    // Matching groups add up: entries r-- and --x for two of the account's groups
                    // give 4|1 = 5.
                    group = std::max(group, 0) | perm;
                    groupMatched = true;
                }
                acl_free(q);
            }
        }
    }
    // A named entry decides alone, limited by the mask: rwx under a mask of r-x yields 7&5 = 5.
    if (named >= 0) return named & mask;
    if (inGroups(a, st.st_gid)) {
        // The file's group adds the mode's group digit: with mode 0750 and the account in that
        // group, 5 is added before masking.
        group = std::max(group, 0) | int((st.st_mode >> 3) & 7);
        groupMatched = true;
    }
    if (groupMatched) return group & mask;
    // Only when neither a named entry nor any group applies do the other bits decide.
    return int(st.st_mode & 7);
}

// What `uid`'s entry on `path` allows, -1 when it has none (or the file
// system keeps no ACLs).
int userPerms(const QByteArray& path, uid_t uid) {
    Acl acl(acl_get_file(path.constData(), ACL_TYPE_ACCESS));
    if (!acl.a) return -1;
    const acl_entry_t e = userEntry(acl.a, uid);
    return e ? permsOf(e) : -1;
}

// Sets `uid`'s entry in the access ACL of `path` to `perm`, or removes it
// when `perm` is negative; false with errno set.
bool setUserEntry(const QByteArray& path, uid_t uid, int perm) {
    // The whole access ACL is read, edited in memory and written back in one call.
    Acl acl(acl_get_file(path.constData(), ACL_TYPE_ACCESS));
    if (!acl.a) return false;
    if (perm >= 0) {
        putUser(&acl.a, uid, perm);
    } else if (const acl_entry_t e = userEntry(acl.a, uid)) {
        acl_delete_entry(acl.a, e);
    } else {
        // Nothing to remove: success without rewriting the ACL, so errno is not consulted.
        return true;
    }
    // Settled before validation, since an ACL with named entries but no mask is not valid.
    settleMask(&acl.a);
    if (acl_valid(acl.a) != 0) return false;
    return acl_set_file(path.constData(), ACL_TYPE_ACCESS, acl.a) == 0;
}

// The default ACL of the folder while the server writes there: what it
// makes is its own, ours (a named entry: the file's owner is the server's
// account), and nobody else's, whatever the server's umask.
bool grantDefault(const QByteArray& path, uid_t server, uid_t self) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return false;
    Acl acl(acl_get_file(path.constData(), ACL_TYPE_DEFAULT));
    if (!acl.a) return false;
    // An empty default ACL means the folder had none. One is built from the owner's mode digit,
    // giving the owner, group and other entries a valid ACL needs, with the last two empty.
    if (acl_entries(acl.a) <= 0) {
        acl_free(acl.a);
        acl.a = acl_from_mode(st.st_mode & 0700);
        if (!acl.a) return false;
    }
    acl_entry_t e;
    // The owning group and others get nothing in files made here, whatever the old default gave
    // them.
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl.a, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        const acl_tag_t tag = tagOf(e);
        if (tag == ACL_GROUP_OBJ || tag == ACL_OTHER) setPerms(e, 0);
    }
    putUser(&acl.a, server, 7);
    // Our uid gets a named entry unless we are root or the server itself. The server owns what it
    // makes, so without this entry we could not read it back.
    if (self != 0 && self != server) putUser(&acl.a, self, 7);
    // The mask is computed over rwx entries, so it limits neither of them.
    if (acl_calc_mask(&acl.a) != 0 || acl_valid(acl.a) != 0) return false;
    return acl_set_file(path.constData(), ACL_TYPE_DEFAULT, acl.a) == 0;
}

// The sentences a refused grant ends with: what to do first, then why.
QString notOurs(const QString& account, const QString& folder, const QString& owner, bool write) {
    // %1 is the account, %2 the folder with native separators and %3 its owner. `write` chooses
    // between rwx advice for the folder itself and traverse-only advice for a parent.
    return (write ? QStringLiteral("Hedef olarak başka bir klasör seçin ya da %2 klasörünün sahibi "
                                   "(%3) SQL Server'ın hizmet hesabına (%1) orada yazma izni "
                                   "versin (setfacl -m u:%1:rwx \"%2\"): klasör sizin değil, "
                                   "program başkasının klasörünün izinlerini değiştirmez.")
                  : QStringLiteral("Hedef olarak başka bir klasör seçin ya da %2 klasörünün sahibi "
                                   "(%3) SQL Server'ın hizmet hesabına (%1) o klasörden geçiş "
                                   "izni versin (setfacl -m u:%1:x \"%2\"): klasör sizin değil, "
                                   "program başkasının klasörünün izinlerini değiştirmez."))
        .arg(account, QDir::toNativeSeparators(folder), owner);
}

QString noAcls(const QString& account, const QString& folder, bool write) {
    // The same choice as notOurs, for a file system that rejected ACL calls: the advice is to
    // remount it or pick another disk.
    return (write ? QStringLiteral("Diski SQL Server'ın hizmet hesabının (%1) yazabileceği "
                                   "seçeneklerle yeniden bağlayın (örneğin uid=%1 ya da "
                                   "umask=000) ya da hedef olarak izin listelerini (ACL) "
                                   "destekleyen bir diskte başka bir klasör seçin: %2 klasörünün "
                                   "dosya sistemi izin listesi tutmuyor ve hesap oraya yazamıyor.")
                  : QStringLiteral("Diski SQL Server'ın hizmet hesabının (%1) geçebileceği "
                                   "seçeneklerle yeniden bağlayın (örneğin uid=%1 ya da "
                                   "umask=000) ya da hedef olarak izin listelerini (ACL) "
                                   "destekleyen bir diskte başka bir klasör seçin: %2 klasörünün "
                                   "dosya sistemi izin listesi tutmuyor ve hesap oradan geçemiyor."))
        .arg(account, QDir::toNativeSeparators(folder));
}

QString notGranted(const QString& account, const QString& folder, bool write, int error) {
    // %3 is rwx for the folder and x for a parent, matching what grant tried to set; %4 is the
    // system's text for `error`.
    return QStringLiteral("SQL Server'ın hizmet hesabına (%1) %2 klasöründe izin verin (setfacl "
                          "-m u:%1:%3 \"%2\") ya da hedef olarak başka bir klasör seçin: program "
                          "izni veremedi (%4).")
        .arg(account, QDir::toNativeSeparators(folder),
             write ? QStringLiteral("rwx") : QStringLiteral("x"), systemError(error));
}

QString notTakenBack(const QString& account, const QString& folder, int error) {
    // Tells how to remove the entry and the default ACL by hand; narrow and revoke use it for each
    // path they could not restore.
    return QStringLiteral("%1 hesabının %2 klasöründeki iznini elle geri alın (setfacl -x u:%1 "
                          "\"%2\" ve setfacl -k \"%2\"): program geri alamadı (%3).")
        .arg(account, QDir::toNativeSeparators(folder), systemError(error));
}

}  // namespace

// One folder grant changed, with what revoke needs to put back: the prior named entry and, for the
// target folder, its prior default ACL.
struct ServerGrant::Change {
    QByteArray path;
    uid_t uid = 0;
    int hadPerms = -1;  // the account's entry before the grant; -1: none
    bool folder = false;  // the folder itself, whose default ACL was replaced too
    // Held as shared_ptr<void> with an acl_free deleter, so a Change can be copied into changes_
    // while the ACL is freed only once.
    std::shared_ptr<void> oldDefault;  // that default ACL before; null: none
    bool defaultBack = false;          // already given back
};

namespace {

// Puts the folder's default ACL back as it was: the saved one, or none at all when it had no
// entries before the grant.
bool restoreDefault(const QByteArray& path, const std::shared_ptr<void>& old) {
    if (old) return acl_set_file(path.constData(), ACL_TYPE_DEFAULT, acl_t(old.get())) == 0;
    return acl_delete_def_file(path.constData()) == 0;
}

}  // namespace

ServerGrant::ServerGrant() = default;

// Anything still granted is taken back; the problems revoke reports are dropped here.
ServerGrant::~ServerGrant() {
    revoke();
}

// An empty name is refused before any lookup.
bool serverAccountExists(const QString& account) {
    Account a;
    return !account.isEmpty() && lookUp(account, &a);
}

QString ServerGrant::grant(const QString& folder, const QString& account, QStringList* changes) {
    revoke();  // one folder at a time
    Account server;
    // An unknown account or an empty name changes nothing and returns empty, the same as success.
    if (account.isEmpty() || !lookUp(account, &server)) return {};
    const uid_t self = geteuid();
    // A server running as us already has our rights, so nothing is granted.
    if (server.uid == self) return {};
    account_ = account;
    // Links in the path are resolved first. A folder that does not exist yet has no canonical
    // path, so its cleaned absolute path is used instead.
    QString clean = QFileInfo(folder).canonicalFilePath();
    if (clean.isEmpty()) clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList done;
    // Every refusal first undoes what was recorded so far.
    auto refuse = [this](const QString& why) {
        revoke();
        return why;
    };

    // Every parent must let the account through; one that is not ours is
    // never changed, whoever we are (root included).
    QStringList parents;
    // Builds the list from the root down: for /srv/backup/run it holds /, /srv and /srv/backup in
    // that order, so changes_ ends with the innermost parent. The walk stops at / or wherever
    // QFileInfo::path stops shortening.
    for (QString d = QFileInfo(clean).path();; d = QFileInfo(d).path()) {
        parents.prepend(d);
        if (d == QLatin1String("/") || QFileInfo(d).path() == d) break;
    }
    for (const QString& d : std::as_const(parents)) {
        const QByteArray p = QFile::encodeName(d);
        // A parent the account can already traverse is left alone.
        if (rightsOf(server, p) & 1) continue;
        struct stat st {};
        if (::stat(p.constData(), &st) != 0) return refuse(notGranted(account, d, false, errno));
        // Ownership is compared with our effective uid.
        if (st.st_uid != self) return refuse(notOurs(account, d, userName(st.st_uid), false));
        Change c;
        c.path = p;
        c.uid = server.uid;
        c.hadPerms = userPerms(p, server.uid);
        // Keeps the old entry's rights and adds execute: no entry gives --x (1), and r-- gives r-x
        // (5).
        if (!setUserEntry(p, server.uid, std::max(c.hadPerms, 0) | 1)) {
            const int error = errno;
            return refuse(noAclsHere(error) ? noAcls(account, d, false)
                                            : notGranted(account, d, false, error));
        }
        // Recorded only after the entry was set, so a failure above leaves nothing for refuse to
        // undo at this folder.
        changes_.push_back(std::move(c));
        done << d;
    }

    // The folder itself. Where the account can write already (a disk
    // mounted for it, a folder someone else opened to it) nothing is needed.
    const QByteArray p = QFile::encodeName(clean);
    // Needs both write and execute (2|1). Rights of r-x give 5&3 = 1, so the folder is changed;
    // rwx gives 3, and it is left as it is.
    if ((rightsOf(server, p) & 3) != 3) {
        struct stat st {};
        if (::stat(p.constData(), &st) != 0) return refuse(notGranted(account, clean, true, errno));
        if (st.st_uid != self) return refuse(notOurs(account, clean, userName(st.st_uid), true));
        Change c;
        c.path = p;
        c.uid = server.uid;
        c.folder = true;
        c.hadPerms = userPerms(p, server.uid);
        // Saved before any change so revoke can put it back; a null read is how a file system
        // without ACLs shows here.
        Acl old(acl_get_file(p.constData(), ACL_TYPE_DEFAULT));
        if (!old.a) {
            const int error = errno;
            return refuse(noAclsHere(error) ? noAcls(account, clean, true)
                                            : notGranted(account, clean, true, error));
        }
        // Only a non-empty default is kept, moved out of `old` so its destructor does not free it.
        // An empty one leaves oldDefault null, so restoring means deleting.
        if (acl_entries(old.a) > 0) {
            c.oldDefault = std::shared_ptr<void>(old.a, [](void* a) { acl_free(a); });
            old.a = nullptr;
        }
        if (!setUserEntry(p, server.uid, 7)) {
            const int error = errno;
            return refuse(noAclsHere(error) ? noAcls(account, clean, true)
                                            : notGranted(account, clean, true, error));
        }
        // Recorded before the default ACL is replaced, so a failure in grantDefault is undone by
        // refuse together with the entry just set.
        changes_.push_back(c);
        if (!grantDefault(p, server.uid, self))
            return refuse(notGranted(account, clean, true, errno));
        done << clean;
    }
    // `changes` is filled only on success, once every folder is done.
    if (changes) *changes << done;
    return {};
}

// Only the target folder is touched; parents keep their traverse entries until revoke.
QStringList ServerGrant::narrow() {
    QStringList problems;
    for (Change& c : changes_) {
        if (!c.folder) continue;
        const QString path = QFile::decodeName(c.path);
        // A folder that no longer exists counts as given back, and defaultBack stops revoke from
        // restoring the default a second time. The entry then drops to 5 (r-x).
        if (!c.defaultBack && !restoreDefault(c.path, c.oldDefault) && errno != ENOENT)
            problems << notTakenBack(account_, path, errno);
        else
            c.defaultBack = true;
        // Its file is reached by name: listing is harmless, writing is over.
        if (!setUserEntry(c.path, c.uid, 5) && errno != ENOENT)
            problems << notTakenBack(account_, path, errno);
    }
    return problems;
}

QStringList ServerGrant::revoke(QStringList* taken) {
    QStringList problems;
    // Innermost first: the folder, then its parents.
    for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
        const QString path = QFile::decodeName(c->path);
        bool ok = true;
        int error = 0;
        // The default ACL comes back first, unless narrow already restored it; ENOENT means the
        // folder is gone and counts as given back.
        if (c->folder && !c->defaultBack && !restoreDefault(c->path, c->oldDefault) &&
            errno != ENOENT) {
            ok = false;
            error = errno;
        }
        // hadPerms of -1 removes the entry; otherwise the old rights return, e.g. a parent that
        // had r-- goes from r-x back to r--.
        if (!setUserEntry(c->path, c->uid, c->hadPerms) && errno != ENOENT) {
            ok = false;
            error = errno;
        }
        if (ok) {
            if (taken) *taken << path;
        } else {
            // When both steps fail, the message carries the errno of the second.
            problems << notTakenBack(account_, path, error);
        }
    }
    // Cleared even when some changes failed: those are only reported, never retried.
    changes_.clear();
    return problems;
}

bool ServerGrant::active() const {
    return !changes_.empty();
}

// With no records, the destructor's revoke has nothing to take back, so the ACL entries stay.
void ServerGrant::keep() {
    changes_.clear();
}

// The temporary grant is kept before it is destroyed, so its destructor revokes nothing.
QString grantServerAccess(const QString& folder, const QString& account, QStringList* changes) {
    ServerGrant grant;
    const QString denied = grant.grant(folder, account, changes);
    grant.keep();
    return denied;
}

FolderOwner folderOwner(const QString& folder, QString* owner) {
    struct stat st {};
    // lstat does not follow a link, so a link is reported as Link rather than as the folder it
    // points to.
    if (::lstat(QFile::encodeName(QDir::cleanPath(folder)).constData(), &st) != 0)
        return FolderOwner::Missing;
    if (S_ISLNK(st.st_mode)) return FolderOwner::Link;
    if (!S_ISDIR(st.st_mode)) return FolderOwner::Missing;
    // Compared with the effective uid.
    if (st.st_uid == geteuid()) return FolderOwner::Us;
    if (owner) *owner = userName(st.st_uid);
    return FolderOwner::Other;
}

bool makeFolderPrivate(const QString& folder, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // O_NOFOLLOW and O_DIRECTORY make a link or a non-folder fail to open; the owner check, the
    // chmod and the access ACL change then go through this descriptor.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(systemError(errno));
    struct stat st {};
    // The owner is checked on what was actually opened.
    if (::fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        ::close(fd);
        return fail(QStringLiteral("klasör sizin değil"));
    }
    // The mode first: it is what a file system without ACLs keeps, if anything.
    bool ok = ::fchmod(fd, 0700) == 0;
    int error = errno;
    bool acls = true;
    if (ok) {
        // An ACL built from 0700 alone has no named entries, so setting it drops any the folder
        // had.
        Acl plain(acl_from_mode(0700));
        if (acl_set_fd(fd, plain.a) != 0) {
            acls = false;
            if (!noAclsHere(errno)) {
                ok = false;
                error = errno;
            }
        }
    }
    // The default ACL is removed by path, and only where the access ACL call showed the file
    // system keeps ACLs.
    if (ok && acls && acl_delete_def_file(path.constData()) != 0 && !noAclsHere(errno)) {
        ok = false;
        error = errno;
    }
    // Some file systems (exFAT through FUSE) take a mode they cannot keep.
    if (ok && (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0)) {
        ok = false;
        // An error of 0 picks the message that the file system keeps no permissions, instead of a
        // system error text.
        error = 0;
    }
    ::close(fd);
    if (!ok)
        return fail(error ? systemError(error)
                          : QStringLiteral("dosya sistemi izinleri tutmuyor"));
    return true;
}

bool keepFileToOwner(int fd, QString* why) {
    Acl plain(acl_from_mode(0600));
    bool acls = true;
    // Replacing the access ACL with one built from 0600 drops any named entries a folder's default
    // ACL gave the file.
    if (acl_set_fd(fd, plain.a) != 0) {
        if (!noAclsHere(errno)) {
            if (why) *why = systemError(errno);
            return false;
        }
        acls = false;
    }
    // Without ACLs a failed chmod is ignored, leaving the file as its mount says; with them it is
    // an error.
    if (::fchmod(fd, 0600) != 0 && acls) {
        if (why) *why = systemError(errno);
        return false;
    }
    return true;
}

bool isPlainFile(const QString& path) {
    struct stat st {};
    // lstat with S_ISREG refuses links and anything but a regular file; a link count above 1
    // refuses hard links.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_nlink == 1;
}

int openServersFile(const QString& path) {
    // O_NONBLOCK keeps a FIFO at this path from holding up the open until a writer appears; the
    // type check then refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Checked on the open descriptor, so the name cannot be swapped between the check and the
    // open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    // Plain reads from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool isFileAt(int fd, const QString& path) {
    struct stat a {}, b {};
    // Compares device and inode of the descriptor with what the name points at now; lstat means a
    // link at the path never matches.
    return ::fstat(fd, &a) == 0 && ::lstat(QFile::encodeName(path).constData(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#endif

}  // namespace morvane::platform
