// Left alone on a server: the database is the stored one by name, a server
// that comes up after the program still gets its backup at the set time, a
// target drive that is not there is kept and named.
#include <QComboBox>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "archive/manifest.h"
#include "common/clock.h"
#include "run/backupjob.h"
#include "run/runsettings.h"
#include "schedule/schedulerservice.h"
#include "shell/frmanaform.h"
#include "support/fakeclock.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

QString selected(const QTreeWidget* t) {
    const auto s = t->selectedItems();
    return s.isEmpty() ? QString() : s.first()->text(0);
}

// The settings of a copy that backs up `database` on `server` every evening
// at 19:00, into the sandbox's home.
void storeSettings(Sandbox& fx, const QString& server, const QString& database) {
    fx.storeEarlierRun();
    fx.store({{"Server Adi", server},
              {"Kullanici Adi", "sa"},
              {"Databaselemi", "1"},
              {"Backup Periyodu", "1"},
              {"Yedekleme Saati", "19:00"},
              {"Hedef Surucu", fx.home()},
              {"Secili Database", database},
              {"Liste Sirasi", "1"},
              {"En Son Yedekleme", "29.03.2005 19:00:00"}});
}

// Settings naming a stand-in that is down, on a port it comes back on at its
// next start; the port, or -1 when the stand-in did not start.
int storeDownServer(Sandbox& fx, StandIn& server) {
    if (!server.start()) return -1;
    const int port = server.stopHoldingPort();
    if (!port) return -1;
    storeSettings(fx, QStringLiteral("127.0.0.1,%1").arg(port), "Muhasebe");
    return port;
}

MemoryCredentialStore* storeWithPassword() {
    auto* s = new MemoryCredentialStore;
    s->entries().insert("Sifre", StandIn::defaultPassword());
    return s;
}

}  // namespace

