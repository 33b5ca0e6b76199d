#include "log/detaillog.h"

#include "common/clock.h"
#include "common/paths.h"
#include "platform/sharedappend.h"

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

}  // namespace

bool DetailLog::append(const QStringList& lines) const {
    if (path_.isEmpty() || lines.isEmpty()) return false;
    const QString stamp =
        morvane::now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("  ");
    QByteArray body;
    for (const QString& line : lines) {
        QString text = oneLine(line);
        if (text.size() > kLineCap) text = text.left(kLineCap) + QStringLiteral(" …");
        body += (stamp + text + QLatin1Char('\n')).toUtf8();
    }
    // The window, the command line and the scheduler service share the file:
    // under its lock, whoever finds it over the cap moves it aside, and the
    // lines then go in one write to the file that has the name, never into one
    // another process has just moved away.
    platform::SharedAppendFile file;
    if (!file.open(path_, nullptr)) return false;
    const QString old = path_ + QStringLiteral(".1");
    bool movedAside = false;
    using Locked = platform::SharedAppendFile::Locked;
    return file.withLock(
        [&](Locked& f) {
            const qint64 size = f.size();
            if (size < 0) return false;
            if (size > kCap && !movedAside) {
                movedAside = true;
                // Written into the new file on the next round.
                if (f.moveAside(old)) return true;
            }
            QByteArray bytes;
            // The line left open (a write cut short, a line someone else left)
            // ends before this one starts, never joined to it.
            if (size > 0 && f.tail(1) != "\n") bytes += '\n';
            bytes += body;
            return f.append(bytes);
        },
        nullptr);
}

void logDetail(const QString& line) {
    DetailLog::program().append(line);
}

}  // namespace morvane
