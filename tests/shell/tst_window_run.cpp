// The backup run as the window shows it: status line, log entries, the last
// backup time, the busy animation, one run at a time, and a window that keeps
// answering while a large file is compressed.
#include <zlib.h>

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "crypto/age.h"
#include "run/backuprun.h"
#include "settings/settingsstore.h"
#include "shell/frmanaform.h"
#include "support/fakeclock.h"
#include "support/memorystore.h"
#include "support/sandbox.h"
#include "support/standin.h"

#include "support/files.h"
#include "support/helperserver.h"

using namespace morvane;

using namespace morvane::testing;

namespace {

QByteArray text(qint64 n) {
    QByteArray d;
    for (int i = 0; d.size() < n; ++i) d += "kayit " + QByteArray::number(i) + " stok giris\n";
    d.truncate(n);
    return d;
}

}  // namespace

// One Sandbox and one clock serve every test, so yedekleme.log gathers records from all of them:
// checks read only its last record or count against a number taken just before.
class TstWindowRun : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    // Fixed at 19:00:05 on 30.03.2005: each run's folder is MorvaneBackup/20050330, and a
    // successful run's last backup time compares equal to clock_.now().
    FixedClock clock_{QDateTime(QDate(2005, 3, 30), QTime(19, 0, 5))};

    // A window with its log open and its backup root in the test folder.
    std::unique_ptr<FrmAnaform> window(const QString& home) {
        // Set before the window exists, so the backup root the tests inspect,
        // <home>/MorvaneBackup, is inside that test's own temporary folder.
        qputenv("HOME", home.toUtf8());
        auto w = std::make_unique<FrmAnaform>();
        // The same sandbox file lastEntry() and the record counts read.
        w->activityLog().open(sandbox_.filePath("yedekleme.log"));
        w->ui().dtTarih->setDate(QDate(2005, 3, 30));
        w->drive1Change();
        return w;
    }
    // The item is parented to lstDosya, which owns it; column 0 is the name the status line shows
    // (e.g. "a.xls (2/2)"), column 1 the path read.
    static void addExtra(FrmAnaform& w, const QString& name, const QString& path) {
        auto* row = new QTreeWidgetItem(w.ui().lstDosya);
        row->setText(0, name);
        row->setText(1, path);
    }
    // Records are LogKaydi::kSize bytes each, so the last kSize bytes decode the newest: three
    // records make 3*kSize bytes and right(kSize) is the third. A shorter or unreadable file gives
    // a default record, which fails the kod checks.
    LogKaydi lastEntry() {
        QFile f(sandbox_.filePath("yedekleme.log"));
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        return all.size() >= LogKaydi::kSize ? LogKaydi::decode(all.right(LogKaydi::kSize))
                                             : LogKaydi{};
    }

