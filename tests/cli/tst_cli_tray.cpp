// The tray program beside the scheduler service of the same user: while the
// service runs, the window's tick leaves automatic backups to it and says
// so; once it has stopped, the window schedules as it always did. The window
// runs in this process on a fixed clock, the service is the real program on
// a fake calendar, and both share the user's settings, logs and runtime folder.
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/clock.h"
#include "common/texts.h"
#include "schedule/schedulerservice.h"
#include "settings/listfile.h"
#include "support/fakeclock.h"
#include "support/files.h"
#include "support/memorystore.h"
#include "support/sandbox.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {
QString fakeTimeLibrary() {
    for (const QString& dir : QDir("/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs))
        if (QFile::exists("/usr/lib/" + dir + "/faketime/libfaketime.so.1"))
            return "/usr/lib/" + dir + "/faketime/libfaketime.so.1";
    return {};
}
QDateTime on(int day, int h, int m, int s) {
    return QDateTime(QDate(2026, 11, day), QTime(h, m, s));
}
}  // namespace

class TstCliTray : public QObject {
    Q_OBJECT
    QTemporaryDir runtime_;
    std::unique_ptr<Sandbox> sandbox_;

    void startService(QProcess& p, const QString& fakeTime) {
        startProgram(p, {"--scheduler"}, fakeTime);
    }
    // The real program as this user, on a fake calendar when one is given.
    void startProgram(QProcess& p, const QStringList& args, const QString& fakeTime = {}) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* k : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME"})
            e.remove(QString::fromLatin1(k));
        e.insert("HOME", sandbox_->home());
        e.insert("XDG_CONFIG_HOME", sandbox_->filePath("config"));
        e.insert("XDG_RUNTIME_DIR", runtime_.path());
        e.insert("MORVANE_PROGRAM_DIR", sandbox_->folder());
        if (!fakeTime.isEmpty()) {
            e.insert("LD_PRELOAD", fakeTimeLibrary());
            e.insert("FAKETIME", "@" + fakeTime);
        }
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(MORVANE_APP_PATH), args);
        QVERIFY(p.waitForStarted());
    }

