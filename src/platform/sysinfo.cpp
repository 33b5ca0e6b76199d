/*
 * Collects the commands that can start a system-information tool, most preferred first, with every
 * hit kept. On Windows two registry values are read: the tool's recorded path or command line, and
 * the folder it lives in. Each value can add one command, so the list may end up with two entries
 * for the same program. Elsewhere each candidate name is looked up on the PATH, and every one
 * found is added.
 */
#include "platform/sysinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace morvane {

namespace {

#ifdef Q_OS_WIN
// GetKeyValue: one string value under HKEY_LOCAL_MACHINE, read-only. The
// 64-bit view first, then the one a 32-bit program would see.
QString machineValue(const QString& key, const QString& name) {
    for (QSettings::Format f : {QSettings::Registry64Format, QSettings::Registry32Format}) {
        QSettings reg(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, f);
        const QVariant v = reg.value(name);
        if (v.isValid() && !v.toString().isEmpty()) return v.toString();
    }
    return {};
}
#endif

}  // namespace

QStringList sysInfoCandidates() {
    return {QStringLiteral("kinfocenter"),
            QStringLiteral("hardinfo2"),
            QStringLiteral("hardinfo"),
            QStringLiteral("gnome-system-monitor"),
            QStringLiteral("mate-system-monitor"),
            QStringLiteral("xfce4-taskmanager")};
}

QList<SysInfoCommand> findSysInfo() {
    QList<SysInfoCommand> found;
#ifdef Q_OS_WIN
    const QString path = machineValue(QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                                      QStringLiteral("PATH"));
    if (!path.isEmpty()) {
        // Usually a bare path with spaces in it; otherwise a command line.
        const QString bare = QString(path).remove(QLatin1Char('"'));
        const QStringList parts = QProcess::splitCommand(path);
        // Example: an unquoted C:\Program Files\x\msinfo32.exe names a file and is used whole.
        // Splitting it would cut it at the space. Only when the unquoted text names no file is it
        // split into a program and its arguments.
        if (QFileInfo(bare).isFile())
            found.append({bare, {}});
        else if (!parts.isEmpty())
            found.append({parts.first(), parts.mid(1)});
    }
    const QString folder = machineValue(
        QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"), QStringLiteral("MSINFO"));
    if (!folder.isEmpty()) {
        // No check is made against the entry already taken from the first registry value.
        const QString exe = QDir(folder).filePath(QStringLiteral("MSINFO32.EXE"));
        if (QFileInfo(exe).isFile()) found.append({exe, {}});
    }
#else
    for (const QString& name : sysInfoCandidates()) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty()) found.append({path, {}});
    }
#endif
    return found;
}

}  // namespace morvane
