#include "schedule/backupgap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "common/texts.h"
#include "log/activitylog.h"
#include "schedule/scheduler.h"

namespace morvane {

namespace {

// The time of the newest code-1 entry; entries go in at the end, so the
// first one found from the end is it.
QDateTime lastCompletedRun(const QString& path) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    for (qsizetype at = (all.size() / LogKaydi::kSize - 1) * LogKaydi::kSize; at >= 0;
         at -= LogKaydi::kSize) {
        const QByteArrayView record = QByteArrayView(all).sliced(at, LogKaydi::kSize);
        if (quint8(record.back()) != quint8(LogKod::YedeklemeBitti)) continue;
        const QDateTime t = parseGeneralDateTime(LogKaydi::decode(record).tarih);
        if (t.isValid()) return t;
    }
    return {};
}

// The newest verified archive of each of `databases` in the newest dated
// folder that lists one of it, and of any in the newest that lists one:
// one walk from the newest folder down, ended when all are found. With
// `all`, every database a manifest lists is one of them, in name order.
// Folders and manifests that are links are nobody's record of ours.
RecordedBackups lastVerifiedArchives(const QString& root, QStringList databases, bool all) {
    RecordedBackups r;
    if (root.isEmpty()) {
        if (!all)
            for (const QString& name : std::as_const(databases)) r.databases.push_back({name, {}});
        return r;
    }
    const QDir dir(root);
    QStringList days =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    QHash<QString, QDateTime> found;
    for (auto it = days.crbegin(); it != days.crend(); ++it) {
        if (!all && r.any.isValid() && found.size() == databases.size()) break;
        if (!datedFolderDate(*it).isValid())
            continue;
        const QString folder = dir.filePath(*it);
        if (QFileInfo(QDir(folder).filePath(manifestFileName())).isSymLink()) continue;
        QDateTime newest;
        QHash<QString, QDateTime> here;
        for (const ManifestEntry& e : readManifest(folder).entries) {
            if (all && e.kind == ManifestEntry::Kind::Database && !databases.contains(e.source))
                databases << e.source;
            if (!e.verified || !e.written.isValid()) continue;
            if (!newest.isValid() || e.written > newest) newest = e.written;
            if (e.kind != ManifestEntry::Kind::Database || found.contains(e.source) ||
                !databases.contains(e.source))
                continue;
            QDateTime& at = here[e.source];
            if (!at.isValid() || e.written > at) at = e.written;
        }
        if (!r.any.isValid() && newest.isValid()) r.any = newest.toLocalTime();
        for (auto h = here.cbegin(); h != here.cend(); ++h) found.insert(h.key(), h.value().toLocalTime());
    }
    if (all) databases.sort(Qt::CaseInsensitive);
    for (const QString& name : std::as_const(databases)) r.databases.push_back({name, found.value(name)});
    return r;
}

}  // namespace

void RecordedBackups::runCompleted(const QDateTime& at) {
    if (!at.isValid()) return;
    if (!any.isValid() || at > any) any = at;
    for (DatabaseBackup& d : databases)
        if (!d.lastBackup.isValid() || at > d.lastBackup) d.lastBackup = at;
}

QDateTime RecordedBackups::of(const QString& name) const {
    for (const DatabaseBackup& d : databases)
        if (d.database == name) return d.lastBackup;
    // Chosen since the records were read: a completed run is all there is of it.
    return any;
}

RecordedBackups recordedBackups(const BackupRecords& records) {
    RecordedBackups r =
        lastVerifiedArchives(records.backupRoot, records.databases, records.allDatabases);
    // Extra files alone: any verified archive is a backup.
    if (records.databases.isEmpty() && !records.allDatabases) r.databases.clear();
    r.runCompleted(lastCompletedRun(records.activityLog));
    return r;
}

BackupGap backupGap(const QDateTime& now, int period, const QDateTime& recordedLastBackup) {
    BackupGap g;
    g.lastBackup = knownBackup(recordedLastBackup) ? recordedLastBackup : QDateTime();
    g.overdueDays = overdueDays(now, period, g.lastBackup);
    return g;
}

BackupGap backupGap(const QDateTime& now, int period, const BackupRecords& records) {
    return backupGap(now, period, recordedBackups(records));
}

BackupGap backupGap(const QDateTime& now, int period, const RecordedBackups& recorded) {
    if (recorded.databases.isEmpty()) return backupGap(now, period, recorded.any);
    // The one that decides is the one never backed up, else the oldest:
    // the longest overdue when any is.
    BackupGap worst;
    bool first = true;
    for (const DatabaseBackup& d : recorded.databases) {
        const BackupGap own = backupGap(now, period, d.lastBackup);
        if (first || (worst.lastBackup.isValid() &&
                      (!own.lastBackup.isValid() || own.lastBackup < worst.lastBackup)))
            worst = own;
        first = false;
    }
    worst.databasesLooked = recorded.databases.size();
    worst.overdueDatabases.clear();
    for (const DatabaseBackup& d : recorded.databases) {
        const BackupGap own = backupGap(now, period, d.lastBackup);
        if (own.overdue()) worst.overdueDatabases.push_back({d.database, own.lastBackup});
    }
    return worst;
}

QString gapText(const BackupGap& gap) {
    if (!gap.overdue()) return {};
    if (gap.databasesLooked > 1) {
        // Of several databases, the notice names those overdue, each with its last backup.
        constexpr qsizetype kNamed = 3;
        QStringList named;
        for (const DatabaseBackup& d : gap.overdueDatabases.mid(0, kNamed))
            named << (d.lastBackup.isValid()
                          ? QStringLiteral("%1 (son yedekleme %2)").arg(d.database, generalDateTime(d.lastBackup))
                          : QStringLiteral("%1 (hiç yedeklenmedi)").arg(d.database));
        QString names = named.join(QStringLiteral(", "));
        if (gap.overdueDatabases.size() > kNamed)
            names += QStringLiteral(" ve %1 tane daha").arg(gap.overdueDatabases.size() - kNamed);
        return QStringLiteral(
                   "Yedeklemeyi şimdi başlatın: otomatik yedekleme gecikti; şu databaselerin "
                   "son yedeği eski: %1.")
            .arg(names);
    }
    if (gap.neverBackedUp())
        return QStringLiteral(
            "Yedeklemeyi şimdi başlatın: bu bilgisayarda hiç yedekleme yapılmadı; "
            "otomatik yedekleme gecikmiş sayılıyor.");
    return QStringLiteral("Son yedekleme %1 gün önce (%2) tamamlandı; otomatik yedekleme gecikti.")
        .arg(*gap.overdueDays)
        .arg(generalDateTime(gap.lastBackup));
}

}  // namespace morvane
