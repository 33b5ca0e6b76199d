// The backup run as the window shows it: status line, log entries, the last
// backup time, the busy animation, one run at a time, and a window that keeps
// answering while a large file is compressed.
#include <zlib.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/clock.h"
#include "support/fakeclock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "settings/settingsstore.h"
#include "shell/frmanaform.h"
#include "support/sandbox.h"
#include "support/standin.h"

#include "support/files.h"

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

class TstWindowRun : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    FixedClock clock_{QDateTime(QDate(2005, 3, 30), QTime(19, 0, 5))};

    // A window with its log open and its backup root in the test folder.
    std::unique_ptr<FrmAnaform> window(const QString& home) {
        qputenv("HOME", home.toUtf8());
        auto w = std::make_unique<FrmAnaform>();
        w->activityLog().open(sandbox_.filePath("yedekleme.log"));
        w->ui().dtTarih->setDate(QDate(2005, 3, 30));
        w->drive1Change();
        return w;
    }
    static void addExtra(FrmAnaform& w, const QString& name, const QString& path) {
        auto* row = new QTreeWidgetItem(w.ui().lstDosya);
        row->setText(0, name);
        row->setText(1, path);
    }
    LogKaydi lastEntry() {
        QFile f(sandbox_.filePath("yedekleme.log"));
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        return all.size() >= LogKaydi::kSize ? LogKaydi::decode(all.right(LogKaydi::kSize))
                                             : LogKaydi{};
    }

private slots:
    void initTestCase() { setClock(&clock_); }
    void cleanupTestCase() { setClock(nullptr); }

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
        QSignalSpy listed(w.get(), &FrmAnaform::databaseListRead);
        QTest::mouseClick(w->ui().cmdTabloTazele, Qt::LeftButton);
        QVERIFY(listed.wait(60000));
        QCOMPARE(listed.first().first().toBool(), true);
        const auto rows = w->ui().lstTablo->findItems("Muhasebe", Qt::MatchExactly, 0);
        QCOMPARE(rows.size(), 1);
        w->ui().lstTablo->setCurrentItem(rows.first());
        rows.first()->setSelected(true);
        addExtra(*w, "a.xls", home.filePath("a.xls"));
        const QDateTime before = w->sonYedekleme();

        QSignalSpy done(w.get(), &FrmAnaform::runFinished);
        QTest::mouseClick(w->ui().cmdYedekleme, Qt::LeftButton);
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), true);

        const QString folder = home.filePath("MorvaneBackup/20050330/");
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
        const qint64 entriesBefore = w->activityLog().recordCount();
        w->cmdProgramdanCikClick();
        w.reset();
        QTest::qWait(20);

        QCOMPARE(done.size(), 0);
        QFile log(sandbox_.filePath("yedekleme.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        QCOMPARE(all.size() / LogKaydi::kSize, entriesBefore + 1);
        QCOMPARE(LogKaydi::decode(all.right(LogKaydi::kSize)).kod, quint8(3));
        const QStringList left = QDir(home.filePath("MorvaneBackup/20050330"))
                                     .entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(left, QStringList({"Muhasebe", "Muhasebe.z", "icerik.txt"}));
        QCOMPARE(StandIn::completeBackupSets(home.filePath("MorvaneBackup/20050330/Muhasebe")), 1);
    }

    void successRecordsTheLastBackup() {
        QTemporaryDir home;
        auto w = window(home.path());
        QVERIFY(writeFile(home.filePath("a.txt"), text(5000)));
        w->ui().chkFrame->setChecked(false);
        addExtra(*w, "a.txt", home.filePath("a.txt"));
        QSignalSpy done(w.get(), &FrmAnaform::runFinished);

        w->cmdYedeklemeClick();
        QVERIFY(w->runInProgress());
        QVERIFY(!w->ui().cmdYedekleme->isEnabled());
        QVERIFY(w->ui().GifOynatici->isVisibleTo(w.get()));
        QVERIFY(w->ui().GifOynatici->movie());
        w->cmdYedeklemeClick();  // a second request while one runs starts nothing
        QVERIFY(done.wait(60000));
        QTest::qWait(0);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), true);

        QCOMPARE(w->durum(), QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
        QCOMPARE(lastEntry().kod, quint8(1));
        QCOMPARE(lastEntry().aciklama, QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
        QCOMPARE(w->ui().Progress->value(), 100);
        QCOMPARE(w->sonYedekleme(), clock_.now());
        // As the next start reads it.
        QCOMPARE(SettingsStore().text(ayarkey::EnSonYedekleme), generalDateTime(clock_.now()));
        QVERIFY(QFile::exists(home.filePath("MorvaneBackup/20050330/a.txt.z")));
        QVERIFY(!w->runInProgress());
        QVERIFY(w->ui().cmdYedekleme->isEnabled());
        QVERIFY(!w->ui().GifOynatici->isVisibleTo(w.get()));
    }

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
        QVERIFY(reason->text().contains(w->ui().lblEtiket[0]->toolTip()));
        QVERIFY(!w->ui().GifOynatici->isVisibleTo(w.get()));
        QVERIFY(w->ui().cmdYedekleme->isEnabled());
    }

    void aBrokenAnimationNeverStopsABackup() {
        QTemporaryDir home;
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
        QVERIFY2(done.isEmpty(), "the compression ended before the window could be tried");
        w->show();
        QCheckBox* box = w->ui().chkFrame;
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY(w->runInProgress());
        const int at = w->ui().Progress->value();
        QVERIFY(done.wait(60000));
        QVERIFY(w->ui().Progress->value() >= at);
        QCOMPARE(done.first().first().toBool(), true);
    }
};

QTEST_MAIN(TstWindowRun)
#include "tst_window_run.moc"