private slots:
    void initTestCase() {
        // Before anything asks for the runtime folder.
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        sandbox_ = std::make_unique<Sandbox>();
    }

    void serviceSchedulesWhileItRuns() {
        if (fakeTimeLibrary().isEmpty()) QSKIP("faketime is not installed (tools/deps.sh installs it)");
        // An extra file alone, due at 19:00 on the 1st.
        sandbox_->storeEarlierRun();
        sandbox_->store({{"Hedef Surucu", sandbox_->home()},
                         {"Backup Periyodu", "1"},
                         {"Yedekleme Saati", "19:00"},
                         {"En Son Yedekleme", "30.10.2026 19:00:00"}});
        QVERIFY(writeFile(sandbox_->filePath("stok.dbf"), QByteArray(200000, 's')));
        QVERIFY(writeListFile(sandbox_->listPath(),
                              {{"stok.dbf", sandbox_->filePath("stok.dbf"), "200.000 Byte"}}));

        // The tray program is started first, a minute before the set time.
        FixedClock clock(on(1, 18, 59, 30));
        setClock(&clock);
        StartedWindow w(new MemoryCredentialStore(false));
        QVERIFY(w.loaded);
        w->finishStartup();
        const QString tip = w->trayIcon()->toolTip();
        QSignalSpy runs(w.w.get(), &FrmAnaform::autoRunRequested);

        // The service makes the day's backup.
        QProcess service;
        startService(service, "2026-11-01 19:00:05");
        QString seen;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         seen += QString::fromUtf8(service.readAllStandardOutput());
                         return seen.contains("Son yedekleme: 01.11.2026 19:00:") ||
                                service.state() == QProcess::NotRunning;
                     },
                     60000) && seen.contains("Son yedekleme: 01.11.2026 19:00:"),
                 qPrintable(seen + service.readAllStandardError()));
        const QString last = sandbox_->value("En Son Yedekleme");
        QVERIFY(last.startsWith("01.11.2026 19:00:"));

        // The window's tick in the same minute: its own last backup is older,
        // yet it starts nothing, follows the service and says so.
        clock.set(on(1, 19, 0, 30));
        w->timOtoYedekTimer();
        QCOMPARE(runs.count(), 0);
        QCOMPARE(w->sonYedekleme(), parseGeneralDateTime(last));
        QCOMPARE(w->durum(), QStringLiteral("OTOMATİK YEDEKLEME SERVİSTE"));
        QVERIFY(w->trayIcon()->toolTip().startsWith(tip + "\n"));
        QVERIFY(w->trayIcon()->toolTip().contains("zamanlayıcı servisi"));
        QCOMPARE(countCode(logRecords(sandbox_->filePath("yedekleme.log")), 1), 1);
        // The next day's set time is the service's too.
        clock.set(on(2, 19, 0, 5));
        w->timOtoYedekTimer();
        QCOMPARE(runs.count(), 0);

        // Stopped: the window schedules again, from the service's last backup.
        service.terminate();
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 0);
        w->timOtoYedekTimer();
        QCOMPARE(runs.count(), 1);
        QCOMPARE(w->trayIcon()->toolTip(), tip);
        QTRY_VERIFY_WITH_TIMEOUT(!w->runInProgress(), 60000);
        setClock(nullptr);
        w->cmdProgramdanCikClick();
    }

    // A database picked in the window is what the next run backs up, with
    // the window still open and never sent to the tray: the command line's
    // run and the scheduler service's alike.
    void aDatabaseChosenInTheWindowIsTheNextRunsDatabase() {
        StandIn server;
        QVERIFY2(server.start({"--database", "Alfa", "--database", "Muhasebe"}), qPrintable(server.error()));
        sandbox_->storeEarlierRun();
        sandbox_->store({{"Server Adi", server.server()},
                         {"Kullanici Adi", StandIn::kLogin},
                         {"Databaselemi", "1"},
                         {"Secili Database", "Alfa"},
                         {"Hedef Surucu", sandbox_->home()},
                         {"Backup Periyodu", "1"},
                         {"Yedekleme Saati", "19:00"}});
        // Where the password lives for a run with no credential store.
        const QString secret = sandbox_->home() + "/.local/share/Morvane/Morvane Backup";
        QVERIFY(QDir().mkpath(secret));
        QVERIFY(writeFile(secret + "/sifre", StandIn::defaultPassword().toUtf8()));
        QVERIFY(QFile::setPermissions(secret + "/sifre", QFile::ReadOwner | QFile::WriteOwner));
        const QDate today = QDate::currentDate();
        FixedClock clock(QDateTime(today, QTime(10, 0)));
        setClock(&clock);

        auto* store = new MemoryCredentialStore;
        store->entries().insert("Sifre", StandIn::defaultPassword());
        StartedWindow w(store);
        QTreeWidget* list = w->ui().lstTablo;
        QTRY_VERIFY_WITH_TIMEOUT(!list->findItems("Muhasebe", Qt::MatchExactly).isEmpty(), 30000);
        QCOMPARE(list->selectedItems().value(0)->text(0), QStringLiteral("Alfa"));
        list->setCurrentItem(list->findItems("Muhasebe", Qt::MatchExactly).first());

        QProcess run;
        startProgram(run, {"--run-backup"});
        QVERIFY(run.waitForFinished(120000));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
        const QString folder = sandbox_->home() + "/MorvaneBackup/" + today.toString("yyyyMMdd");
        QVERIFY2(QFile::exists(folder + "/Muhasebe.z"), qPrintable(QDir(folder).entryList().join(",")));
        QVERIFY(!QFile::exists(folder + "/Alfa.z"));

        // The service's next set time, the day after.
        SchedulerService service([] {
            auto* s = new MemoryCredentialStore;
            s->entries().insert("Sifre", StandIn::defaultPassword());
            return s;
        }, nullptr);
        QSignalSpy finished(&service, &SchedulerService::runFinished);
        clock.set(QDateTime(today.addDays(1), QTime(19, 0, 10)));
        service.tick();
        QVERIFY(finished.wait(60000));
        QVERIFY2(finished.first().first().toBool(), qPrintable(finished.first().at(1).toString()));
        QVERIFY(QFile::exists(sandbox_->home() + "/MorvaneBackup/" +
                              today.addDays(1).toString("yyyyMMdd") + "/Muhasebe.z"));
        QVERIFY(!server.log().contains("BACKUP db=Alfa"));
        QVERIFY(w->isHidden() && !w->trayIcon()->isVisible());
        setClock(nullptr);
        w->cmdProgramdanCikClick();
    }
};

QTEST_MAIN(TstCliTray)
#include "tst_cli_tray.moc"
