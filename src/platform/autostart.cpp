/*
 * Puts the program on the Windows user's Run list at most once. registerRunAtFirstStart applies
 * the rule to any two QSettings stores. registerAutostartAtFirstStart connects that rule to the
 * registry and to the program's own settings, on Windows only.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QSettings>

namespace morvane {

QString runCommandFor(const QString& executablePath) {
    QString path = executablePath;
    // A Windows command line whatever the platform that writes it.
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

AutostartResult registerRunAtFirstStart(QSettings& runKey, QSettings& ownSettings,
                                        const QString& executablePath) {
    const QString done = QString::fromLatin1(kAutostartDoneKey);
    // Once the flag is set nothing is checked again, so a value the user removed is never put
    // back.
    if (ownSettings.value(done).toBool()) return AutostartResult::AlreadyDone;

    const QString name = QString::fromLatin1(kRunValueName);
    AutostartResult result = AutostartResult::AlreadyListed;
    // An existing value is left as it is, whatever command it holds, and reported as
    // AlreadyListed.
    if (!runKey.contains(name)) {
        runKey.setValue(name, runCommandFor(executablePath));
        runKey.sync();
        // Remember nothing unless the value really landed, so the next start retries.
        if (runKey.status() != QSettings::NoError) return AutostartResult::Failed;
        result = AutostartResult::Registered;
    }
    // This write is not checked; if it is lost, the next start finds the Run value and reports
    // AlreadyListed.
    ownSettings.setValue(done, true);
    ownSettings.sync();
    return result;
}

void registerAutostartAtFirstStart() {
#ifdef Q_OS_WIN
    QSettings runKey(QString::fromLatin1(kRunKeyPath), QSettings::NativeFormat);
    QSettings own;
    registerRunAtFirstStart(runKey, own, QCoreApplication::applicationFilePath());
#endif
}

}  // namespace morvane
