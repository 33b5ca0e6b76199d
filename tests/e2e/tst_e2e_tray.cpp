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

    void rightClickIcon() {
        xdo({"mousemove", "--window", trayIcons().first(), "11", "11", "click", "3"});
        QTest::qWait(600);
    }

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
        xdo({"mousemove", "--window", win, "300", "300"});
        xdo({"key", "--window", win, "Escape"});
        QVERIFY(waitForTrayIconCount(1));
        QVERIFY(waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), 500).isEmpty());
    }

    void rightClickShowsTheDosyaMenu() {
        rightClickIcon();
        screenshot(QStringLiteral("tray-menu"));
        // The pop-up is a second mapped window of the program, besides the icon.
        const QString ids = xdo({"search", "--onlyvisible", "--classname", "morvane-backup"});
        QVERIFY2(ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() >= 2, qPrintable(ids));
        // "Minimize Et (Taskbara İndir)" while in the tray: still exactly one icon.
        xdo({"key", "Up", "Up", "Return"});
        QTest::qWait(500);
        QCOMPARE(trayIcons().size(), 1);
    }

    void exitFromTheTrayMenuLogsOnce() {
        rightClickIcon();
        xdo({"key", "Up", "Return"});  // the last entry: "Programdan Çık"
        QVERIFY(prog_.waitForFinished(15000));
        QFile log(QDir(data_.path()).filePath("yedekleme.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        QCOMPARE(all.size(), 60);
        QCOMPARE(LogKaydi::decode(all).kod, quint8(3));
        QCOMPARE(LogKaydi::decode(all).aciklama, QStringLiteral("PROGRAM SONLANDIRILDI"));
    }
};

QTEST_GUILESS_MAIN(TstE2eTray)
#include "tst_e2e_tray.moc"
