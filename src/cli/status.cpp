/*
 * Builds the --status report. readBackupStatus gathers the stored settings, the recorded backups
 * and their gaps, the last remote copies, the activity log's last failure and the scheduler lock
 * into one BackupStatus, and finds that failure's reason in the detail log through failureReason.
 * statusLines renders it as aligned Turkish rows, statusJson as a JSON object, and statusExitCode
 * maps it to a monitoring plugin's exit status.
 */
#include "cli/status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "archive/retention.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/period.h"
#include "common/texts.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "run/backuprun.h"
#include "run/runsettings.h"
#include "schedule/backupgap.h"
#include "schedule/scheduler.h"
#include "schedule/schedulerlock.h"

namespace morvane::cli {

namespace {

// "dd.MM.yyyy HH:mm:ss  " before every detail line.
constexpr int kStampWidth = 19;

// The stamp's 19 characters of date and time, without the two spaces after it.
QString stampOf(const QString& line) {
    return line.left(kStampWidth);
}
// What follows the stamp and its two spaces; a line shorter than that gives an empty string.
QString textOf(const QString& line) {
    return line.mid(kStampWidth + 2);
}

// Empty when the file cannot be opened; Text mode turns CRLF into LF before the split, and empty
// lines are dropped.
QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// *unreadable is set only when opening fails, so the caller's default stands for a log that opens.
QList<LogKaydi> readRecords(const QString& path, bool* unreadable) {
    QFile f(path);
    QList<LogKaydi> out;
    // No log yet is no run yet; a log there that cannot be read says nothing.
    if (!f.open(QIODevice::ReadOnly)) {
        *unreadable = QFileInfo::exists(path);
        return out;
    }
    const QByteArray all = f.readAll();
    // The log is a run of fixed-size records; a trailing part shorter than kSize is ignored, so
    // 2.5 records' worth of bytes decodes as two.
    for (qsizetype at = 0; at + LogKaydi::kSize <= all.size(); at += LogKaydi::kSize)
        out << LogKaydi::decode(QByteArrayView(all).sliced(at, LogKaydi::kSize));
    return out;
}

}  // namespace

QStringList failureReason(const QStringList& lines, const QString& at, const QString& message) {
    // The run writes its failure text and then every failure, in one go with one stamp.
    auto blockAfter = [&](qsizetype i) {
        QStringList out;
        for (qsizetype j = i + 1; j < lines.size() && stampOf(lines[j]) == stampOf(lines[i]); ++j)
            out << textOf(lines[j]);
        return out;
    };
    // Only a run failure has a block to look for; any other message gets the newest line of its
    // minute.
    const bool runFailure = message == BackupRun::textFailed();
    qsizetype lastInMinute = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        // The minute is a prefix of the stamp, so it matches every line of that minute whatever
        // its seconds; an empty `at` matches every line.
        if (!at.isEmpty() && !lines[i].startsWith(at)) continue;
        // The walk runs from the end, so the first match is the newest line of the minute.
        if (lastInMinute < 0) lastInMinute = i;
        // The newest failure block in the minute wins over older ones.
        if (runFailure && textOf(lines[i]) == BackupRun::textFailed()) return blockAfter(i);
    }
    // No failure block in the minute: its newest line stands as the reason.
    if (lastInMinute >= 0) return {textOf(lines[lastInMinute])};
    // The two logs' clocks disagreed: the last run failure of all, if that is what it was.
    if (runFailure && !at.isEmpty()) return failureReason(lines, QString(), message);
    return {};
}

BackupStatus readBackupStatus() {
    return readBackupStatus(programFolder() + ActivityLog::fileName(),
                            programFolder() + DetailLog::fileName());
}

