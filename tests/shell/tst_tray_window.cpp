// The window and its notification-area icon, in process, in a real X display.
// Runs twice: with a tray host, and without one (a desktop with no
// notification area), where a tray host appears later.
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "common/paths.h"
#include "shell/frmanaform.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

class TstTrayWindow : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    bool trayHost_ = qEnvironmentVariable("MORVANE_TRAY_HOST") == QLatin1String("1");

private slots:

    void withATrayHost() {
        if (!trayHost_) QSKIP("runs with a tray host");
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        FrmAnaform w;
        QVERIFY(w.load());
        w.finishStartup();
        QVERIFY(!w.isVisible());
        QVERIFY(w.trayIcon());
        QVERIFY(w.trayIcon()->isVisible());
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Morvane Yedekleme Ünitesi"));
        QCOMPARE(w.trayIcon()->contextMenu(), w.ui().mnuDosya);
        QSystemTrayIcon* icon = w.trayIcon();
        // Going to the tray again while there adds no second icon.
        w.cmdKapatClick();
        QCOMPARE(w.trayIcon(), icon);
        QCOMPARE(w.findChildren<QSystemTrayIcon*>().size(), 1);
        // The busy icon comes and goes with a run.
        const qint64 plain = icon->icon().cacheKey();
        w.setTrayBusy(true);
        QVERIFY(icon->icon().cacheKey() != plain);
        w.setTrayBusy(false);
        // Back from the tray: the window in its normal state, no icon.
        emit icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
        QVERIFY(!icon->isVisible());
        // Minimizing sends it to the tray.
        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(icon->isVisible());
        w.cmdProgramdanCikClick();
        QVERIFY(!icon->isVisible());
    }

    void withoutATrayHostUntilOneAppears() {
        if (trayHost_) QSKIP("runs without a tray host");
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        FrmAnaform w;
        QVERIFY(w.load());
        w.finishStartup();
        // Hiding would leave the program unreachable: it waits in the task bar.
        QVERIFY(w.isVisible());
        QVERIFY(w.windowState() & Qt::WindowMinimized);
        QVERIFY(!w.trayIcon() || !w.trayIcon()->isVisible());
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                "--height", "24", "--SetDockType", "false", "--transparent",
                                                "false"});
        QVERIFY(trayer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(w.trayIcon() && w.trayIcon()->isVisible(), 15000);
        QVERIFY(!w.isVisible());
        w.cmdProgramdanCikClick();
        trayer.kill();
        trayer.waitForFinished();
    }
};

QTEST_MAIN(TstTrayWindow)
#include "tst_tray_window.moc"
