/*
 * Decides which dated backup folders under a root may go and carries that out, removing only what
 * each folder's manifest lists. scanBackupRoot turns each entry under the root into a
 * BackupFolder; items and the manifest are read only for a readable folder that has a date name
 * and is not a link. decideRetention turns those records into one verdict per folder, using
 * foreignReason to test that a folder is provably ours and goodDatabases to find each database's
 * newest verified folder. applyRetention then acts on the verdicts, and removeOldBackups chains
 * the three with the clock's date, holding back every deletion when clockDoubt finds the date
 * implausible. removeLeftoverTemporaries and lastRemoteCopies walk the same dated folders for
 * temporary archives and for remote copy times.
 */
#include "archive/retention.h"

#include "archive/datedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <tuple>

#include "archive/compressor.h"
#include "common/clock.h"
#include "common/period.h"
#include "platform/ownfile.h"
#include "platform/traits.h"

namespace morvane {

namespace {

// Day.month.year form used for every date this file puts into a log line.
const QString kShownDate = QStringLiteral("dd.MM.yyyy");

// Follows the platform's file-name case rule, so on a case-insensitive file system "A.z" and "a.z"
// compare equal, as the disk treats them.
bool sameName(const QString& a, const QString& b) {
    return a.compare(b, platform::fileNameCase()) == 0;
}

// Key form of a name for QHash and QSet lookups: case-folded exactly when sameName ignores case,
// so hashed lookups agree with sameName.
QString nameKey(const QString& name) {
    return platform::fileNameCase() == Qt::CaseInsensitive ? name.toCaseFolded() : name;
}

// Shows at most three names and counts the rest; five names give the first three plus a suffix
// carrying 2, and an empty list gives an empty string.
QString someNames(const QStringList& names) {
    constexpr int kShown = 3;
    QString s = names.mid(0, kShown).join(QStringLiteral(", "));
    if (names.size() > kShown) s += QStringLiteral(" ve %1 tane daha").arg(names.size() - kShown);
    return s;
}

// Why a dated folder is not provably ours; empty when it is.
QString foreignReason(const BackupFolder& f) {
    // Checks run from cheapest to finest and the first failure is the reason returned; a folder
    // passes only when it is no link, was listed, has a read manifest without problem lines, and
    // its items match the manifest.
    if (f.link) return QStringLiteral("klasör değil, bir bağlantı");
    if (!f.listError.isEmpty()) return QStringLiteral("klasör okunamadı: %1").arg(f.listError);
    switch (f.manifest.state) {
        case Manifest::State::Missing:
            return QStringLiteral("içerik dosyası (%1) yok").arg(manifestFileName());
        case Manifest::State::Unreadable:
            return QStringLiteral("içerik dosyası okunamadı: %1").arg(f.manifest.error);
        case Manifest::State::Read:
            break;
    }
    if (!f.manifest.problems.isEmpty())
        return QStringLiteral("içerik dosyasında anlaşılmayan satır: %1")
            .arg(someNames(f.manifest.problems));
    // Pointers into f.manifest.entries, valid while f lives; if the manifest names one archive
    // twice, the later entry replaces the earlier.
    QHash<QString, const ManifestEntry*> listed;
    for (const ManifestEntry& e : f.manifest.entries) listed.insert(nameKey(e.archive), &e);
    QStringList strangers;
    for (const FolderItem& item : f.items) {
        // The manifest sits among the items but is not one of its own entries, so it is only
        // required to be a plain file.
        if (sameName(item.name, manifestFileName())) {
            if (!item.plainFile) return QStringLiteral("içerik dosyası bir dosya değil");
            continue;
        }
        const ManifestEntry* e = listed.value(nameKey(item.name));
        // Unlisted items are gathered rather than returned at once, so a listed item of the wrong
        // kind or size is reported first; listed archives missing from disk are no reason at all,
        // which lets a half-deleted folder still count as ours.
        if (!e) {
            strangers << item.name;
        } else if (!item.plainFile) {
            return QStringLiteral("%1 bir dosya değil").arg(item.name);
        } else if (item.size != e->size) {
            // Rewritten or cut short since it was listed: no longer what the run wrote.
            return QStringLiteral("%1 boyu içerik dosyasındakinden farklı (%2 bayt, yazılan %3)")
                .arg(item.name)
                .arg(item.size)
                .arg(e->size);
        }
    }
    if (!strangers.isEmpty())
        return QStringLiteral("içerik dosyasında yazmayan: %1").arg(someNames(strangers));
    return {};
}

// Identity of a database across folders: name and server, ordered by server then name, so QMap
// iteration and the guarded lists follow that order.
struct Database {
    QString name;
    QString server;
    friend bool operator<(const Database& a, const Database& b) {
        return std::tie(a.server, a.name) < std::tie(b.server, b.name);
    }
    QString text() const {
        return server.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, server);
    }
};

// The databases of which a folder of ours holds a verified archive; being ours,
// whatever of it is on disk is as the manifest lists it.
QList<Database> goodDatabases(const BackupFolder& f) {
    // Only archives still present count, so a folder whose database archive is gone does not guard
    // anything for that database.
    QSet<QString> present;
    for (const FolderItem& item : f.items) present.insert(nameKey(item.name));
    QList<Database> out;
    for (const ManifestEntry& e : f.manifest.entries)
        if (e.kind == ManifestEntry::Kind::Database && e.verified &&
            present.contains(nameKey(e.archive)))
            out.push_back({e.source, e.server});
    return out;
}

// Returns true when the file is gone afterwards, including when it vanished before the call; why
// is written only on false.
bool removeFile(const QString& path, QString* why) {
    QFile f(path);
    if (f.remove()) return true;
    // Gone since the folder was read is as good as deleted.
    if (!QFileInfo::exists(path)) return true;
    // An archive takes its source's permissions, and Windows will not delete a
    // read-only file.
    if (!(f.permissions() & QFileDevice::WriteOwner) &&
        f.setPermissions(f.permissions() | QFileDevice::WriteOwner) && f.remove())
        return true;
    *why = f.errorString();
    return false;
}

QString native(const QString& root, const QString& name) {
    return QDir::toNativeSeparators(QDir(root).filePath(name));
}

}  // namespace

