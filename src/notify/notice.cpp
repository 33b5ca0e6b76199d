/*
 * Turns a Notice into what every channel sends: a Turkish subject, the body's lines, and a compact
 * JSON object for web hooks, whose "text" repeats the subject and body. It also parses the
 * "hata"/"hepsi" setting and decides which kinds a channel sends. Subject, body and JSON share the
 * helpers for the machine name and the database list, so every channel states these facts the same
 * way.
 */
#include "notify/notice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace morvane::notify {

namespace {

QString machineOf(const Notice& n) {
    // Notifier::send fills machine in beforehand; other callers still get this computer's name.
    return n.machine.isEmpty() ? QSysInfo::machineHostName() : n.machine;
}

// A run of extra files only has no databases, and gets a fixed phrase instead of an empty list.
QString databasesText(const Notice& n) {
    return n.databases.isEmpty() ? QStringLiteral("yalnızca ek dosyalar")
                                 : n.databases.join(QStringLiteral(", "));
}

QString isoTime(const QDateTime& t) {
    // Converting to a fixed offset makes the ISO text carry its UTC offset, ending in something
    // like "+03:00".
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// Fixed ASCII event names for the JSON "olay" field. The empty string after the switch is reached
// only by a value outside the enum.
QString kindWord(Notice::Kind k) {
    switch (k) {
        case Notice::Kind::RunFailed:
            return QStringLiteral("yedekleme_basarisiz");
        case Notice::Kind::RunOk:
            return QStringLiteral("yedekleme_basarili");
        case Notice::Kind::Gap:
            return QStringLiteral("yedekleme_gecikti");
        case Notice::Kind::DeadRun:
            return QStringLiteral("yedekleme_yarida_kaldi");
    }
    return {};
}

}  // namespace

std::optional<SendWhen> parseSendWhen(const QString& text) {
    // Trimmed and lowercased first, so " Hepsi " and "HATA" are accepted; any other text gives
    // nothing.
    const QString t = text.trimmed().toLower();
    if (t == QStringLiteral("hata")) return SendWhen::Failures;
    if (t == QStringLiteral("hepsi")) return SendWhen::Every;
    return std::nullopt;
}

bool sends(SendWhen when, Notice::Kind kind) {
    // Every kind but RunOk is always sent; RunOk goes only to channels set to Every.
    return kind != Notice::Kind::RunOk || when == SendWhen::Every;
}

QString noticeTime(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("yok");
}

QString noticeSubject(const Notice& n) {
    // The subject names the server, or the machine when no server is set.
    const QString who = n.server.isEmpty() ? machineOf(n) : n.server;
    switch (n.kind) {
        case Notice::Kind::RunFailed:
            return QStringLiteral("[Morvane Yedekleme] HATA: %1 yedeklenemedi (%2)")
                .arg(databasesText(n), who);
        case Notice::Kind::RunOk:
            return QStringLiteral("[Morvane Yedekleme] Yedekleme tamamlandı: %1 (%2)")
                .arg(databasesText(n), who);
        case Notice::Kind::Gap:
            return QStringLiteral("[Morvane Yedekleme] GECİKME: %1 için yedek alınmıyor (%2)")
                .arg(databasesText(n), who);
        case Notice::Kind::DeadRun:
            return QStringLiteral("[Morvane Yedekleme] HATA: %1 yedeklemesi yarıda kaldı (%2)")
                .arg(databasesText(n), who);
    }
    return {};
}

QStringList noticeBody(const Notice& n) {
    QStringList out;
    switch (n.kind) {
        case Notice::Kind::RunFailed:
            out << QStringLiteral(
                "Aşağıdaki nedeni giderip yedeklemeyi yeniden başlatın: "
                "yedekleme başarısız oldu.");
            break;
        case Notice::Kind::RunOk:
            out << QStringLiteral("Yedekleme başarıyla tamamlandı.");
            break;
        case Notice::Kind::Gap:
            out << QStringLiteral(
                "Yedeklemenin neden yapılmadığını denetleyin: son başarılı "
                "yedeklemenin üzerinden yedekleme aralığından uzun süre geçti.");
            break;
        case Notice::Kind::DeadRun:
            out << QStringLiteral(
                "Yedeklemeyi yeniden başlatın: bir yedekleme, programı "
                "kapandığı için yarıda kaldı.");
            break;
    }
    // A blank line separates the lead sentence from the labelled rows.
    out << QString();
    auto row = [&out](const QString& label, const QString& value) {
        out << label + QStringLiteral(": ") + value;
    };
    row(QStringLiteral("Bilgisayar"), machineOf(n));
    row(QStringLiteral("Sunucu"), n.server.isEmpty() ? QStringLiteral("yok") : n.server);
    row(QStringLiteral("Database"), databasesText(n));
    // Optional rows appear only when they have a value, so a good run shows no "Nedeni" row.
    if (!n.result.isEmpty()) row(QStringLiteral("Sonuç"), n.result);
    if (!n.reason.isEmpty()) row(QStringLiteral("Nedeni"), n.reason);
    if (n.started.isValid()) row(QStringLiteral("Başlangıç"), noticeTime(n.started));
    if (n.ended.isValid()) row(QStringLiteral("Bitiş"), noticeTime(n.ended));
    if (!n.archiveFolder.isEmpty()) row(QStringLiteral("Arşiv klasörü"), n.archiveFolder);
    // A further block, after a blank line, with one indented line per database; a database with no
    // time on record shows "yok".
    if (!n.lastBackups.isEmpty()) {
        out << QString() << QStringLiteral("Son başarılı yedekler:");
        for (const Notice::LastBackup& b : n.lastBackups)
            out << QStringLiteral("  %1: %2").arg(b.database, noticeTime(b.at));
    }
    return out;
}

QByteArray noticeJson(const Notice& n) {
    auto timeOrNull = [](const QDateTime& t) {
        // Missing times and empty strings become JSON null rather than "".
        return t.isValid() ? QJsonValue(isoTime(t)) : QJsonValue();
    };
    auto orNull = [](const QString& t) { return t.isEmpty() ? QJsonValue() : QJsonValue(t); };
    QJsonObject o;
    o[QStringLiteral("olay")] = kindWord(n.kind);
    o[QStringLiteral("basarili")] = n.kind == Notice::Kind::RunOk;
    o[QStringLiteral("bilgisayar")] = machineOf(n);
    o[QStringLiteral("sunucu")] = orNull(n.server);
    o[QStringLiteral("databaseler")] = QJsonArray::fromStringList(n.databases);
    o[QStringLiteral("sonuc")] = orNull(n.result);
    o[QStringLiteral("neden")] = orNull(n.reason);
    o[QStringLiteral("baslangic")] = timeOrNull(n.started);
    o[QStringLiteral("bitis")] = timeOrNull(n.ended);
    o[QStringLiteral("arsivKlasoru")] = orNull(n.archiveFolder);
    QJsonObject last;
    // Keyed by database name; if a name repeats, the last entry wins.
    for (const Notice::LastBackup& b : n.lastBackups) last[b.database] = timeOrNull(b.at);
    o[QStringLiteral("sonBasariliYedekler")] = last;
    // Joined with '\n' rather than the CR LF that mail uses.
    o[QStringLiteral("text")] =
        noticeSubject(n) + QLatin1Char('\n') + noticeBody(n).join(QLatin1Char('\n'));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace morvane::notify