BackupStatus readBackupStatus(const QString& activityLog, const QString& detailLog) {
    BackupStatus st;
    const StoredSettings s = readStoredSettings();
    st.configured = s.present;
    st.databaseOn = s.request.databaseOn;
    // The summary shows only the first chosen database; value(0) gives an empty name when none is
    // chosen.
    st.database = s.request.databases.value(0);
    st.server = s.request.connection.server;
    st.extraFiles = int(s.request.extras.size());
    st.backupRoot = s.request.backupRoot;
    st.period = s.period;
    st.time = s.time;
    // What the program recorded of its backups, not "En Son Yedekleme": of
    // each chosen database, the rule the gap's monitoring follows.
    const QDateTime t = morvane::now();
    // Named databases are asked for only when database backup is on and not all databases are
    // chosen; the last flag asks for every database the records know.
    const RecordedBackups recorded = recordedBackups(
        BackupRecords{activityLog, s.request.backupRoot,
                      s.request.databaseOn && !s.request.allDatabases ? s.request.databases : QStringList(),
                      s.request.databaseOn && s.request.allDatabases});
    // The summary is of the first chosen database, or of any backup without one.
    const BackupGap gap = backupGap(
        t, s.period,
        s.request.allDatabases || recorded.databases.isEmpty() ? recorded.any
                                                               : recorded.databases.first().lastBackup);
    st.lastBackup = gap.lastBackup;
    // Without settings overdueDays stays empty, here and for each database below, so an
    // unconfigured program is never reported overdue.
    if (st.configured) st.overdueDays = gap.overdueDays;
    st.remoteTarget = s.request.remoteTarget;
    const QList<RemoteCopyTime> copies = lastRemoteCopies(s.request.backupRoot);
    // The newest copy time of a database, matched without regard to case; it stays an invalid
    // QDateTime when no copy matches.
    auto lastCopyOf = [&copies](const QString& name) {
        QDateTime at;
        for (const RemoteCopyTime& c : copies)
            if (c.database.compare(name, Qt::CaseInsensitive) == 0 && c.at > at) at = c.at;
        return at;
    };
    for (const DatabaseBackup& d : recorded.databases) {
        // Each database gets its own gap, against the same moment t and period as the summary.
        const BackupGap own = backupGap(t, s.period, d.lastBackup);
        st.databases.push_back({d.database, own.lastBackup,
                                st.configured ? own.overdueDays : std::nullopt,
                                lastCopyOf(d.database)});
    }

    const QList<LogKaydi> records = readRecords(activityLog, &st.logUnreadable);
    qsizetype lastDone = -1, lastFailed = -1;
    // Records are in file order, so the later index is the later record.
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].kod == quint8(LogKod::YedeklemeBitti)) lastDone = i;
        if (records[i].kod == quint8(LogKod::Hata)) lastFailed = i;
    }
    // A failure is reported with its reason even when a success came after it; lastRunFailed tells
    // the two apart.
    if (lastFailed >= 0) {
        st.failureAt = records[lastFailed].tarih;
        st.failureMessage = records[lastFailed].aciklama;
        // A failure with no completion at all has lastDone -1, so it counts as the last run
        // failing.
        st.lastRunFailed = lastFailed > lastDone;
        // The detail log is moved aside above its cap: the older part first.
        const QStringList lines = readLines(detailLog + QStringLiteral(".1")) + readLines(detailLog);
        st.failureReason = failureReason(lines, st.failureAt, st.failureMessage);
    }
    st.schedulerService = SchedulerLock::heldElsewhere();
    return st;
}

int statusExitCode(const BackupStatus& s, const QDateTime& now) {
    // Checked in order of weight: unknown comes before critical, critical before warning.
    if (!s.configured || s.logUnreadable) return kStatusUnknown;
    if (s.lastRunFailed || s.overdueDays) return kStatusCritical;
    // The day after a backup was due and none came: told before it is a gap.
    const auto days = periodDays(s.period);
    // Calendar dates are compared, not times: with a 7-day period a backup 8 dates back warns and
    // one 7 back does not; with the period off, or no backup at all, there is no warning here.
    if (days && s.lastBackup.isValid() && s.lastBackup.date().daysTo(now.date()) > *days)
        return kStatusWarning;
    return kStatusOk;
}

