/*
 * Carries the hand-off between the main program and the separate restore program, both the writing
 * side and the reading side. The main program checks that the restore program exists, writes the
 * server's database names to ortakliste.ini in the program folder, then starts the restore program
 * with one connection text as its only argument. The restore program reads that text back with
 * parseConnectionText() and the list with readHandOffList(). connectionValue() and
 * parseConnectionText() follow the same quoting rules, so any value written by the first is read
 * back unchanged by the second. The only shared state is the program path chosen through
 * setRestoreProgram().
 */
#include "restore/handoff.h"

#include <QDir>
#include <QFileInfo>

#include "common/ansi.h"
#include "common/paths.h"
#include "platform/launch.h"
#include "platform/traits.h"
#include "platform/untrustedfile.h"

namespace morvane {
namespace {
// Empty means the normal rule (the executable's folder); only setRestoreProgram() changes it.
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

// Example: "a;b" holds no '"' and becomes "a;b" in double quotes. For a"b'c, which holds both
// quote kinds, the result is "a""b'c", with the inner double quote doubled.
QString connectionValue(const QString& value) {
    // The reader trims unquoted values and ends them at ';'; a value that
    // starts with a quote is read as a quoted one. Anything of that kind is
    // quoted, with the quote character the value does not hold, or with
    // doubled double quotes when it holds both.
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) &&
                       !value.contains(QLatin1Char('\'')) && value == value.trimmed();
    if (plain) return value;
    // Double quotes are tried first; single quotes are used only when the value holds a '"' but no
    // '\''.
    if (!value.contains(QLatin1Char('"'))) return QLatin1Char('"') + value + QLatin1Char('"');
    if (!value.contains(QLatin1Char('\''))) return QLatin1Char('\'') + value + QLatin1Char('\'');
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// Every value passes through connectionValue(). User "sa", password "a;b" and server "srv" give
// …User ID=sa;pwd="a;b";Data Source=srv;Initial Catalog= with the catalog left empty.
QString restoreConnectionText(const QString& user, const QString& password, const QString& server) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=") +
           connectionValue(user) + QStringLiteral(";pwd=") + connectionValue(password) +
           QStringLiteral(";Data Source=") + connectionValue(server) +
           QStringLiteral(";Initial Catalog=");
}

// Example: ["a","b"] gives "a" CR LF "b" CR LF, each name in double quotes. An empty list gives no
// bytes, which parseHandOffList() reads back as an empty list.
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
    return platform::replaceFile(
        path, platform::FileRights::Usual,
        [&bytes](QFileDevice& f) { return f.write(bytes) == bytes.size(); }, error);
}

// The order matters: the list must be on disk before the program starts, because the program reads
// it when it starts. Each step that fails leaves `started` false and puts a Turkish message with
// the native path in `error`.
RestoreResult startRestore(const QStringList& databases, const QString& user,
                           const QString& password, const QString& server) {
    RestoreResult r;
    const QString program = restoreProgramPath();
    const QFileInfo info(program);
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
    // The program's absolute folder is passed along with the program and its argument.
    if (!platform::startWithRawArgument(program, restoreConnectionText(user, password, server),
                                        info.absolutePath(), &why)) {
        r.error = QStringLiteral("Geri yükleme programı başlatılamadı:\n%1\n\n%2")
                      .arg(QDir::toNativeSeparators(program), why);
        return r;
    }
    r.started = true;
    return r;
}

