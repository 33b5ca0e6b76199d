// The window and its notification-area icon, in process, in a real X display,
// where pop-ups grab the keyboard as they do on a desktop.
// Runs twice: with a tray host, and without one (a desktop with no
// notification area), where a tray host appears later.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "common/paths.h"
#include "shell/frmanaform.h"
#include "support/memorystore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

class TstTrayWindow : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    bool trayHost_ = qEnvironmentVariable("MORVANE_TRAY_HOST") == QLatin1String("1");

private slots:

    // Esc closes the pop-up that is open and leaves the window where it is;
    // only an Esc that reaches the window sends it to the tray (or, without
    // one, to the task bar). A menu opened
    // from the menu bar leaves the bar in keyboard navigation, which the next
    // Esc ends, as everywhere else.
    void escapeClosesAnOpenPopUpFirst_data() {
        QTest::addColumn<QString>("popUp");
        QTest::addColumn<int>("taken");  // Escs that do not reach the window
        QTest::newRow("target drive list") << "Drive1" << 1;
        QTest::newRow("date picker's calendar") << "dtTarih" << 1;
        QTest::newRow("Dosya menu") << "mnuDosya" << 2;
        QTest::newRow("İşlemler menu") << "mnuIslemler" << 2;
        QTest::newRow("none, focus in a text box") << "" << 0;
        QTest::newRow("none, focus on the drive list") << "-Drive1" << 0;
        QTest::newRow("none, focus on the date") << "-dtTarih" << 0;
    }
    void escapeClosesAnOpenPopUpFirst() {
        QFETCH(QString, popUp);
        QFETCH(int, taken);
        StartedWindow started(new MemoryCredentialStore);
        FrmAnaform& w = *started.w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const auto& c = w.ui();
        QWidget* focus = c.txtServer;
        if (popUp.endsWith("Drive1")) focus = c.Drive1;
        if (popUp.endsWith("dtTarih")) focus = c.dtTarih;
        focus->setFocus();
        if (popUp == "Drive1") c.Drive1->showPopup();
        if (popUp == "dtTarih") {
            // The arrow at the right end opens the calendar.
            QTest::mouseClick(c.dtTarih, Qt::LeftButton, {},
                              QPoint(c.dtTarih->width() - 6, c.dtTarih->height() / 2));
        }
        if (popUp.startsWith("mnu")) {
            QMenu* menu = popUp == "mnuDosya" ? c.mnuDosya : c.mnuIslemler;
            QMenuBar* bar = w.menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        }
        const bool open = taken > 0;
        QTRY_COMPARE(QApplication::activePopupWidget() != nullptr, open);

        // Delivered as the window system delivers a key: to the window that
        // has the keyboard, the open pop-up's if there is one.
        auto escape = [&w] {
            QWidget* popup = QApplication::activePopupWidget();
            QTest::keyClick((popup ? popup : static_cast<QWidget*>(&w))->windowHandle(),
                            Qt::Key_Escape);
        };
        auto gone = [&w] { return !w.isVisible() || w.isMinimized(); };
        for (int i = 0; i < taken; ++i) {
            escape();
            QVERIFY2(!gone(), qPrintable(QStringLiteral("Esc %1 went to the tray").arg(i + 1)));
        }
        QVERIFY(!QApplication::activePopupWidget());
        escape();
        QVERIFY(gone());
        w.cmdProgramdanCikClick();
    }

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