QStringList statusLines(const BackupStatus& s) {
    QStringList out;
    auto row = [&out](const QString& label, const QString& value) {
        // Labels are padded to 22 characters and never cut, so the colons line up for every label
        // up to that length.
        out << label.leftJustified(22, QLatin1Char(' ')) + QStringLiteral(": ") + value;
    };
    if (!s.configured) {
        // Without settings this single line is the whole report.
        out << QStringLiteral("Kayıtlı ayar yok: program henüz hiç ayarlanmamış.");
        return out;
    }
    // Three cases: database backup off, on with no database chosen, or on with a name.
    row(QStringLiteral("Yedeklenen database"),
        !s.databaseOn         ? QStringLiteral("yok (yalnızca ek dosyalar yedekleniyor)")
        : s.database.isEmpty() ? QStringLiteral("seçilmemiş (sunucu %1)").arg(s.server)
                               : QStringLiteral("%1 (sunucu %2)").arg(s.database, s.server));
    row(QStringLiteral("Ek dosyalar"), QString::number(s.extraFiles));
    row(QStringLiteral("Hedef klasör"), QDir::toNativeSeparators(s.backupRoot));
    const auto days = periodDays(s.period);
    row(QStringLiteral("Otomatik yedekleme"),
        days ? periodCaption(s.period).trimmed() + QStringLiteral(", saat ") + s.time
             : QStringLiteral("kapalı"));
    row(QStringLiteral("Son yedekleme"), s.lastBackup.isValid()
                                             ? generalDateTime(s.lastBackup)
                                             : QStringLiteral("yok (hiç yedekleme yapılmadı)"));
    if (s.overdueDays)
        row(QStringLiteral("Gecikme"),
            *s.overdueDays < 0
                ? QStringLiteral("GECİKTİ: hiç yedekleme yapılmadı")
                : QStringLiteral("GECİKTİ: son yedekleme %1 gün önce").arg(*s.overdueDays));
    else
        row(QStringLiteral("Gecikme"), QStringLiteral("yok"));
    if (s.failureAt.isEmpty()) {
        row(QStringLiteral("Son hata"), QStringLiteral("yok"));
    } else {
        // The failure's time and message, with a note when a successful backup came after it.
        row(QStringLiteral("Son hata"), QStringLiteral("%1  %2%3")
                                            .arg(s.failureAt, s.failureMessage,
                                                 s.lastRunFailed ? QString()
                                                                 : QStringLiteral(" (sonra başarılı "
                                                                                  "bir yedekleme yapıldı)")));
        for (qsizetype i = 0; i < s.failureReason.size(); ++i)
            row(i == 0 ? QStringLiteral("Nedeni") : QString(), s.failureReason[i]);
    }
    if (!s.remoteTarget.isEmpty()) {
        row(QStringLiteral("Uzak kopya"), s.remoteTarget);
        // When each database last reached it, the one of a single run too.
        for (const BackupStatus::Database& d : s.databases)
            row(QStringLiteral("  ") + d.name,
                d.lastRemoteCopy.isValid()
                    ? QStringLiteral("uzak kopyada: %1").arg(generalDateTime(d.lastRemoteCopy))
                    : QStringLiteral("uzak kopyada yok"));
    }
    // Each database on its own, when there are several.
    for (const BackupStatus::Database& d : s.databases) {
        // With fewer than two databases nothing is listed: the summary rows already give the one
        // there is.
        if (s.databases.size() < 2) break;
        QString text = d.lastBackup.isValid() ? generalDateTime(d.lastBackup)
                                              : QStringLiteral("yok (hiç yedeklenmedi)");
        if (d.overdueDays) text += QStringLiteral("  GECİKTİ");
        row(QStringLiteral("  ") + d.name, text);
    }
    row(QStringLiteral("Zamanlayıcı servisi"),
        s.schedulerService ? QStringLiteral("çalışıyor") : QStringLiteral("çalışmıyor"));
    // problem() also counts any single overdue database, not only the summary's gap.
    row(QStringLiteral("Sonuç"), s.problem() ? QStringLiteral("SORUN VAR") : QStringLiteral("SORUN YOK"));
    return out;
}

