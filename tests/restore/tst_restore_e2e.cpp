// The whole way back, in a real X display: the main program's backup run
// writes Muhasebe's archive, its restore hand-off starts the real restore
// program, whose window is driven by keyboard as a user would, and the
// server then lists the restored database.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "e2e/xtools.h"
#include "restore/handoff.h"
#include "restore/restorefixture.h"
#include "restore/restorejob.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// The restore programs running now: the hand-off starts it detached, so it
// is found by its executable.
QList<qint64> restorePrograms() {
    QList<qint64> pids;
    const QString program = QFileInfo(QStringLiteral(MORVANE_RESTORE_PATH)).canonicalFilePath();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 n = pid.toLongLong(&number);
        if (number && QFileInfo("/proc/" + pid + "/exe").canonicalFilePath() == program) pids << n;
    }
    return pids;
}

// Keys to the focused window: with no window manager, focus follows the pointer.
void keys(const QString& win, const QStringList& args) {
    xdo({"mousemove", "--window", win, "20", "20"});
    xdo({"windowfocus", "--sync", win});
    xdo(args);
}

}  // namespace

class TstRestoreE2e : public QObject {
    Q_OBJECT

private slots:
    void handOffToRestoredDatabase() {
        RestoreServer s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        QTemporaryDir home;
        QString why;
        const QString archive = backUp(s, home.path(), "Muhasebe", &why);
        QVERIFY2(!archive.isEmpty(), qPrintable(why));

        // Both programs on the same settings and program folder, as on a
        // user's machine: the target drive points at the backups.
        qputenv("MORVANE_PROGRAM_DIR", QFile::encodeName(home.filePath("program")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
        {
            QSettings conf(home.filePath(".config/Morvane/Morvane Backup.conf"),
                           QSettings::IniFormat);
            conf.beginGroup("Ayarlar");
            conf.setValue("Hedef Surucu", home.path());
            if (!s.account.isEmpty()) conf.setValue("Servis Hesabi", s.account);
        }
        setRestoreProgram(QStringLiteral(MORVANE_RESTORE_PATH));
        const qsizetype mark = s.mark();

        // The button's own path: the list and the connection text.
        const ConnectionParams p = s.server.params();
        const RestoreResult started = startRestore(s.databases(), p.user, p.password, p.server);
        QVERIFY2(started.started, qPrintable(started.error));
        QCOMPARE(readHandOffList(handOffFilePath()), s.databases());
        const QString win = waitForWindow(QStringLiteral("^MORVANE GER"));
        QVERIFY2(!win.isEmpty(), "the restore window did not appear");
        QTest::qWait(300);  // let the first paint reach the screen for the picture
        screenshot(QStringLiteral("restore-window"));

        // The newest archive is selected; a new name is typed; start.
        keys(win, {"key", "alt+a"});  // "D&atabase:"
        keys(win, {"type", "--delay", "20", "Muhasebe_Geri"});
        screenshot(QStringLiteral("restore-window-named"));
        keys(win, {"key", "alt+g"});

        const QString detail = home.filePath("program/" + DetailLog::fileName());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QByteArray d = readFile(detail);
                         return d.contains(RestoreJob::textDone().toUtf8()) ||
                                d.contains(RestoreJob::textFailed().toUtf8());
                     },
                     120000),
                 qPrintable(s.since(mark)));
        QTest::qWait(300);
        screenshot(QStringLiteral("restore-window-done"));
        QVERIFY2(readFile(detail).contains(RestoreJob::textDone().toUtf8()),
                 readFile(detail).constData());

        const QString said = s.since(mark);
        const qsizetype verify = said.indexOf("RESTORE VERIFYONLY");
        const qsizetype restore = said.indexOf("RESTORE DATABASE db=Muhasebe_Geri ");
        QVERIFY2(verify >= 0 && verify < restore, qPrintable(said));
        QVERIFY2(!said.contains("REPLACE"), qPrintable(said));
        QVERIFY(s.databases().contains("Muhasebe_Geri"));
        QCOMPARE(leftoverWork(home.path()), QStringList());

        // Esc closes it, and with it the program.
        keys(win, {"key", "Escape"});
        const bool ended = QTest::qWaitFor([] { return restorePrograms().isEmpty(); }, 15000);
        for (qint64 pid : restorePrograms()) ::kill(pid_t(pid), SIGKILL);
        QVERIFY(ended);
    }
};

QTEST_GUILESS_MAIN(TstRestoreE2e)
#include "tst_restore_e2e.moc"