private slots:
    // Installed once for the whole case; cleared at its end while clock_ still exists.
    void initTestCase() { setClock(&clock_); }
    void cleanupTestCase() { setClock(nullptr); }

    // The real buttons: the list is read from the server, Muhasebe chosen, and a 200000-byte extra
    // file added, making two items numbered 1/2 and 2/2.
    void databaseAndExtraFileThroughTheButtons() {
        StandIn server;
        if (!server.start()) QSKIP(qPrintable(server.error()));
        QTemporaryDir home;
        auto w = window(home.path());
        w->show();
        const QByteArray extra = text(200000);
        QVERIFY(writeFile(home.filePath("a.xls"), extra));
        w->ui().chkFrame->setChecked(true);
        w->ui().txtServer->setText(server.server());
        w->ui().txtKullanici->setText(QString::fromLatin1(StandIn::kLogin));
        w->ui().txtSifre->setText(StandIn::defaultPassword());
        // Made before the click, as the list is read asynchronously and reported by this signal.
        QSignalSpy listed(w.get(), &FrmAnaform::databaseListRead);
        QTest::mouseClick(w->ui().cmdTabloTazele, Qt::LeftButton);
        QVERIFY(listed.wait(60000));
        QCOMPARE(listed.first().first().toBool(), true);
        const auto rows = w->ui().lstTablo->findItems("Muhasebe", Qt::MatchExactly, 0);
        QCOMPARE(rows.size(), 1);
        // Made both current and selected, so the run's database is Muhasebe whichever of the two
        // the window reads.
        w->ui().lstTablo->setCurrentItem(rows.first());
        rows.first()->setSelected(true);
        addExtra(*w, "a.xls", home.filePath("a.xls"));
        const QDateTime before = w->sonYedekleme();

        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        QSignalSpy steps(w.get(), &FrmAnaform::durumChanged);
        QStringList tips;  // the tray icon's, for a window that is hidden
        // The tip changes with each step, so it is taken at every durumChanged rather than once at
        // the end.
        connect(w.get(), &FrmAnaform::durumChanged, this, [&] { tips << w->trayIcon()->toolTip(); });
        QTest::mouseClick(w->ui().cmdYedekleme, Qt::LeftButton);
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), true);
        QVERIFY2(!tips.filter("Database'ler: Muhasebe").isEmpty(), qPrintable(tips.join('|')));
        QStringList texts;
        for (const auto& s : steps) texts << s.first().toString();
        // The database by name, then each archive by the name it takes.
        QVERIFY2(texts.contains("DATABASE YEDEĞİ ALINIYOR... Muhasebe (1/2)"), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("DOSYA SIKIŞTIRILIYOR... Muhasebe (1/2)"), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("DOSYA SIKIŞTIRILIYOR... a.xls (2/2)"), qPrintable(texts.join('|')));

        const QString folder = home.filePath("MorvaneBackup/20050330/");
        // Hidden files count too: exactly these three means no raw database file stayed beside its
        // archive.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"Muhasebe.z", "a.xls.z", "icerik.txt"}));
        QCOMPARE(gunzip(folder + "a.xls.z"), extra);
        QVERIFY(writeFile(home.filePath("unpacked"), gunzip(folder + "Muhasebe.z")));
        QCOMPARE(StandIn::completeBackupSets(home.filePath("unpacked")), 1);
        QCOMPARE(lastEntry().kod, quint8(1));
        QVERIFY(w->sonYedekleme() != before);
        QCOMPARE(w->sonYedekleme(), clock_.now());
        QVERIFY(server.log().contains("Muhasebe"));
    }

    // Exit while the 64 MiB extra file is being compressed: no runFinished, one "3" record, and
    // only what was verified before stays.
    void exitDuringARunCancelsItCleanly() {
        StandIn server;
        if (!server.start()) QSKIP(qPrintable(server.error()));
        QTemporaryDir home;
        QVERIFY(writeFile(home.filePath("big.bin"), text(64 * 1024 * 1024)));
        auto w = window(home.path());
        w->ui().chkFrame->setChecked(true);
        w->ui().txtServer->setText(server.server());
        w->ui().txtKullanici->setText(QString::fromLatin1(StandIn::kLogin));
        w->ui().txtSifre->setText(StandIn::defaultPassword());
        auto* row = new QTreeWidgetItem(w->ui().lstTablo);
        row->setText(0, "Muhasebe");
        row->setSelected(true);
        addExtra(*w, "big.bin", home.filePath("big.bin"));
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(QTest::qWaitFor([&] { return w->ui().Progress->value() > 60 || !done.isEmpty(); },
                                60000));
        QVERIFY2(done.isEmpty(), "the run ended before the exit");
        // Taken before exit: the exit must add exactly one record.
        const qint64 entriesBefore = w->activityLog().recordCount();
        w->cmdProgramdanCikClick();
        w.reset();
        // Gives any queued finish a turn to arrive, so its absence is checked, not assumed.
        QTest::qWait(20);

        QCOMPARE(done.size(), 0);
        QFile log(sandbox_.filePath("yedekleme.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        // Whole records in the file: one more than before the exit.
        QCOMPARE(all.size() / LogKaydi::kSize, entriesBefore + 1);
        QCOMPARE(LogKaydi::decode(all.right(LogKaydi::kSize)).kod, quint8(3));
        const QStringList left = QDir(home.filePath("MorvaneBackup/20050330"))
                                     .entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // The database's raw file went as soon as its archive was verified.
        QCOMPARE(left, QStringList({"Muhasebe.z", "icerik.txt"}));
        QVERIFY(writeFile(home.filePath("unpacked"),
                          gunzip(home.filePath("MorvaneBackup/20050330/Muhasebe.z"))));
        QCOMPARE(StandIn::completeBackupSets(home.filePath("unpacked")), 1);
    }

    // DURDUR (or the tray menu's entry) mid-run: the run winds down and is
    // logged as a failure the user chose, nothing half-written stays (the
    // server's backup is cancelled, its raw file deleted, no archive or
    // temporary of the item under way), a verified archive of an earlier
    // item stays, nobody is notified of what the user did, and the window
    // is ready for the next run. The window is in the tray, as a person
    // using its menu there has it, where a failure would be told.
    void stopEndsTheRunCleanly_data() {
        QTest::addColumn<bool>("duringBackup");  // the server's BACKUP, or an extra file's compression
        QTest::addColumn<bool>("fromTray");      // the tray menu's entry, or the button
        QTest::addColumn<QStringList>("left");   // the dated folder's files afterwards
        // Stopped while the slow server writes: no archive, raw file or temporary stays.
        QTest::newRow("server's backup, button") << true << false << QStringList();
        // Stopped during the extra file's compression: Muhasebe's verified archive and the content
        // list stay.
        QTest::newRow("compression, tray menu")
            << false << true << QStringList({"Muhasebe.z", "icerik.txt"});
    }
    void stopEndsTheRunCleanly() {
        QFETCH(bool, duringBackup);
        QFETCH(bool, fromTray);
        QFETCH(QStringList, left);
        StandIn server;
        // Twenty steps of half a second: the stop lands while the server writes.
        const QStringList slow = {"--step-delay", "0.5"};
        if (!server.start(duringBackup ? slow : QStringList())) QSKIP(qPrintable(server.error()));
        QTemporaryDir home;
        // Stored before StartedWindow reads the settings, so the target is this test's temporary
        // folder.
        sandbox_.store({{"Hedef Surucu", home.path()}, {"Databaselemi", "0"}, {"Backup Periyodu", "0"}});
        // So lastEntry() sees only this test's records.
        QFile::remove(sandbox_.filePath("yedekleme.log"));
        StartedWindow w(new MemoryCredentialStore);
        QVERIFY(w.loaded);
        QSignalSpy gap(w.w.get(), &FrmAnaform::gapChecked);
        w->finishStartup();
        // Start-up's gap check finishes before the run, so its notices are not mixed with the
        // run's.
        QVERIFY(gap.wait(20000));
        const auto& c = w->ui();
        QVERIFY(!c.cmdDurdur->isEnabled());
        QVERIFY(!c.mnuDurdur->isVisible());
        c.chkFrame->setChecked(true);
        c.txtServer->setText(server.server());
        c.txtKullanici->setText(QString::fromLatin1(StandIn::kLogin));
        c.txtSifre->setText(StandIn::defaultPassword());
        auto* row = new QTreeWidgetItem(c.lstTablo);
        row->setText(0, "Muhasebe");
        row->setSelected(true);
        if (!duringBackup) {
            QVERIFY(writeFile(home.filePath("big.bin"), text(64 * 1024 * 1024)));
            addExtra(*w.w, "big.bin", home.filePath("big.bin"));
        }
        const QString folder = home.filePath("MorvaneBackup/20050330/");
        const qsizetype noticesBefore = w.notices.size();
        QSignalSpy done(w.w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        // Right after the request, before any event turn: the stop controls are on and backup is
        // off.
        QVERIFY(c.cmdDurdur->isEnabled());
        QVERIFY(c.mnuDurdur->isVisible() && c.mnuDurdur->isEnabled());
        QVERIFY(!c.cmdYedekleme->isEnabled());
        // A Muhasebe.bak in the folder shows the server is writing; otherwise progress past 60
        // shows the big file is being compressed.
        if (duringBackup)
            QVERIFY(QTest::qWaitFor(
                [&] { return QFile::exists(folder + "Muhasebe.bak") || !done.isEmpty(); }, 60000));
        else
            QVERIFY(QTest::qWaitFor([&] { return c.Progress->value() > 60 || !done.isEmpty(); }, 60000));
        QVERIFY2(done.isEmpty(), "the run ended before the stop");

        if (fromTray) {
            QVERIFY(w->trayIcon()->contextMenu()->actions().contains(c.mnuDurdur));
            c.mnuDurdur->trigger();
        } else {
            QTest::mouseClick(c.cmdDurdur, Qt::LeftButton);
        }
        // Asked again while it winds down: nothing more happens.
        QVERIFY(!c.cmdDurdur->isEnabled());
        // Both routes asked again after the first stop; the single runFinished below proves they
        // started nothing.
        w->cmdDurdurClick();
        c.mnuDurdur->trigger();
        QVERIFY(done.wait(60000));
        // Lets a second finish arrive if one were queued, before counting.
        QTest::qWait(50);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), false);

        QCOMPARE(lastEntry().kod, quint8(4));
        QVERIFY2(lastEntry().aciklama.contains(QStringLiteral("kullanıcı durdurdu")),
                 qPrintable(lastEntry().aciklama));
        QCOMPARE(w->durum(), BackupRun::textStopped());
        QVERIFY(w->findChild<QLabel*>("lblHataNedeni")->text().contains(QStringLiteral("kullanıcı durdurdu")));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
        if (duringBackup)
            QVERIFY(QTest::qWaitFor([&] { return server.log().contains("BACKUP cancelled at"); }, 30000));
        // The user knows: no notification, no warning on the icon.
        QCOMPARE(w.notices.size(), noticesBefore);
        // The bare title: a user-chosen stop adds no failure text to the tip.
        QCOMPARE(w->trayIcon()->toolTip(), QStringLiteral("Morvane Yedekleme Ünitesi"));
        QVERIFY(!w->runInProgress());
        QVERIFY(c.cmdYedekleme->isEnabled());
        QVERIFY(!c.cmdDurdur->isEnabled());
        QVERIFY(!c.mnuDurdur->isVisible());

        // The next run starts and completes.
        c.chkFrame->setChecked(false);
        // Database off and a small file, so the following run finishes quickly and must succeed.
        c.lstDosya->clear();
        QVERIFY(writeFile(home.filePath("a.txt"), text(5000)));
        addExtra(*w.w, "a.txt", home.filePath("a.txt"));
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QVERIFY2(done.last().first().toBool(), qPrintable(w->durum()));
        QCOMPARE(lastEntry().kod, quint8(1));
        w->cmdProgramdanCikClick();
    }

    void successRecordsTheLastBackup() {
        QTemporaryDir home;
        auto w = window(home.path());
        QVERIFY(writeFile(home.filePath("a.txt"), text(5000)));
        w->ui().chkFrame->setChecked(false);
        addExtra(*w, "a.txt", home.filePath("a.txt"));
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        QSignalSpy bar(w->ui().Progress, &QProgressBar::valueChanged);

        w->cmdYedeklemeClick();
        QVERIFY(w->runInProgress());
        QVERIFY(!w->ui().cmdYedekleme->isEnabled());
        QVERIFY(w->ui().GifOynatici->isVisibleTo(w.get()));
        QVERIFY(w->ui().GifOynatici->movie());
        // Ignored: done.size() stays 1 after the extra event turn below.
        w->cmdYedeklemeClick();  // a second request while one runs starts nothing
        QVERIFY(done.wait(60000));
        // One turn of the event loop for any queued second finish.
        QTest::qWait(0);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), true);

        QCOMPARE(w->durum(), QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
        QCOMPARE(lastEntry().kod, quint8(1));
        QCOMPARE(lastEntry().aciklama, QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
        // Full when the run completed, and empty again, ready for the next run.
        QVERIFY(bar.size() >= 2);
        // The value before the last is 100, the run's completion; the last resets it to 0.
        QCOMPARE(bar.at(bar.size() - 2).first().toInt(), 100);
        QCOMPARE(w->ui().Progress->value(), 0);
        QVERIFY(!w->ui().Progress->isTextVisible());
        QCOMPARE(w->sonYedekleme(), clock_.now());
        // As the next start reads it.
        QCOMPARE(SettingsStore().text(ayarkey::EnSonYedekleme), generalDateTime(clock_.now()));
        QVERIFY(QFile::exists(home.filePath("MorvaneBackup/20050330/a.txt.z")));
        QVERIFY(!w->runInProgress());
        QVERIFY(w->ui().cmdYedekleme->isEnabled());
        QVERIFY(!w->ui().GifOynatici->isVisibleTo(w.get()));
    }

    // "parola": the window's run takes the archives' passphrase from the
    // window's own credential store and encrypts every archive with it.
    void passphraseFromTheWindowsStore() {
        QTemporaryDir home;
        auto w = window(home.path());
        auto* store = new MemoryCredentialStore(true);
        store->entries().insert("gizli-arsiv", QString::fromUtf8("Pencerenin parolası"));
        w->password().setStore(store);
        // The scope guard empties the setting even when a check returns early, as the sandbox is
        // shared with later tests.
        sandbox_.store({{"Arsiv Sifreleme Alicilari", "parola"}});
        const auto restoreSetting =
            qScopeGuard([&] { sandbox_.store({{"Arsiv Sifreleme Alicilari", QString()}}); });
        const QByteArray extra = text(5000);
        QVERIFY(writeFile(home.filePath("a.txt"), extra));
        w->ui().chkFrame->setChecked(false);
        addExtra(*w, "a.txt", home.filePath("a.txt"));
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);

        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QVERIFY2(done.first().first().toBool(), qPrintable(w->durum()));
        const QString folder = home.filePath("MorvaneBackup/20050330/");
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"a.txt.z.age", "icerik.txt"}));
        QString why;
        QByteArray gz;
        // Decrypting with the store's passphrase then inflating the one gzip member must give back
        // the file's bytes.
        auto d = age::Decryptor::withPassphrase(QString::fromUtf8("Pencerenin parolası"));
        const QByteArray file = readFile(folder + "a.txt.z.age");
        QVERIFY2(d->update(file.constData(), file.size(), &gz, &why) && d->finish(&gz, &why),
                 qPrintable(why));
        QByteArray plain;
        QVERIFY(inflateOneMember(gz, &plain));
        QCOMPARE(plain, extra);
    }

    // A database backup switched on with an empty list fails; the earlier last backup, 01.03.2005
    // 19:00, stays.
    void failureShowsItsReasonAndKeepsTheLastBackup() {
        QTemporaryDir home;
        auto w = window(home.path());
        const QDateTime before(QDate(2005, 3, 1), QTime(19, 0));
        w->setSonYedekleme(before);
        w->ui().chkFrame->setChecked(true);
        w->ui().lstTablo->clear();  // switch on and no database selected
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(w->durum(), QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"));
        QCOMPARE(lastEntry().kod, quint8(4));
        QCOMPARE(w->sonYedekleme(), before);
        QVERIFY(!w->ui().lblEtiket[0]->toolTip().isEmpty());
        auto* reason = w->findChild<QLabel*>("lblHataNedeni");
        QVERIFY(reason);
        QVERIFY(reason->isVisibleTo(w.get()));
        // The reason line contains the same text as the first label's tooltip.
        QVERIFY(reason->text().contains(w->ui().lblEtiket[0]->toolTip()));
        QVERIFY(!w->ui().GifOynatici->isVisibleTo(w.get()));
        QVERIFY(w->ui().cmdYedekleme->isEnabled());
        QCOMPARE(w->ui().Progress->value(), 0);
        QVERIFY(!w->ui().Progress->isTextVisible());
    }

    // The window's own failed run reaches the web hook with its facts.
    void aFailedRunReachesTheHook() {
        QTemporaryDir home;
        HelperServer hook;
        QVERIFY2(hook.start("hook_server.py", {"--out", sandbox_.filePath("hook.jsonl"), "--status", "204"}),
                 qPrintable(hook.error()));
        // The hook's port is known only once it has started, so the address is stored afterwards.
        sandbox_.store({{"Web Kancasi", QString("http://127.0.0.1:%1/kanca").arg(hook.port())}});
        auto w = window(home.path());
        w->ui().chkFrame->setChecked(true);
        w->ui().lstTablo->clear();
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        // Delivery can come after runFinished, so the file is polled.
        QVERIFY(QTest::qWaitFor([&] { return !readFile(sandbox_.filePath("hook.jsonl")).isEmpty(); }, 60000));
        // Cleared at once so no later test in this sandbox posts to a hook that is gone.
        sandbox_.store({{"Web Kancasi", QString()}});
        const QList<QByteArray> posts = readFile(sandbox_.filePath("hook.jsonl")).trimmed().split('\n');
        QCOMPARE(posts.size(), 1);
        // Each line of hook.jsonl is one post, with its body under "json".
        const QJsonObject o = QJsonDocument::fromJson(posts.first()).object()["json"].toObject();
        QCOMPARE(o["olay"].toString(), QStringLiteral("yedekleme_basarisiz"));
        QVERIFY(o["arsivKlasoru"].toString().endsWith("/20050330/"));
        QVERIFY(!o["neden"].toString().isEmpty());
    }

    // A failure's reason appears under the file list without moving any
    // control: a user typing in the upper section stays in the same box.
    void reasonLineMovesNothing_data() {
        QTest::addColumn<bool>("database");
        QTest::addColumn<QString>("missing");  // an extra file that is not there
        QTest::newRow("short reason") << true << QString();
        // /yok/ plus 12 copies of a 24-character folder name plus a.txt: 298 characters, longer
        // than the line's two rows.
        QTest::newRow("reason longer than its two lines")
            << false << QStringLiteral("/yok/") + QStringLiteral("çok-uzun-bir-klasör-adı/").repeated(12) + "a.txt";
    }
    void reasonLineMovesNothing() {
        QFETCH(bool, database);
        QFETCH(QString, missing);
        QTemporaryDir home;
        auto w = window(home.path());
        w->ui().chkFrame->setChecked(database);
        w->ui().lstTablo->clear();
        if (!missing.isEmpty()) addExtra(*w, "a.txt", missing);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto* reason = w->findChild<QLabel*>("lblHataNedeni");
        QVERIFY(reason);
        // Each visible control's name, its top in window coordinates and its height; the animation
        // is left out as it shows and hides with the run.
        auto places = [&] {
            QStringList out;
            for (QWidget* c : w->findChildren<QWidget*>())
                if (c->isVisibleTo(w.get()) && c != w->ui().GifOynatici)
                    out << c->objectName() + QLatin1Char('@') +
                               QString::number(c->mapTo(w.get(), QPoint()).y()) + QLatin1Char('+') +
                               QString::number(c->height());
            return out;
        };
        const QStringList before = places();
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), false);
        QVERIFY(reason->text().size() > 10);
        if (!missing.isEmpty()) QVERIFY(reason->text().contains(missing));
        // Identical before and after: the reason took space from no control.
        QCOMPARE(places(), before);
    }

    // During a run the status line names the step and the item, the bar
    // shows its percentage, and the tray icon's tip says the same for a
    // window that is hidden.
    void runNamesItsStepItemAndPercentage() {
        QTemporaryDir home;
        auto w = window(home.path());
        w->ui().chkFrame->setChecked(false);
        for (const char* n : {"a.txt", "b.txt"}) {
            QVERIFY(writeFile(home.filePath(n), text(5000)));
            addExtra(*w, n, home.filePath(n));
        }
        // A snapshot at each status change; the bar's text only while it shows text, otherwise
        // empty.
        struct Seen {
            QString durum, tip, bar;
        };
        QList<Seen> seen;
        connect(w.get(), &FrmAnaform::durumChanged, this, [&] {
            seen.append({w->durum(), w->trayIcon()->toolTip(),
                         w->ui().Progress->isTextVisible() ? w->ui().Progress->text() : QString()});
        });
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), true);

        QStringList texts;
        for (const Seen& s : seen) texts << s.durum;
        const QString compress = QStringLiteral("DOSYA SIKIŞTIRILIYOR...");
        QVERIFY2(texts.contains(compress + " a.txt (1/2)"), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains(compress + " b.txt (2/2)"), qPrintable(texts.join('|')));
        // The percent sign first, then one to three digits, such as "%45".
        static const QRegularExpression percent(QStringLiteral("^%\\d{1,3}$"));
        const QString plain = QStringLiteral("Morvane Yedekleme Ünitesi");
        for (const Seen& s : seen) {
            if (!s.durum.startsWith(compress)) continue;
            QVERIFY2(percent.match(s.bar).hasMatch(), qPrintable(s.bar));
            // From the first item named on, until the run ends.
            QCOMPARE(s.tip, s.durum == compress ? plain : plain + "\n" + s.durum + "  " + s.bar);
        }
        QCOMPARE(seen.first().tip, plain);  // the folders, before any item
        QCOMPARE(w->trayIcon()->toolTip(), QStringLiteral("Morvane Yedekleme Ünitesi"));
        // The log took the status line's fixed text, not a stage's.
        QCOMPARE(lastEntry().aciklama, QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
    }

    void aBrokenAnimationNeverStopsABackup() {
        QTemporaryDir home;
        // Bytes that are no picture where the busy animation is read from; the window still has a
        // valid movie and the run still succeeds.
        QVERIFY(writeFile(sandbox_.filePath("mesgul.mvn"), "not a picture at all"));
        auto w = window(home.path());
        w->ui().chkFrame->setChecked(false);
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        QVERIFY(w->ui().GifOynatici->movie() && w->ui().GifOynatici->movie()->isValid());
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), true);
        QFile::remove(sandbox_.filePath("mesgul.mvn"));
    }

    void windowAnswersWhileALargeFileIsCompressed() {
        QTemporaryDir home;
        QVERIFY(writeFile(home.filePath("big.bin"), text(64 * 1024 * 1024)));
        auto w = window(home.path());
        w->ui().chkFrame->setChecked(false);
        addExtra(*w, "big.bin", home.filePath("big.bin"));
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        w->cmdYedeklemeClick();
        // Once the compression is under way, a click is handled before it ends.
        QVERIFY(QTest::qWaitFor([&] { return w->ui().Progress->value() > 60 || !done.isEmpty(); },
                                60000));
        // The compression must still run when the click is tried, or the test proves nothing.
        QVERIFY2(done.isEmpty(), "the compression ended before the window could be tried");
        w->show();
        QCheckBox* box = w->ui().chkFrame;
        // The box starts unchecked, so a handled click leaves it checked while the run goes on.
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY(w->runInProgress());
        const int at = w->ui().Progress->value();
        QSignalSpy bar(w->ui().Progress, &QProgressBar::valueChanged);
        QVERIFY(done.wait(60000));
        QCOMPARE(done.first().first().toBool(), true);
        // Forward only while the run lasted; empty once it is over.
        QVERIFY(bar.size() >= 2);
        // Every value but the last at or above where it stood at the click; the last resets it to
        // 0.
        for (qsizetype i = 0; i + 1 < bar.size(); ++i) QVERIFY(bar.at(i).first().toInt() >= at);
        QCOMPARE(bar.last().first().toInt(), 0);
    }
};

QTEST_MAIN(TstWindowRun)
#include "tst_window_run.moc"
