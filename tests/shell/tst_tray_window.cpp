// The window and its notification-area icon, in process, in a real X display,
// where pop-ups grab the keyboard as they do on a desktop.
// Runs twice: with a tray host, and without one (a desktop with no
// notification area), where a tray host appears later.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/clock.h"
#include "common/paths.h"
#include "platform/lockkeys.h"
#include "shell/frmanaform.h"
#include "support/fakeclock.h"
#include "support/memorystore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

class TstTrayWindow : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    bool trayHost_ = qEnvironmentVariable("MORVANE_TRAY_HOST") == QLatin1String("1");

private slots:

    // First on purpose: this window asks the desktop's credential store, whose
    // answer comes after the window is gone, while the next tests run.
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
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
        QVERIFY(!icon->isVisible());
        // Minimizing sends it to the tray.
        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(icon->isVisible());
        w.cmdProgramdanCikClick();
        QVERIFY(!icon->isVisible());
    }

    // A press of the icon while a notice shows reaches the program as a
    // click on the notice and then as the press itself, both from inside
    // the icon's own handler: a left click and a click on the notice bring
    // the window, a right click leaves it to the menu.
    void clicksWhileANoticeShows_data() {
        QTest::addColumn<int>("press");  // the icon's ActivationReason after the notice's click; -1: none
        QTest::addColumn<bool>("windowComes");
        QTest::newRow("left click on the icon") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("right click on the icon") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click on the icon") << int(QSystemTrayIcon::MiddleClick) << false;
        QTest::newRow("click on the notice") << -1 << true;
    }
    void clicksWhileANoticeShows() {
        QFETCH(int, press);
        QFETCH(bool, windowComes);
        StartedWindow w(new MemoryCredentialStore);
        w->finishStartup();
        QSystemTrayIcon* icon = w->trayIcon();
        const bool iconWasThere = icon->isVisible();
        emit icon->messageClicked();
        if (press >= 0) emit icon->activated(QSystemTrayIcon::ActivationReason(press));
        // Nothing is answered from inside the handler.
        QVERIFY(w->isHidden() || w->isMinimized());
        QCOMPARE(icon->isVisible(), iconWasThere);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCOMPARE(w->isVisible() && !w->isMinimized(), windowComes);
        QCOMPARE(icon->isVisible(), iconWasThere && !windowComes);
        w->cmdProgramdanCikClick();
    }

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

    // At rest the status bar is left alone; the moment the window shows, its
    // date, time and keyboard lights are the present ones.
    void statusBarIsRightWhenTheWindowShows() {
        FixedClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 0)));
        setClock(&clock);
        StartedWindow w(new MemoryCredentialStore);
        w->finishStartup();
        auto* timer = w->findChild<QTimer*>("statusClock");
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        const auto& panel = w->ui().statusPanel;
        const struct {
            QDateTime at;
            const char* date;
            const char* time;
        } visits[] = {{QDateTime(QDate(2024, 5, 7), QTime(11, 30)), "07.05.2024", "11:30"},
                      {QDateTime(QDate(2024, 12, 31), QTime(23, 59)), "31.12.2024", "23:59"}};
        for (const auto& v : visits) {
            // While it was away: another day, and Caps Lock pressed.
            clock.set(v.at);
            const bool caps = lockKeyState().capsLock;
            QProcess::execute(QStringLiteral("xdotool"), {"key", "Caps_Lock"});
            QTRY_COMPARE(lockKeyState().capsLock, !caps);
            w->bringForward();
            QVERIFY(w->isVisible() && !w->isMinimized());
            QVERIFY(timer->isActive());
            QCOMPARE(panel[1]->text(), QString::fromLatin1(v.date));
            QCOMPARE(panel[2]->text(), QString::fromLatin1(v.time));
            QCOMPARE(panel[3]->isEnabled(), !caps);
            w->cmdKapatClick();
            QTRY_VERIFY(!timer->isActive());
        }
        // Back as it was: an even number of presses.
        setClock(nullptr);
        w->cmdProgramdanCikClick();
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