// Walks the text one key=value pair at a time. Separators are skipped, the key is read up to '=',
// and the value is read either quoted or up to the next ';'. Unknown keys are read and then
// dropped.
std::optional<ConnectionParams> parseConnectionText(const QString& text, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<ConnectionParams> {
        if (error) *error = QStringLiteral("Bağlantı metni okunamadı: %1").arg(why);
        return std::nullopt;
    };
    ConnectionParams p;
    bool haveServer = false;
    const qsizetype n = text.size();
    qsizetype at = 0;
    while (at < n) {
        while (at < n && (text[at].isSpace() || text[at] == QLatin1Char(';'))) ++at;
        if (at >= n) break;
        const qsizetype eq = text.indexOf(QLatin1Char('='), at);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), at);
        // Fails when there is no '=' at all, or when a ';' comes before it. For "abc;x=1" the
        // error names "abc".
        if (eq < 0 || (semi >= 0 && semi < eq))
            return fail(QStringLiteral("\"%1\" bir anahtar=değer çifti değil")
                            .arg(text.mid(at, (semi < 0 ? n : semi) - at).trimmed()));
        // Lowercased so that "Data Source" and "DATA SOURCE" match the same branch below.
        const QString key = text.mid(at, eq - at).trimmed().toLower();
        at = eq + 1;
        while (at < n && text[at].isSpace() && text[at] != QLatin1Char(';')) ++at;
        QString value;
        if (at < n && (text[at] == QLatin1Char('"') || text[at] == QLatin1Char('\''))) {
            const QChar quote = text[at++];
            for (;;) {
                if (at >= n)
                    return fail(QStringLiteral("\"%1\" değerinin tırnağı kapanmamış").arg(key));
                if (text[at] == quote) {
                    // A doubled quote inside a quoted value stands for one quote: pwd="x""y" reads
                    // as x"y.
                    if (at + 1 < n && text[at + 1] == quote) {
                        value += quote;
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += text[at++];
            }
            while (at < n && text[at].isSpace()) ++at;
            // After the closing quote only spaces may follow, then ';' or the end of the text. The
            // ';' itself is skipped at the top of the next pass.
            if (at < n && text[at] != QLatin1Char(';'))
                return fail(
                    QStringLiteral("\"%1\" değerinin tırnağından sonra ';' bekleniyordu").arg(key));
        } else {
            // `semi` is the first ';' after the key's start, and since it is not before '=' it is
            // also the first ';' after the value's start.
            const qsizetype end = semi < 0 ? n : semi;
            value = text.mid(at, end - at).trimmed();
            at = end;
        }
        if (key == QLatin1String("user id") || key == QLatin1String("uid") ||
            key == QLatin1String("user")) {
            p.user = value;
        } else if (key == QLatin1String("pwd") || key == QLatin1String("password")) {
            p.password = value;
        } else if (key == QLatin1String("data source") || key == QLatin1String("server") ||
                   key == QLatin1String("address") || key == QLatin1String("addr") ||
                   key == QLatin1String("network address")) {
            p.server = value;
            // A later server key replaces an earlier one, so haveServer reflects only the last
            // one. For example, "server=x;addr=" ends without a server.
            haveServer = !value.isEmpty();
        }
    }
    if (!haveServer) return fail(QStringLiteral("sunucu adı (Data Source) yok"));
    return p;
}

// Splitting on '\n' and chopping a trailing '\r' accepts both CR LF and LF alone.
QStringList parseHandOffList(const QByteArray& bytes) {
    QStringList names;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        // The outer quotes are stripped only when both are there. A line holding just two quotes
        // becomes empty and is skipped below.
        if (line.size() >= 2 && line.startsWith('"') && line.endsWith('"'))
            line = line.mid(1, line.size() - 2);
        if (!line.isEmpty()) names << fromAnsi(line);
    }
    return names;
}

// `found` is true only when the file was opened and read. `error` is set only for a refused file,
// so a missing file returns an empty list with no message.
QStringList readHandOffList(const QString& path, bool* found, QString* error) {
    const platform::UntrustedRead r = platform::readUntrusted(path, kMaxHandOffBytes);
    const bool read = r.outcome == platform::UntrustedFile::Outcome::Opened;
    if (found) *found = read;
    if (r.outcome == platform::UntrustedFile::Outcome::Refused && error)
        *error = QStringLiteral("Veritabanı listesi okunmadı: %1: %2. Sunucudaki veritabanları "
                                "listeden bilinmeden devam ediliyor.")
                     .arg(QDir::toNativeSeparators(path), r.error);
    return read ? parseHandOffList(r.data) : QStringList();
}

}  // namespace morvane