// Every top-level key is always written; a value that is absent is JSON null, not a missing key.
QJsonObject statusJson(const BackupStatus& s) {
    // An empty string becomes null.
    auto orNull = [](const QString& t) { return t.isEmpty() ? QJsonValue() : QJsonValue(t); };
    QJsonObject o;
    o[QStringLiteral("ayarlarVar")] = s.configured;
    o[QStringLiteral("databaseYedegi")] = s.databaseOn;
    // The name is null when database backup is off, even if one is stored.
    o[QStringLiteral("database")] = s.databaseOn ? orNull(s.database) : QJsonValue();
    o[QStringLiteral("sunucu")] = orNull(s.server);
    o[QStringLiteral("ekDosyaSayisi")] = s.extraFiles;
    o[QStringLiteral("hedefKlasor")] = orNull(QDir::toNativeSeparators(s.backupRoot));
    const auto days = periodDays(s.period);
    o[QStringLiteral("periyotGun")] = days ? QJsonValue(*days) : QJsonValue();
    o[QStringLiteral("yedeklemeSaati")] = orNull(s.time);
    o[QStringLiteral("sonYedekleme")] =
        s.lastBackup.isValid()
            ? QJsonValue(s.lastBackup.toOffsetFromUtc(s.lastBackup.offsetFromUtc()).toString(Qt::ISODate))
            : QJsonValue();
    // gecikti mirrors whether gecikmeGun is set, so a program never backed up gives true with -1
    // days.
    o[QStringLiteral("gecikti")] = s.overdueDays.has_value();
    o[QStringLiteral("gecikmeGun")] = s.overdueDays ? QJsonValue(*s.overdueDays) : QJsonValue();
    o[QStringLiteral("sonCalismaBasarisiz")] = s.lastRunFailed;
    if (s.failureAt.isEmpty()) {
        o[QStringLiteral("sonHata")] = QJsonValue();
    } else {
        QJsonObject f;
        f[QStringLiteral("zaman")] = s.failureAt;
        f[QStringLiteral("mesaj")] = s.failureMessage;
        // An empty array when no reason line was found.
        f[QStringLiteral("neden")] = QJsonArray::fromStringList(s.failureReason);
        o[QStringLiteral("sonHata")] = f;
    }
    QJsonArray databases;
    for (const BackupStatus::Database& d : s.databases) {
        QJsonObject one;
        one[QStringLiteral("ad")] = d.name;
        one[QStringLiteral("sonYedekleme")] =
            d.lastBackup.isValid()
                ? QJsonValue(d.lastBackup.toOffsetFromUtc(d.lastBackup.offsetFromUtc()).toString(Qt::ISODate))
                : QJsonValue();
        one[QStringLiteral("gecikti")] = d.overdueDays.has_value();
        one[QStringLiteral("gecikmeGun")] = d.overdueDays ? QJsonValue(*d.overdueDays) : QJsonValue();
        // Null when the database never reached the remote copy.
        one[QStringLiteral("sonUzakKopya")] =
            d.lastRemoteCopy.isValid()
                ? QJsonValue(d.lastRemoteCopy.toOffsetFromUtc(d.lastRemoteCopy.offsetFromUtc())
                                 .toString(Qt::ISODate))
                : QJsonValue();
        databases.append(one);
    }
    o[QStringLiteral("databaseler")] = databases;
    o[QStringLiteral("uzakKopya")] = orNull(s.remoteTarget);
    o[QStringLiteral("zamanlayiciServisi")] = s.schedulerService;
    o[QStringLiteral("sorunVar")] = s.problem();
    return o;
}

}  // namespace morvane::cli
