#include "log/detaillog.h"

#include <QFile>
#include <QFileInfo>

#include "common/clock.h"
#include "common/paths.h"

namespace morvane {

DetailLog DetailLog::program() {
    return DetailLog(programFolder() + fileName());
}

bool DetailLog::append(const QStringList& lines) const {
    if (path_.isEmpty() || lines.isEmpty()) return false;
    const QFileInfo info(path_);
    if (info.exists() && info.size() > kCap) {
        const QString old = path_ + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(path_, old);
    }
    QFile f(path_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
    const QString stamp =
        morvane::now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("  ");
    QByteArray bytes;
    for (QString text : lines) {
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (text.size() > kLineCap) text = text.left(kLineCap) + QStringLiteral(" …");
        bytes += (stamp + text + QLatin1Char('\n')).toUtf8();
    }
    return f.write(bytes) == bytes.size() && f.flush();
}

void logDetail(const QString& line) {
    DetailLog::program().append(line);
}

}  // namespace morvane