// keepDays counts today: keepDays 1 keeps only today, and keepDays 7 with today the 10th gives the
// 4th. An invalid result means no limit.
QDate oldestKeptDate(const QDate& today, int keepDays) {
    if (keepDays < 1 || !today.isValid()) return {};
    return today.addDays(-(qint64(keepDays) - 1));
}

QList<FolderVerdict> decideRetention(const QList<BackupFolder>& folders, const QDate& today,
                                     int keepDays, const QDate& runDate, bool remoteCopy) {
    // When oldest is invalid every dated folder that is not in the future comes out Keep.
    const QDate oldest = oldestKeptDate(today, keepDays);
    // The foreign reason is worked out only for date names; any other name is NotOurs regardless.
    struct Seen {
        const BackupFolder* folder;
        QDate date;
        QString foreign;
    };
    QList<Seen> seen;
    for (const BackupFolder& f : folders) {
        const QDate d = datedFolderDate(f.name);
        seen.push_back({&f, d, d.isValid() ? foreignReason(f) : QString()});
    }
    // Sorting makes the output order independent of the input order; undated names may interleave
    // but never reach newestGood.
    std::sort(seen.begin(), seen.end(),
              [](const Seen& a, const Seen& b) { return a.folder->name < b.folder->name; });

    // A folder dated after today says nothing about today: the clock may have
    // gone back, or the folder is not what it seems.
    auto future = [&](const QDate& d) { return today.isValid() && d > today; };
    // Folders named as dates sort by date, so the last one seen is the newest.
    QMap<Database, QString> newestGood;
    // Later folders overwrite earlier ones, so each database ends up mapped to its newest
    // qualifying folder, kept or old. Example: database A verified in 20240101 and 20240301 maps
    // to 20240301, so 20240101 is not guarded by A.
    for (const Seen& s : seen)
        if (s.date.isValid() && s.foreign.isEmpty() && !future(s.date))
            for (const Database& db : goodDatabases(*s.folder)) newestGood[db] = s.folder->name;

    QList<FolderVerdict> out;
    for (const Seen& s : seen) {
        FolderVerdict v;
        v.name = s.folder->name;
        // The order of these branches decides the verdict: undated, the run's own folder, future,
        // inside the window, foreign, guarded, waiting for the remote, and only then Delete. A
        // foreign folder inside the window is therefore Keep and never reported.
        if (!s.date.isValid()) {
            v.verdict = RetentionVerdict::NotOurs;
            v.reason = s.folder->link ? QStringLiteral("adı bir tarih değil, bir bağlantı")
                                      : QStringLiteral("adı bir tarih değil");
        } else if (s.date == runDate) {
            v.verdict = RetentionVerdict::Keep;
        } else if (future(s.date)) {
            v.verdict = RetentionVerdict::Future;
            // Carries today's date for the message applyRetention writes.
            v.reason = today.toString(kShownDate);
        } else if (!oldest.isValid() || s.date >= oldest) {
            v.verdict = RetentionVerdict::Keep;
        } else if (!s.foreign.isEmpty()) {
            v.verdict = RetentionVerdict::NotOurs;
            v.reason = s.foreign;
        } else {
            // Every database whose newest good folder is this one, in Database order; one name is
            // enough to keep the folder.
            QStringList guarded;
            for (auto it = newestGood.cbegin(); it != newestGood.cend(); ++it)
                if (it.value() == v.name) guarded << it.key().text();
            if (!guarded.isEmpty()) {
                v.verdict = RetentionVerdict::LastGood;
                v.reason = guarded.join(QStringLiteral(", "));
            } else if (remoteCopy && !reachedRemote(s.folder->manifest)) {
                v.verdict = RetentionVerdict::NotOnRemote;
                QStringList waiting;
                for (const ManifestEntry& e : s.folder->manifest.entries)
                    if (e.verified && !e.onRemote()) waiting << e.archive;
                v.reason = someNames(waiting);
            } else {
                v.verdict = RetentionVerdict::Delete;
                const BackupFolder& f = *s.folder;
                // Only entries whose archive is on disk are listed, in manifest order; since
                // foreignReason passed, nothing else but the manifest is left in the folder.
                for (const ManifestEntry& e : f.manifest.entries)
                    if (std::any_of(f.items.cbegin(), f.items.cend(), [&](const FolderItem& i) {
                            return sameName(i.name, e.archive);
                        }))
                        v.remove << e.archive;
                // Last, so a folder left half-deleted still lists what remains in it.
                v.remove << manifestFileName();
            }
        }
        out.push_back(v);
    }
    return out;
}