class TstUnattended : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { setClock(nullptr); }

    // A database created on the server moves the rows: the stored name still
    // picks the right one; a name the server no longer has backs up nothing.
    void theDatabaseIsRememberedByName() {
        Sandbox fx;
        StandIn server;
        QVERIFY2(server.start({"--database", "Alfa", "--database", "master", "--database",
                               "Muhasebe=2048", "--database", "Stok"}),
                 qPrintable(server.error()));
        storeSettings(fx, server.server(), "Muhasebe");
        {
            StartedWindow w(storeWithPassword());
            QTRY_COMPARE_WITH_TIMEOUT(w->ui().lstTablo->topLevelItemCount(), 4, 30000);
            QCOMPARE(selected(w->ui().lstTablo), QStringLiteral("Muhasebe"));
            QSignalSpy done(w.w.get(), &FrmAnaform::runFinished);
            w->cmdYedeklemeClick();
            QVERIFY(done.wait(60000));
            QVERIFY(done.first().first().toBool());
        }
        const QString folder = fx.home() + "/MorvaneBackup/" + QDate::currentDate().toString("yyyyMMdd");
        QVERIFY(QFile::exists(folder + "/Muhasebe.z"));

        fx.store({{"Secili Database", "Silinmis"}});
        StartedWindow w(storeWithPassword());
        QTRY_COMPARE_WITH_TIMEOUT(w->ui().lstTablo->topLevelItemCount(), 4, 30000);
        QCOMPARE(selected(w->ui().lstTablo), QString());
        QSignalSpy done(w.w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), false);
        const auto log = logRecords(fx.filePath("yedekleme.log"));
        QCOMPARE(log.last().kod, quint8(4));
        QVERIFY(w->ui().lblEtiket[0]->toolTip().contains("Silinmis"));
        QCOMPARE(server.log().count("BACKUP DATABASE"), 1);
    }

    // The program starts before the database service: the list fills by
    // itself a few minutes later, and the run at the set time backs up the
    // stored database.
    void aServerThatComesUpLaterGetsItsBackup() {
        Sandbox fx;
        StandIn server;
        const int port = storeDownServer(fx, server);
        QVERIFY2(port > 0, qPrintable(server.error()));
        FixedClock clock(QDateTime(QDate(2005, 3, 30), QTime(18, 50)));
        setClock(&clock);
        // Watched from before the first turn of the event loop: a refused
        // connection may be told before the password wait would end.
        StartedWindow w(storeWithPassword(), false);
        QSignalSpy listed(w.w.get(), &FrmAnaform::databaseListRead);
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 1, 30000);
        QCOMPARE(listed.first().first().toBool(), false);

        QVERIFY2(server.start(), qPrintable(server.error()));
        clock.set(QDateTime(QDate(2005, 3, 30), QTime(18, 54)));
        w->timOtoYedekTimer();
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 2, 30000);
        QCOMPARE(listed.last().first().toBool(), true);
        QCOMPARE(selected(w->ui().lstTablo), QStringLiteral("Muhasebe"));

        QSignalSpy done(w.w.get(), &FrmAnaform::runFinished);
        clock.set(QDateTime(QDate(2005, 3, 30), QTime(19, 0)));
        w->timOtoYedekTimer();
        QVERIFY(done.wait(60000));
        QVERIFY(done.first().first().toBool());
        QVERIFY(QFile::exists(fx.home() + "/MorvaneBackup/20050330/Muhasebe.z"));
    }

    // What needs a person reaches the notification area: a gap in the backups
    // at start and then once a day, and every failed automatic run. A good
    // run stays quiet.
    void failuresAndGapsAreToldInTheTray() {
        Sandbox fx;
        StandIn server;
        const int port = storeDownServer(fx, server);
        QVERIFY2(port > 0, qPrintable(server.error()));
        FixedClock clock(QDateTime(QDate(2005, 4, 1), QTime(18, 58)));
        setClock(&clock);
        QVERIFY(writeFile(fx.filePath("yedekleme-suruyor"), "31.03.2005 19:00:03\n"));
        {
            ActivityLog log;
            QVERIFY(log.open(fx.filePath("yedekleme.log")));
            QVERIFY(log.append(1, "YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ",
                               QDateTime(QDate(2005, 3, 29), QTime(19, 0))));
        }
        StartedWindow w(storeWithPassword());
        QSignalSpy gapChecked(w.w.get(), &FrmAnaform::gapChecked);
        w->finishStartup();
        // The run the program died in, and the gap since 29.03, older than a
        // day plus the period.
        QVERIFY(gapChecked.wait());
        QCOMPARE(w.notices.size(), 2);
        QVERIFY2(w.notices[0].startsWith("! 31.03.2005 19:00:03 tarihinde başlayan yedekleme bitmedi"),
                 qPrintable(w.notices[0]));
        QVERIFY2(w.notices[1].startsWith("! Son yedekleme 3 gün önce"), qPrintable(w.notices[1]));
        w.notices.clear();
        clock.set(QDateTime(QDate(2005, 4, 1), QTime(18, 59)));
        w->timOtoYedekTimer();
        QCOMPARE(w.notices.size(), 0);

        QSignalSpy done(w.w.get(), &FrmAnaform::runFinished);
        clock.set(QDateTime(QDate(2005, 4, 1), QTime(19, 0)));
        w->timOtoYedekTimer();
        QVERIFY(done.wait(60000));
        QVERIFY(!done.last().first().toBool());
        QCOMPARE(w.notices.size(), 1);
        QVERIFY2(w.notices[0].startsWith("! YEDEKLEME İŞLEMİ YAPILAMADI ! "), qPrintable(w.notices[0]));

        clock.set(QDateTime(QDate(2005, 4, 2), QTime(0, 1)));
        w->timOtoYedekTimer();
        QVERIFY(gapChecked.wait());
        QCOMPARE(w.notices.size(), 2);
        QVERIFY(w.notices[1].startsWith("! Son yedekleme 4 gün önce"));

        // The server is back: the next day's run succeeds, and nothing more is said.
        QVERIFY2(server.start(), qPrintable(server.error()));
        clock.set(QDateTime(QDate(2005, 4, 2), QTime(19, 0)));
        w->timOtoYedekTimer();
        QVERIFY(done.wait(60000));
        QVERIFY(done.last().first().toBool());
        clock.set(QDateTime(QDate(2005, 4, 3), QTime(0, 1)));
        w->timOtoYedekTimer();
        QVERIFY(gapChecked.wait());
        QCOMPARE(w.notices.size(), 2);
    }

    // A failed run of the scheduler service (another process of the same
    // user; here its object, beside the window) reaches the window: a
    // notification, the reason line, and the warning icon with the failure
    // in its tip, which stay until the user opens the window.
    void theServicesFailureReachesTheWindow() {
        Sandbox fx;
        storeSettings(fx, QStringLiteral("127.0.0.1,9"), "Muhasebe");
        FixedClock clock(QDateTime(QDate(2005, 3, 30), QTime(18, 59, 30)));
        setClock(&clock);
        {
            ActivityLog log;
            QVERIFY(log.open(fx.filePath("yedekleme.log")));
            QVERIFY(log.append(1, "YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ",
                               QDateTime(QDate(2005, 3, 29), QTime(19, 0))));
        }
        StartedWindow w(storeWithPassword());
        QSignalSpy gapChecked(w.w.get(), &FrmAnaform::gapChecked);
        w->finishStartup();
        QVERIFY(gapChecked.wait());
        QCOMPARE(w.notices.size(), 0);
        const QString tip = w->trayIcon()->toolTip();
        const QImage plain = w->trayIcon()->icon().pixmap(16).toImage();
        auto* reason = w->findChild<QLabel*>("lblHataNedeni");

        SchedulerService service([]() -> CredentialStore* { return storeWithPassword(); }, nullptr);
        QSignalSpy finished(&service, &SchedulerService::runFinished);
        clock.set(QDateTime(QDate(2005, 3, 30), QTime(19, 0, 10)));
        service.tick();
        QVERIFY(finished.wait(60000));
        QVERIFY(!finished.first().first().toBool());
        // The window's ticks look, if its watch on the folder has not told it before.
        clock.set(QDateTime(QDate(2005, 3, 30), QTime(19, 5)));
        QTRY_VERIFY_WITH_TIMEOUT((w->timOtoYedekTimer(), w.notices.size() == 1), 20000);
        QVERIFY2(w.notices[0].startsWith("! YEDEKLEME İŞLEMİ YAPILAMADI ! "), qPrintable(w.notices[0]));
        const QString said = w->trayIcon()->toolTip();
        QVERIFY2(said.startsWith(tip + "\n") && said.contains("YEDEKLEME İŞLEMİ YAPILAMADI"), qPrintable(said));
        QCOMPARE(w->trayIcon()->icon().pixmap(16).toImage(),
                 QIcon(":/morvane/icons/uyari.png").pixmap(16).toImage());
        QVERIFY2(reason->toolTip().startsWith("YEDEKLEME İŞLEMİ YAPILAMADI"), qPrintable(reason->toolTip()));
        QVERIFY(!w->runInProgress());

        // Opened by the user: the news has been seen.
        w->bringForward();
        QTRY_COMPARE(w->trayIcon()->toolTip(), tip);
        QCOMPARE(w->trayIcon()->icon().pixmap(16).toImage(), plain);
        QCOMPARE(w.notices.size(), 1);
    }

    // A first start writes its own time as "En Son Yedekleme"; with no
    // backup on record the window tells the gap all the same, and once one
    // is on record (here a verified archive, the activity log cleared) it
    // tells nothing.
    void aMachineThatNeverBackedUpIsTold() {
        Sandbox fx;
        FixedClock clock(QDateTime(QDate(2005, 4, 1), QTime(10, 0)));
        setClock(&clock);
        QString root;
        {
            StartedWindow w(new MemoryCredentialStore);
            root = w->yedekKoku();
            QSignalSpy gapChecked(w.w.get(), &FrmAnaform::gapChecked);
            w->finishStartup();
            QCOMPARE(fx.value("En Son Yedekleme"), QStringLiteral("01.04.2005 10:00:00"));
            QVERIFY(gapChecked.wait());
            QCOMPARE(gapChecked.first().first().toBool(), true);
            QCOMPARE(w.notices.size(), 1);
            QVERIFY2(w.notices[0].contains("hiç yedekleme yapılmadı"), qPrintable(w.notices[0]));
            w->cmdProgramdanCikClick();
        }
        const QString folder = root + "20050331";
        QVERIFY(QDir().mkpath(folder));
        const QDateTime written(QDate(2005, 3, 31), QTime(19, 0));
        QVERIFY(updateManifest(folder, {{"a.txt.z", ManifestEntry::Kind::File, "/veri/a.txt", {}, 4,
                                         QByteArray(32, 'h'), written, true}}));
        StartedWindow w(new MemoryCredentialStore);
        QSignalSpy gapChecked(w.w.get(), &FrmAnaform::gapChecked);
        w->finishStartup();
        QVERIFY(gapChecked.wait());
        QCOMPARE(gapChecked.first().first().toBool(), false);
        QCOMPARE(w.notices.size(), 0);
    }

    // A value that cannot be read turns nothing off: the password stays in the
    // store, and the automatic run happens at the set time (the default time
    // when the stored one is the unreadable value, due when the last backup
    // is unknown).
    void unreadableSettingsKeepTheBackupsGoing_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("a garbage last backup") << "En Son Yedekleme" << "dün akşam";
        QTest::newRow("a garbage time") << "Yedekleme Saati" << "akşam yedide";
        QTest::newRow("an empty server name") << "Server Adi" << "";
        QTest::newRow("an unreadable period") << "Backup Periyodu" << "her gün";
    }
    void unreadableSettingsKeepTheBackupsGoing() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Sandbox fx;
        storeSettings(fx, QStringLiteral("127.0.0.1,9"), "Muhasebe");
        fx.store({{"Databaselemi", "0"}, {key, value}});
        FixedClock clock(QDateTime(QDate(2005, 3, 30), QTime(18, 59)));
        setClock(&clock);
        auto* store = storeWithPassword();
        StartedWindow w(store);
        QSignalSpy runs(w.w.get(), &FrmAnaform::autoRunRequested);
        w->timOtoYedekTimer();
        QCOMPARE(runs.size(), 0);
        clock.set(QDateTime(QDate(2005, 3, 30), QTime(19, 0)));
        w->timOtoYedekTimer();
        QCOMPARE(runs.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w->runInProgress(), 60000);
        QCOMPARE(store->entries().value("Sifre"), StandIn::defaultPassword());
        w->AyarlariKaydet();
        QCOMPARE(store->entries().value("Sifre"), StandIn::defaultPassword());
    }

    // A run that died with the program (a crash, a power cut) leaves a gap
    // that the next start makes visible: status line, activity log, detail log.
    void aRunThatDiedIsToldAtTheNextStart() {
        Sandbox fx;
        storeSettings(fx, QStringLiteral("127.0.0.1,9"), "Muhasebe");
        fx.store({{"Databaselemi", "0"}});
        QVERIFY(writeFile(fx.filePath("yedekleme-suruyor"), "29.03.2005 19:00:03\n/yedek/20050329/"));
        StartedWindow w(new MemoryCredentialStore);
        QCOMPARE(w->durum(), QStringLiteral("ÖNCEKİ YEDEKLEME YARIM KALDI !"));
        const auto log = logRecords(fx.filePath("yedekleme.log"));
        QCOMPARE(log.last().kod, quint8(4));
        QCOMPARE(log.last().aciklama, QStringLiteral("ÖNCEKİ YEDEKLEME YARIM KALDI !"));
        QVERIFY(QString::fromUtf8(readFile(fx.filePath("yedekleme-ayrinti.log")))
                    .contains("29.03.2005 19:00:03 tarihinde başlayan yedekleme bitmedi"));
        QVERIFY(!QFile::exists(fx.filePath("yedekleme-suruyor")));
    }

    // The window starts while the scheduler service is in the middle of a run
    // (here the same run in this process): its note stays that run's, and
    // nothing is told as a run that died.
    void aLiveRunsNoteIsLeftToIt() {
        Sandbox fx;
        StandIn server;
        QVERIFY2(server.start({"--silent-at-percent", "30"}), qPrintable(server.error()));
        storeSettings(fx, server.server(), "Muhasebe");
        RunRequest req = readStoredSettings().request;
        req.connection.password = StandIn::defaultPassword();
        auto job = std::make_unique<BackupJob>(req, nullptr);
        job->start();
        QVERIFY(QTest::qWaitFor([&] { return server.log().contains("BACKUP silent at"); }, 30000));
        QVERIFY(QFile::exists(fx.filePath("yedekleme-suruyor")));

        StartedWindow w(storeWithPassword());
        QVERIFY(w->durum() != BackupJob::textUnfinished());
        QVERIFY(QFile::exists(fx.filePath("yedekleme-suruyor")));
        for (const auto& r : logRecords(fx.filePath("yedekleme.log")))
            QVERIFY(r.aciklama != BackupJob::textUnfinished());
        job.reset();  // the run let go: its note goes with it
        QVERIFY(!QFile::exists(fx.filePath("yedekleme-suruyor")));
    }

    // A drive named in the settings that is not there at start-up stays the
    // choice, and a run fails naming it without writing anywhere else.
    void aMissingDriveIsKeptAndNamed() {
        Sandbox fx;
        storeSettings(fx, QStringLiteral("127.0.0.1,9"), "Muhasebe");
        const QString mount = fx.filePath("media/usb [YEDEK]");
        QVERIFY(QDir().mkpath(fx.filePath("media/usb")));  // the empty mount point
        fx.store({{"Hedef Surucu", mount}, {"Databaselemi", "0"}});
        QVERIFY(writeFile(fx.filePath("a.txt"), "veri"));
        StartedWindow w(new MemoryCredentialStore);
        QCOMPARE(w->ui().Drive1->currentText(), mount);
        auto* row = new QTreeWidgetItem(w->ui().lstDosya);
        row->setText(0, "a.txt");
        row->setText(1, fx.filePath("a.txt"));
        QSignalSpy done(w.w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), false);
        const QString why = w->ui().lblEtiket[0]->toolTip();
        QVERIFY2(why.contains("takılı değil") && why.contains(fx.filePath("media/usb")),
                 qPrintable(why));
        QVERIFY(!QFileInfo::exists(fx.filePath("media/usb/MorvaneBackup")));
        w->AyarlariKaydet();
        QCOMPARE(fx.value("Hedef Surucu"), mount);
    }
};

QTEST_MAIN(TstUnattended)
#include "tst_unattended.moc"
