/*
 * Starts the separate restore program. The database names go into a hand-off file in the program
 * folder, and the login reaches the program as one raw argument in OLE DB connection-string form,
 * with the program's own folder as its working directory. startRestore checks that the program
 * exists, writes the list and only then launches the program. Each failure returns a Turkish
 * message with the native path.
 */
#include "backup/restore.h"

#include <QDir>
#include <QFileInfo>

#include "common/ansi.h"
#include "common/paths.h"
#include "platform/launch.h"
#include "platform/traits.h"
#include "platform/untrustedfile.h"

namespace morvane {
namespace {
// Empty until setRestoreProgram is called; while empty, the program beside the executable is used.
QString programOverride;
}  // namespace

QString handOffFilePath() {
    return programFolder() + QStringLiteral("ortakliste.ini");
}

QString restoreProgramPath() {
    if (!programOverride.isEmpty()) return programOverride;
    return executableFolder() + QStringLiteral("MorvaneRestore") + platform::executableSuffix();
}

void setRestoreProgram(const QString& path) {
    programOverride = path;
}

// Examples: a;b becomes "a;b", a"b becomes 'a"b', and a"b'c, which holds both, becomes "a""b'c".
QString connectionValue(const QString& value) {
    // The reader trims unquoted values and ends them at ';'; a value that
    // starts with a quote is read as a quoted one. Anything of that kind is
    // quoted, with the quote character the value does not hold, or with
    // doubled double quotes when it holds both.
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) &&
                       !value.contains(QLatin1Char('\'')) && value == value.trimmed();
    if (plain) return value;
    if (!value.contains(QLatin1Char('"'))) return QLatin1Char('"') + value + QLatin1Char('"');
    if (!value.contains(QLatin1Char('\''))) return QLatin1Char('\'') + value + QLatin1Char('\'');
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// Initial Catalog is left empty at the end.
QString restoreConnectionText(const QString& user, const QString& password, const QString& server) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=") +
           connectionValue(user) + QStringLiteral(";pwd=") + connectionValue(password) +
           QStringLiteral(";Data Source=") + connectionValue(server) +
           QStringLiteral(";Initial Catalog=");
}

// One double-quoted name per line, converted with toAnsi and ended by CRLF; an empty list gives an
// empty file.
QByteArray handOffContent(const QStringList& databases) {
    QByteArray out;
    for (const QString& name : databases) {
        out += '"';
        out += toAnsi(name);
        out += "\"\r\n";
    }
    return out;
}

bool writeHandOffFile(const QString& path, const QStringList& databases, QString* error) {
    const QByteArray bytes = handOffContent(databases);
    // The writer reports success only when every byte was written.
    return platform::replaceFile(
        path, platform::FileRights::Usual,
        [&bytes](QFileDevice& f) { return f.write(bytes) == bytes.size(); }, error);
}

RestoreResult startRestore(const QStringList& databases, const QString& user,
                           const QString& password, const QString& server) {
    RestoreResult r;
    const QString program = restoreProgramPath();
    const QFileInfo info(program);
    // Checked first, so that no list is written for a program that cannot be started.
    if (!info.isFile() || !info.isExecutable()) {
        r.error = QStringLiteral("Geri yükleme programı bulunamadı:\n%1")
                      .arg(QDir::toNativeSeparators(program));
        return r;
    }
    QString why;
    const QString list = handOffFilePath();
    if (!writeHandOffFile(list, databases, &why)) {
        r.error = QStringLiteral("Database listesi yazılamadı:\n%1\n\n%2")
                      .arg(QDir::toNativeSeparators(list), why);
        return r;
    }
    if (!platform::startWithRawArgument(program, restoreConnectionText(user, password, server),
                                        info.absolutePath(), &why)) {
        r.error = QStringLiteral("Geri yükleme programı başlatılamadı:\n%1\n\n%2")
                      .arg(QDir::toNativeSeparators(program), why);
        return r;
    }
    // Means only that the program was launched, not that any restore succeeded.
    r.started = true;
    return r;
}

}  // namespace morvane