// Compares today with the newest backup evidence; example: period 1 day, keepDays 7, newest the
// 1st. Today the 9th gives a gap of 8, within 1 + 7, so no doubt; the 10th gives 9 and doubt.
QString clockDoubt(const QList<BackupFolder>& folders, const QDate& today, int keepDays,
                   const QDate& runDate, const BackupHistory& history) {
    if (!today.isValid() || keepDays < 1) return {};
    // The newest sign of a backup that today's date did not make: a dated
    // folder (ours or not, but no link) and the last completed backup, each
    // only when it is not after today.
    QDate newest;
    for (const BackupFolder& f : folders) {
        const QDate d = datedFolderDate(f.name);
        // Foreign dated folders count as evidence too, but links, the run's own folder and future
        // dates do not.
        if (d.isValid() && !f.link && d != runDate && d <= today && d > newest) newest = d;
    }
    const QDate last = knownBackup(history.lastBackup) ? history.lastBackup.date() : QDate();
    if (last.isValid() && last <= today && last > newest) newest = last;
    // Nothing before: nothing old to delete either.
    if (!newest.isValid()) return {};
    const qint64 gap = newest.daysTo(today);
    // A period below 1 is taken as 1, in the test and in the message alike.
    if (gap <= qint64(qMax(history.periodDays, 1)) + keepDays) return {};
    return QStringLiteral("Bilgisayarın tarihini denetleyin: bugün %1, en son yedek %2 tarihli, "
                          "arada %3 gün var (yedekleme aralığı %4 gün, saklama süresi %5 gün). "
                          "Saat ileri atlamış olabilir; eski yedeklerin hiçbiri silinmedi. Tarih "
                          "doğruysa bu yedekleme en son yedek sayılır, eski yedekler sonraki "
                          "yedeklemede silinir.")
        .arg(today.toString(kShownDate), newest.toString(kShownDate))
        .arg(gap)
        .arg(qMax(history.periodDays, 1))
        .arg(keepDays);
}

