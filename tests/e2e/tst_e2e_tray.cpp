// The notification-area icon of the real program, driven through X like a user would.
#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "common/texts.h"
#include "e2e/xtools.h"
#include "log/activitylog.h"
#include "settings/listfile.h"
#include "support/files.h"
#include "support/standin.h"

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

    void runFromTheTrayMenuShowsTheBusyIconUntilItEnds() {
        // A run of the extra files alone (database switch off), with a file
        // large enough that the run lasts a few seconds.
        prog_.kill();
        prog_.waitForFinished();
        const QString big = QDir(data_.path()).filePath("buyuk-dosya.bin");
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (int i = 0; i < 160; ++i) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                                      block.size() / 4);
                f.write(block);
            }
        }
        QVERIFY(writeListFile(QDir(data_.path()).filePath("liste.ini"),
                              {{"buyuk-dosya.bin", big, sizeText(QFileInfo(big).size())}}));
        QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvane Backup"));
        {
            QSettings s;
            s.beginGroup(QStringLiteral("Ayarlar"));
            s.setValue(QStringLiteral("Databaselemi"), QStringLiteral("0"));
        }
        startProgram(prog_, data_.path());
        QVERIFY(waitForTrayIconCount(1));
        QTest::qWait(500);
        const QColor idle = averageColour(trayIcons().first());
        QVERIFY2(idle.blue() > idle.red(), qPrintable(idle.name()));

        QVERIFY(openTrayMenu());
        xdo({"key", "Down", "Return"});  // the first entry: "Yedekleme İşlemini Başlat (Backup)"
        // Busy: the orange icon while the run lasts.
        QElapsedTimer t;
        t.start();
        bool sawBusy = false;
        while (!sawBusy && t.elapsed() < 10000) {
            const QStringList icons = trayIcons();
            if (!icons.isEmpty()) {
                const QColor c = averageColour(icons.first());
                sawBusy = c.red() > c.blue() + 40;
            }
            if (!sawBusy) QTest::qWait(100);
        }
        screenshot(QStringLiteral("tray-busy"));
        QVERIFY2(sawBusy, "no busy icon during the run");
        QCOMPARE(trayIcons().size(), 1);
        // The run ends with code 1 and the program's own icon again.
        const QString log = QDir(data_.path()).filePath("yedekleme.log");
        QTRY_VERIFY_WITH_TIMEOUT(!testing::logRecords(log).isEmpty() && testing::logRecords(log).last().kod == 1,
                                 120000);
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            const QStringList icons = trayIcons();
            if (icons.size() != 1) return false;
            const QColor c = averageColour(icons.first());
            return c.blue() > c.red();
        }(), 10000);
    }

    void exitFromTheTrayMenuLogsOnce() {
        QVERIFY(openTrayMenu());
        xdo({"key", "Up", "Return"});  // the last entry: "Programdan Çık"
        QVERIFY(prog_.waitForFinished(15000));
        const auto log = testing::logRecords(QDir(data_.path()).filePath("yedekleme.log"));
        QCOMPARE(testing::countCode(log, 3), 1);
        QCOMPARE(log.last().kod, quint8(3));
        QCOMPARE(log.last().aciklama, QStringLiteral("PROGRAM SONLANDIRILDI"));
    }

    // A machine that is behind: its gap notice is on screen when the person
    // right-clicks the icon to start a backup. The menu comes, the icon
    // stays, and the backup of the database completes.
    void rightClickWhileANoticeShowsStartsABackup() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir data, target;
        QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvane Backup"));
        {
            QSettings s;
            s.beginGroup(QStringLiteral("Ayarlar"));
            s.setValue(QStringLiteral("Server Adi"), server.server());
            s.setValue(QStringLiteral("Kullanici Adi"), QString::fromLatin1(StandIn::kLogin));
            // As an older copy kept it: the program moves it into the store.
            s.setValue(QStringLiteral("Sifre"), StandIn::defaultPassword());
            s.setValue(QStringLiteral("Databaselemi"), QStringLiteral("1"));
            s.setValue(QStringLiteral("Secili Database"), QStringLiteral("Muhasebe"));
            s.setValue(QStringLiteral("Hedef Surucu"), target.path());
            s.setValue(QStringLiteral("Backup Periyodu"), QStringLiteral("1"));
            // Half a day away: the schedule starts nothing meanwhile.
            s.setValue(QStringLiteral("Yedekleme Saati"),
                       QTime::currentTime().addSecs(12 * 3600).toString(QStringLiteral("HH:mm")));
            s.setValue(QStringLiteral("En Son Yedekleme"),
                       generalDateTime(QDateTime::currentDateTime().addDays(-10)));
        }
        QProcess prog;
        startProgram(prog, data.path());
        QVERIFY(waitForTrayIconCount(1));
        // The notice is the program's one window beside its icon.
        QTRY_VERIFY_WITH_TIMEOUT(!programWindows().isEmpty(), 20000);
        screenshot(QStringLiteral("tray-notice"));

        const bool menu = openTrayMenu();
        QVERIFY2(prog.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the program ended: status %1, code %2")
                                .arg(prog.exitStatus())
                                .arg(prog.exitCode())));
        QVERIFY(menu);
        QCOMPARE(trayIcons().size(), 1);
        xdo({"key", "Down", "Return"});  // "Yedekleme İşlemini Başlat (Backup)"
        // Until the run has ended, one way or the other.
        const QString log = QDir(data.path()).filePath("yedekleme.log");
        const auto ended = [&] {
            for (const LogKaydi& r : testing::logRecords(log))
                if (r.kod == 1 || r.aciklama == QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(prog.state() != QProcess::Running || ended(), 120000);
        QCOMPARE(prog.state(), QProcess::Running);
        QCOMPARE(testing::logRecords(log).last().kod, quint8(1));
        QCOMPARE(server.log().count("BACKUP DATABASE"), 1);
        QCOMPARE(trayIcons().size(), 1);
        QVERIFY(waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), 500).isEmpty());
        prog.kill();
        prog.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TstE2eTray)
#include "tst_e2e_tray.moc"
