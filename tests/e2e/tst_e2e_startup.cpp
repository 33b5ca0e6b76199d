// The real program in a real X display: it starts, shows its window, refuses
// a second copy while the first keeps running (and comes forward), and ends
// with one log entry.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/xtools.h"
#include "log/activitylog.h"
#include "support/files.h"

using namespace morvane;

class TstE2eStartup : public QObject {
    Q_OBJECT

    // Starts the program and brings its window out of the tray.
    QString startAndShow(QProcess& p, const QString& data) {
        startProgram(p, data);
        // The icon is read once: one seen a moment ago may already be gone.
        QStringList icons;
        if (!QTest::qWaitFor([&] { return (icons = trayIcons()).size() == 1; }, 15000)) return {};
        xdo({"mousemove", "--window", icons.first(), "11", "11", "click", "1"});
        return waitForWindow(QStringLiteral("MORVANE YEDEKLEME"));
    }

private slots:
    // First: the later tests hand the keyboard to windows with xdotool, and
    // with no window manager the focus they leave behind is not a desktop's.
    void secondCopyBringsTheRunningWindowOutOfTheTray() {
        // The copy started at log-in waits in the tray; the user starts the
        // program again from the menu.
        QTemporaryDir data;
        QProcess first;
        startProgram(first, data.path());
        QVERIFY(waitForTrayIconCount(1));
        QVERIFY(waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), 500).isEmpty());

        QProcess second;
        startProgram(second, data.path());
        const QString win = waitForWindow(QStringLiteral("MORVANE YEDEKLEME"));
        QVERIFY2(!win.isEmpty(), "the running copy's window did not come forward");
        const QString box = waitForWindow(QStringLiteral("^HATA$"));
        QVERIFY2(!box.isEmpty(), "the second copy showed no HATA box");
        QVERIFY(waitForTrayIconCount(0));
        screenshot(QStringLiteral("second-copy-window-forward"));
        // A real key press (XTEST) goes to the box, which has the keyboard.
        xdo({"mousemove", "--window", box, "10", "10"});
        xdo({"key", "Return"});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(first.state(), QProcess::Running);
        exitProgram(win);
        QVERIFY(first.waitForFinished(15000));
    }

    void secondCopyIsRefusedAndFirstKeepsRunning() {
        QTemporaryDir data;
        QProcess first;
        const QString win = startAndShow(first, data.path());
        QVERIFY2(!win.isEmpty(), "the main window did not appear");
        screenshot(QStringLiteral("main-window"));

        QProcess second;
        startProgram(second, data.path());
        const QString box = waitForWindow(QStringLiteral("^HATA$"));
        QVERIFY2(!box.isEmpty(), "the second copy showed no HATA box");
        screenshot(QStringLiteral("second-copy"));
        xdo({"mousemove", "--window", box, "10", "10"});
        xdo({"key", "--window", box, "Return"});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(trayIcons().size(), 0);  // the window is out, so no icon; the second copy added none

        // The first copy ends by its exit button's shortcut: one termination entry.
        exitProgram(win);
        QVERIFY(first.waitForFinished(15000));
        // Start-up may have logged its database reading; the exit adds exactly one code-3 entry, last.
        const auto log = testing::logRecords(QDir(data.path()).filePath("yedekleme.log"));
        QCOMPARE(testing::countCode(log, 3), 1);
        QCOMPARE(log.last().kod, quint8(3));
    }

    void crashedCopyDoesNotBlockTheNext() {
        QTemporaryDir data;
        QProcess p;
        startProgram(p, data.path());
        QVERIFY(waitForTrayIconCount(1));
        p.kill();
        p.waitForFinished();
        // The killed copy's icon leaves the tray host a moment later.
        QVERIFY(waitForTrayIconCount(0));
        QProcess again;
        const QString win = startAndShow(again, data.path());
        QVERIFY2(!win.isEmpty(), "a crashed copy's lock blocked the next start");
        QVERIFY(waitForWindow(QStringLiteral("^HATA$"), 1500).isEmpty());
        exitProgram(win);
        QVERIFY(again.waitForFinished(15000));
    }
};

QTEST_GUILESS_MAIN(TstE2eStartup)
#include "tst_e2e_startup.moc"
