// The real program in a real X display: it starts, shows its window, refuses
// a second copy while the first keeps running, and ends with one log entry.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/xtools.h"
#include "log/activitylog.h"

using namespace morvane;

class TstE2eStartup : public QObject {
    Q_OBJECT
private slots:
    void secondCopyIsRefusedAndFirstKeepsRunning() {
        QTemporaryDir data;
        QProcess first;
        startProgram(first, data.path());
        const QString win = waitForWindow(QStringLiteral("MORVANE YEDEKLEME"));
        QVERIFY2(!win.isEmpty(), "the main window did not appear");
        screenshot(QStringLiteral("main-window"));

        QProcess second;
        startProgram(second, data.path());
        const QString box = waitForWindow(QStringLiteral("^HATA$"));
        QVERIFY2(!box.isEmpty(), "the second copy showed no HATA box");
        screenshot(QStringLiteral("second-copy"));
        xdo({"windowactivate", "--sync", box});
        xdo({"key", "--window", box, "Return"});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(first.state(), QProcess::Running);

        // The first copy ends by its exit button's shortcut: one termination entry.
        exitProgram(win);
        QVERIFY(first.waitForFinished(15000));
        QFile log(QDir(data.path()).filePath("yedekleme.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        QCOMPARE(all.size(), 60);
        QCOMPARE(LogKaydi::decode(all).kod, quint8(3));
    }

    void crashedCopyDoesNotBlockTheNext() {
        QTemporaryDir data;
        QProcess p;
        startProgram(p, data.path());
        QVERIFY(!waitForWindow(QStringLiteral("MORVANE YEDEKLEME")).isEmpty());
        p.kill();
        p.waitForFinished();
        QProcess again;
        startProgram(again, data.path());
        const QString win = waitForWindow(QStringLiteral("MORVANE YEDEKLEME"));
        QVERIFY2(!win.isEmpty(), "a crashed copy's lock blocked the next start");
        QVERIFY(waitForWindow(QStringLiteral("^HATA$"), 1500).isEmpty());
        exitProgram(win);
        QVERIFY(again.waitForFinished(15000));
    }
};

QTEST_GUILESS_MAIN(TstE2eStartup)
#include "tst_e2e_startup.moc"
