// A Windows copy lists itself among the user's log-in programs at its first
// start only: the rule, played on settings files instead of the registry.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "platform/autostart.h"

using namespace morvane;

Q_DECLARE_METATYPE(morvane::AutostartResult)

class TstAutostart : public QObject {
    Q_OBJECT
private slots:
    void runCommand_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("spaces") << "C:/Program Files/Morvane/morvane-backup.exe"
                                << R"("C:\Program Files\Morvane\morvane-backup.exe")";
        QTest::newRow("Turkish letters") << "D:/Yedekleme Ünitesi/morvane-backup.exe"
                                         << R"("D:\Yedekleme Ünitesi\morvane-backup.exe")";
        QTest::newRow("already native") << R"(C:\Morvane\morvane-backup.exe)"
                                        << R"("C:\Morvane\morvane-backup.exe")";
    }
    void runCommand() {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(runCommandFor(path), command);
    }

    void firstStartOnly_data() {
        QTest::addColumn<QString>("listedBefore");  // our Run value before the start, if any
        QTest::addColumn<bool>("doneBefore");       // an earlier start registered already
        QTest::addColumn<AutostartResult>("result");
        QTest::addColumn<QString>("listedAfter");
        const QString ours = QStringLiteral(R"("C:\Morvane\morvane-backup.exe")");
        const QString other = QStringLiteral(R"("E:\Kurulum\morvane-backup.exe" /x)");
        QTest::newRow("first start") << QString() << false << AutostartResult::Registered << ours;
        // The user took it off after the first start: that choice stands.
        QTest::newRow("removed by the user")
            << QString() << true << AutostartResult::AlreadyDone << QString();
        // An installer or an administrator listed it their way: left as it is.
        QTest::newRow("listed by someone else")
            << other << false << AutostartResult::AlreadyListed << other;
        QTest::newRow("later start") << ours << true << AutostartResult::AlreadyDone << ours;
    }
    void firstStartOnly() {
        QFETCH(QString, listedBefore);
        QFETCH(bool, doneBefore);
        QFETCH(AutostartResult, result);
        QFETCH(QString, listedAfter);
        QTemporaryDir dir;
        QSettings run(dir.filePath("run.ini"), QSettings::IniFormat);
        QSettings own(dir.filePath("own.ini"), QSettings::IniFormat);
        run.setValue("OneDrive", "C:\\OneDrive.exe /background");
        if (!listedBefore.isEmpty()) run.setValue(kRunValueName, listedBefore);
        if (doneBefore) own.setValue(kAutostartDoneKey, true);

        QCOMPARE(registerRunAtFirstStart(run, own, "C:/Morvane/morvane-backup.exe"), result);

        QSettings runAfter(dir.filePath("run.ini"), QSettings::IniFormat);
        QCOMPARE(runAfter.value(kRunValueName).toString(), listedAfter);
        QCOMPARE(runAfter.value("OneDrive").toString(),
                 QStringLiteral("C:\\OneDrive.exe /background"));
        QVERIFY(QSettings(dir.filePath("own.ini"), QSettings::IniFormat)
                    .value(kAutostartDoneKey)
                    .toBool());
        // A second start changes nothing more.
        QCOMPARE(registerRunAtFirstStart(run, own, "C:/Elsewhere/morvane-backup.exe"),
                 AutostartResult::AlreadyDone);
        QCOMPARE(QSettings(dir.filePath("run.ini"), QSettings::IniFormat)
                     .value(kRunValueName)
                     .toString(),
                 listedAfter);
    }

    void unwritableRunKeyIsRetried() {
        // A Run key that cannot be written is not remembered as done.
        QTemporaryDir dir;
        QFile blocker(dir.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSettings run(dir.filePath("not-a-folder/run.ini"), QSettings::IniFormat);
        QSettings own(dir.filePath("own.ini"), QSettings::IniFormat);
        QCOMPARE(registerRunAtFirstStart(run, own, "C:/Morvane/morvane-backup.exe"),
                 AutostartResult::Failed);
        QVERIFY(!own.contains(kAutostartDoneKey));

        QSettings writable(dir.filePath("run.ini"), QSettings::IniFormat);
        QCOMPARE(registerRunAtFirstStart(writable, own, "C:/Morvane/morvane-backup.exe"),
                 AutostartResult::Registered);
    }
};

QTEST_GUILESS_MAIN(TstAutostart)
#include "tst_autostart.moc"