// Entries come in name order; anything that is not a directory is skipped, and links and undated
// names are kept with only name and link set.
QList<BackupFolder> scanBackupRoot(const QString& root) {
    QList<BackupFolder> out;
    const QDir dir(root);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (!info.isDir()) continue;
        const bool link = info.isSymLink() || info.isJunction();
        BackupFolder f;
        f.name = info.fileName();
        f.link = link;
        if (link || !datedFolderDate(f.name).isValid()) {
            out.push_back(f);
            continue;
        }
        const QString path = info.filePath();
        if (!info.isReadable()) {
            f.listError = QStringLiteral("erişim izni yok");
        } else {
            for (const QFileInfo& item : QDir(path).entryInfoList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                const bool plain = item.isFile() && !item.isSymLink() && !item.isJunction();
                // A non-plain item gets size 0 and is reported by foreignReason as not a file
                // rather than by its size.
                f.items.push_back({item.fileName(), plain ? item.size() : 0, plain});
            }
            f.manifest = readManifest(path);
        }
        out.push_back(f);
    }
    return out;
}

// say puts each line both into the result and into the detail log, so r.lines matches what was
// logged, in order. Keep verdicts write nothing.
RetentionResult applyRetention(const QString& root, const QList<FolderVerdict>& verdicts,
                               const DetailLog& log) {
    RetentionResult r;
    auto say = [&](const QString& line) {
        r.lines << line;
        log.append(line);
    };
    for (const FolderVerdict& v : verdicts) {
        const QString shown = native(root, v.name);
        switch (v.verdict) {
            case RetentionVerdict::Keep:
                break;
            case RetentionVerdict::Future:
                say(QStringLiteral("Bilgisayarın tarihini denetleyin: yedek klasörünün tarihi "
                                   "bugünden (%2) sonra. Klasöre dokunulmadı, en yeni yedek de "
                                   "sayılmadı: %1")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::NotOurs:
                say(QStringLiteral("Yedek klasörü sayılmadı, dokunulmadı: %1 (%2)")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::LastGood:
                say(QStringLiteral("Eski yedek korundu: %1 (doğrulanmış en yeni yedek: %2)")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::NotOnRemote:
                say(QStringLiteral("Eski yedek korundu: %1 (uzak kopyaya ulaştığı henüz "
                                   "doğrulanmadı: %2; uzak kopya alınınca silinir)")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::Delete: {
                const QDir folder(QDir(root).filePath(v.name));
                QString why;
                // Removal stops at the first file that will not go, with its name prefixed to the
                // reason; the folder is then not tried.
                for (const QString& name : v.remove) {
                    if (!removeFile(folder.filePath(name), &why)) {
                        why = QStringLiteral("%1: %2").arg(name, why);
                        break;
                    }
                }
                // rmdir never removes a non-empty folder, so anything unlisted survives and is
                // named in the warning.
                if (why.isEmpty() && !QDir(root).rmdir(v.name)) {
                    const QStringList left = folder.entryList(QDir::AllEntries | QDir::Hidden |
                                                              QDir::System | QDir::NoDotAndDotDot);
                    why = left.isEmpty()
                              ? QStringLiteral("klasör kaldırılamadı")
                              : QStringLiteral("klasörde başka dosya var: %1").arg(someNames(left));
                }
                if (why.isEmpty()) {
                    r.deleted << v.name;
                    say(QStringLiteral("Eski yedek silindi: %1 (%2 arşiv)")
                            .arg(shown)
                            .arg(v.remove.size() - 1));
                } else {
                    r.failed << v.name;
                    say(QStringLiteral("UYARI: Eski yedek silinemedi: %1 (%2)").arg(shown, why));
                }
                break;
            }
        }
    }
    return r;
}

// Each temporary-looking file in a dated, non-link folder ends up in removed or kept, with one log
// line either way; removeOwnFile decides whether it may go.
LeftoverResult removeLeftoverTemporaries(const QString& root, const DetailLog& log) {
    LeftoverResult r;
    const QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(
             QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // A link is not looked through at all (removeOwnFile would refuse it anyway).
        if (!datedFolderDate(info.fileName()).isValid() || info.isSymLink() || info.isJunction())
            continue;
        const QString folder = info.filePath();
        const QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            // Any other file in the folder is not looked at.
            if (!isArchiveTemporaryName(name)) continue;
            const QString shown = QDir::toNativeSeparators(QDir(folder).filePath(name));
            QString why;
            switch (platform::removeOwnFile(folder, name, &why)) {
                case platform::OwnFileRemoval::Removed:
                    r.removed << shown;
                    log.append(QStringLiteral("Önceki bir yedeklemeden kalan yarım arşiv silindi: %1")
                                   .arg(shown));
                    break;
                case platform::OwnFileRemoval::LeftAlone:
                    r.kept << shown;
                    log.append(QStringLiteral("Yarım arşiv adında bir dosyaya dokunulmadı: %1 (%2)")
                                   .arg(shown, why));
                    break;
                case platform::OwnFileRemoval::Failed:
                    r.kept << shown;
                    log.append(QStringLiteral("UYARI: Önceki bir yedeklemeden kalan yarım arşiv "
                                              "silinemedi: %1 (%2)")
                                   .arg(shown, why));
                    break;
            }
        }
    }
    return r;
}

// Links and undated names are skipped; each database keeps the entry with the latest remote time,
// and on a tie the first folder in name order wins.
QList<RemoteCopyTime> lastRemoteCopies(const QString& root) {
    QMap<Database, RemoteCopyTime> newest;
    const QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (info.isSymLink() || !datedFolderDate(info.fileName()).isValid()) continue;
        for (const ManifestEntry& e : readManifest(info.filePath()).entries) {
            if (e.kind != ManifestEntry::Kind::Database || !e.verified || !e.onRemote()) continue;
            RemoteCopyTime& t = newest[Database{e.source, e.server}];
            // A freshly inserted slot has an invalid time and always takes the entry.
            if (t.at.isValid() && t.at >= e.remoteAt) continue;
            t = {e.source, e.server, e.remoteAt, info.fileName()};
        }
    }
    QList<RemoteCopyTime> out = newest.values();
    // A stable sort on the name alone keeps the map's server order among databases with the same
    // name.
    std::stable_sort(out.begin(), out.end(), [](const RemoteCopyTime& a, const RemoteCopyTime& b) {
        return a.database.compare(b.database, Qt::CaseInsensitive) < 0;
    });
    return out;
}

RetentionResult removeOldBackups(const QString& root, int keepDays, const DetailLog& log,
                                 const QDate& runDate, const BackupHistory& history,
                                 bool remoteCopy) {
    // Today comes from the program's clock, which clockDoubt then checks against the folders.
    const QDate today = morvane::now().date();
    const QDate oldest = oldestKeptDate(today, keepDays);
    // keepDays below 1 ends the pass before the root is even scanned.
    if (!oldest.isValid()) return {};
    const QList<BackupFolder> folders = scanBackupRoot(root);
    const QList<FolderVerdict> verdicts = decideRetention(folders, today, keepDays, runDate, remoteCopy);
    // Verdicts are decided before the doubt test so that future folders can still be reported
    // while nothing is deleted.
    if (const QString doubt = clockDoubt(folders, today, keepDays, runDate, history);
        !doubt.isEmpty()) {
        // Nothing is deleted on a date in doubt; what is dated after it is still told.
        QList<FolderVerdict> told;
        for (const FolderVerdict& v : verdicts)
            if (v.verdict == RetentionVerdict::Future) told << v;
        log.append(doubt);
        RetentionResult r = applyRetention(root, told, log);
        // The doubt line was logged first, so it heads r.lines as well.
        r.lines.prepend(doubt);
        return r;
    }
    // A pass with nothing to say leaves the log alone; otherwise the rule heads its lines.
    if (std::all_of(verdicts.cbegin(), verdicts.cend(),
                    [](const FolderVerdict& v) { return v.verdict == RetentionVerdict::Keep; }))
        return {};
    const QString rule =
        QStringLiteral("Eski yedekler: son %1 günün yedekleri saklanır, %2 öncesi silinir.")
            .arg(keepDays)
            .arg(oldest.toString(kShownDate));
    log.append(rule);
    RetentionResult r = applyRetention(root, verdicts, log);
    r.lines.prepend(rule);
    return r;
}

}  // namespace morvane
