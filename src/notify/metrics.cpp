/*
 * Writes a run's results in the Prometheus text format. metricsText lays out six gauge families,
 * each with its HELP and TYPE lines and one sample per database, labelled with the server and the
 * database. escaped applies the format's escaping to help text and label values. writeMetrics
 * checks the folder, hands the text to platform::replaceFile, and turns any failure into one
 * Turkish message.
 */
#include "notify/metrics.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <functional>

#include "platform/untrustedfile.h"

namespace morvane::notify {

namespace {

// Works byte by byte on UTF-8. Backslash and newline are escaped everywhere, and the double quote
// only in label values (quote true). Multi-byte letters pass unchanged, since none of their bytes
// equals these ASCII characters.
QByteArray escaped(const QString& text, bool quote) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (quote && c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// An invalid time becomes "0", which the help texts define as "none".
QByteArray seconds(const QDateTime& t) {
    return t.isValid() ? QByteArray::number(t.toSecsSinceEpoch()) : QByteArray("0");
}

}  // namespace

QByteArray metricsText(const RunMetrics& m) {
    // Milliseconds to seconds with three decimals: 83456 ms gives "83.456". If either end is
    // missing, the value is "0".
    const QByteArray runSeconds =
        m.started.isValid() && m.ended.isValid()
            ? QByteArray::number(double(m.started.msecsTo(m.ended)) / 1000.0, 'f', 3)
            : QByteArray("0");
    struct Family {
        const char* name;
        const char* help;
        std::function<QByteArray(const DatabaseMetrics&)> value;
    };
    // Three families read per-database values. Duration, success and end time belong to the whole
    // run and repeat on every database's line. The lambdas capture by reference, which holds
    // because they are called only within this function.
    const Family families[] = {
        {"morvane_backup_last_success_timestamp_seconds",
         "Son başarılı yedeklemenin zamanı (Unix saniyesi; 0: yok).",
         [](const DatabaseMetrics& d) { return seconds(d.lastSuccess); }},
        {"morvane_backup_last_success_size_bytes", "Son başarılı yedeğin arşivinin boyutu (bayt).",
         [](const DatabaseMetrics& d) { return QByteArray::number(d.lastSuccessBytes); }},
        {"morvane_backup_last_run_duration_seconds", "Son yedeklemenin süresi (saniye).",
         [&](const DatabaseMetrics&) { return runSeconds; }},
        {"morvane_backup_last_run_success", "Son yedekleme başarılı mı (1: evet, 0: hayır).",
         [&](const DatabaseMetrics&) { return QByteArray(m.succeeded ? "1" : "0"); }},
        {"morvane_backup_last_run_timestamp_seconds",
         "Son yedeklemenin bittiği zaman (Unix saniyesi).",
         [&](const DatabaseMetrics&) { return seconds(m.ended); }},
        {"morvane_backup_last_remote_copy_timestamp_seconds",
         "Son başarılı uzak kopyanın zamanı (Unix saniyesi; 0: yok ya da bilinmiyor).",
         [](const DatabaseMetrics& d) { return seconds(d.lastRemoteCopy); }},
    };
    QByteArray out;
    for (const Family& f : families) {
        out +=
            QByteArray("# HELP ") + f.name + ' ' + escaped(QString::fromUtf8(f.help), false) + '\n';
        out += QByteArray("# TYPE ") + f.name + " gauge\n";
        // With no databases, a family has only its HELP and TYPE lines.
        for (const DatabaseMetrics& d : m.databases)
            out += QByteArray(f.name) + "{server=\"" + escaped(m.server, true) + "\",database=\"" +
                   escaped(d.database, true) + "\"} " + f.value(d) + '\n';
    }
    return out;
}

bool writeMetrics(const QString& folder, const RunMetrics& m, QString* error) {
    const QString path = QDir(folder).filePath(metricsFileName());
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral(
                         "Olcum Klasoru ayarındaki klasörün var olduğunu ve yazılabilir "
                         "olduğunu denetleyin: ölçüm dosyası yazılamadı (%1: %2).")
                         .arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    // A missing folder fails here; the file is not created.
    if (!QFileInfo(folder).isDir()) return fail(QStringLiteral("klasör yok"));
    const QByteArray text = metricsText(m);
    QString why;
    // The collector runs as a user of its own: the file keeps the usual rights.
    if (!platform::replaceFile(
            path, platform::FileRights::Usual,
            [&](QFileDevice& f) { return f.write(text) == text.size(); }, &why))
        return fail(why);
    return true;
}

}  // namespace morvane::notify
