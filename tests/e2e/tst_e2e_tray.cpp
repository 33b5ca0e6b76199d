// The notification-area icon of the real program, driven through X like a user would.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/xtools.h"
#include "log/activitylog.h"

using namespace morvane;

class TstE2eTray : public QObject {
    Q_OBJECT
    QTemporaryDir data_;
    QProcess prog_;


private slots:
    void freshStartEndsInTheTrayWithOneIcon() {
        startProgram(prog_, data_.path());
        QVERIFY2(waitForTrayIconCount(1), "no tray icon after start-up");
        QTest::qWait(500);
        QCOMPARE(trayIcons().size(), 1);
        QVERIFY(waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), 500).isEmpty());
        screenshot(QStringLiteral("tray-after-start"));
        // The program's own icon: mostly the dark blue of its drum.
        const QColor c = averageColour(trayIcons().first());
        QVERIFY2(c.blue() > c.red(), qPrintable(c.name()));
    }

    void leftClickBringsTheWindowBackAndRemovesTheIcon() {
        xdo({"mousemove", "--window", trayIcons().first(), "11", "11", "click", "1"});
        const QString win = waitForWindow(QStringLiteral("MORVANE YEDEKLEME"));
        QVERIFY(!win.isEmpty());
        QVERIFY(waitForTrayIconCount(0));
        // Esc sends it back.
        // A real key press (XTEST): with no window manager the focus follows the pointer.
        xdo({"mousemove", "--window", win, "300", "300"});
        xdo({"key", "Escape"});
        QVERIFY(waitForTrayIconCount(1));
        QVERIFY(waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), 500).isEmpty());
    }

    void rightClickShowsTheDosyaMenu() {
        QVERIFY2(openTrayMenu(), "no pop-up menu on a right click");
        screenshot(QStringLiteral("tray-menu"));
        // "Minimize Et (Taskbara İndir)" while in the tray: still exactly one icon.
        xdo({"key", "Up", "Up", "Return"});
        QTest::qWait(500);
        QCOMPARE(trayIcons().size(), 1);
    }

    void exitFromTheTrayMenuLogsOnce() {
        QVERIFY(openTrayMenu());
        xdo({"key", "Up", "Return"});  // the last entry: "Programdan Çık"
        QVERIFY(prog_.waitForFinished(15000));
        QFile log(QDir(data_.path()).filePath("yedekleme.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        int terminations = 0;
        for (qsizetype at = 0; at + 60 <= all.size(); at += 60)
            terminations += LogKaydi::decode(QByteArrayView(all).sliced(at, 60)).kod == 3;
        QCOMPARE(terminations, 1);
        const LogKaydi last = LogKaydi::decode(QByteArrayView(all).sliced(all.size() - 60, 60));
        QCOMPARE(last.kod, quint8(3));
        QCOMPARE(last.aciklama, QStringLiteral("PROGRAM SONLANDIRILDI"));
    }
};

QTEST_GUILESS_MAIN(TstE2eTray)
#include "tst_e2e_tray.moc"
