#include "schedule/backupgap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The newest verified archive of `database` (any, when empty) in the newest
// dated folder that holds one. Folders and manifests that are links are
// nobody's record of ours.
QDateTime lastVerifiedArchive(const QString& root, const QString& database) {
    if (root.isEmpty()) return {};
    const QDir dir(root);
    QStringList days =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (auto it = days.crbegin(); it != days.crend(); ++it) {
        if (!datedFolderDate(*it).isValid())
            continue;
        const QString folder = dir.filePath(*it);
        if (QFileInfo(QDir(folder).filePath(manifestFileName())).isSymLink()) continue;
        QDateTime newest;
        for (const ManifestEntry& e : readManifest(folder).entries) {
            if (!e.verified || !e.written.isValid()) continue;
            if (!database.isEmpty() &&
                (e.kind != ManifestEntry::Kind::Database || e.source != database))
                continue;
            if (!newest.isValid() || e.written > newest) newest = e.written;
        }
        if (newest.isValid()) return newest.toLocalTime();
    }
    return {};
}

}  // namespace

QDateTime recordedLastBackup(const BackupRecords& records) {
    const QDateTime logged = lastCompletedRun(records.activityLog);
    const QDateTime archived = lastVerifiedArchive(records.backupRoot, records.database);
    if (!archived.isValid()) return logged;
    if (!logged.isValid()) return archived;
    return std::max(logged, archived);
}

BackupGap backupGap(const QDateTime& now, int period, const QDateTime& recordedLastBackup) {
    BackupGap g;
    g.lastBackup = knownBackup(recordedLastBackup) ? recordedLastBackup : QDateTime();
    g.overdueDays = overdueDays(now, period, g.lastBackup);
    return g;
}

BackupGap backupGap(const QDateTime& now, int period, const BackupRecords& records) {
    return backupGap(now, period, recordedLastBackup(records));
}

QString gapText(const BackupGap& gap) {
    if (!gap.overdue()) return {};
    if (gap.neverBackedUp())
        return QStringLiteral(
            "Yedeklemeyi şimdi başlatın: bu bilgisayarda hiç yedekleme yapılmadı; "
            "otomatik yedekleme gecikmiş sayılıyor.");
    return QStringLiteral("Son yedekleme %1 gün önce (%2) tamamlandı; otomatik yedekleme gecikti.")
        .arg(*gap.overdueDays)
        .arg(generalDateTime(gap.lastBackup));
}

}  // namespace morvane
