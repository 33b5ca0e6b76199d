#include "log/detaillog.h"

#include <QFile>
#include <QFileInfo>

#include "common/clock.h"
#include "common/paths.h"

namespace morvane {

DetailLog DetailLog::program() {
    return DetailLog(programFolder() + fileName());
}

namespace {

// One event's text on one line: whatever any reader takes for the end of a
// line (a server's CR LF, a lone CR, Unicode's separators) becomes a space.
QString oneLine(QString text) {
    static const QString breaks = QStringLiteral("\n\r\v\f\u0085\u2028\u2029");
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : text)
        if (breaks.contains(c)) c = QLatin1Char(' ');
    return text;
}

// Whether the file ends in the middle of a line: a write cut short by a full
// disk or a crash, or a line someone else left open.
bool endsMidLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0) return false;
    char last = '\n';
    return f.seek(f.size() - 1) && f.getChar(&last) && last != '\n';
}

}  // namespace

bool DetailLog::append(const QStringList& lines) const {
    if (path_.isEmpty() || lines.isEmpty()) return false;
    const QFileInfo info(path_);
    if (info.exists() && info.size() > kCap) {
        const QString old = path_ + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(path_, old);
    }
    const QString stamp =
        morvane::now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("  ");
    QByteArray bytes;
    // The line left open ends before this one starts, never joined to it.
    if (endsMidLine(path_)) bytes += '\n';
    for (const QString& line : lines) {
        QString text = oneLine(line);
        if (text.size() > kLineCap) text = text.left(kLineCap) + QStringLiteral(" …");
        bytes += (stamp + text + QLatin1Char('\n')).toUtf8();
    }
    // Unbuffered and appending: the lines go in one write at the end of the
    // file, never interleaved with another process's (the window, the command
    // line and the scheduler service share the file).
    QFile f(path_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    return f.write(bytes) == bytes.size();
}

void logDetail(const QString& line) {
    DetailLog::program().append(line);
}

}  // namespace morvane
