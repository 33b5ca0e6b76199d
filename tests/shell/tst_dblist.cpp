// The window's database list against the TDS stand-in server: filling,
// failures, the status line and log, the selection, and a mute server.

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "run/runsettings.h"
#include "settings/credentialstore.h"
#include "shell/frmanaform.h"
#include "support/memorystore.h"
#include "support/sandbox.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

QStringList rows(const QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        out << t->topLevelItem(i)->text(0) + "|" + t->topLevelItem(i)->text(1);
    return out;
}

QString selected(const QTreeWidget* t) {
    const auto s = t->selectedItems();
    return s.isEmpty() ? QString() : s.first()->text(0);
}

LogKaydi lastLogRecord(FrmAnaform& w) {
    QFile f(w.activityLog().path());
    if (!f.open(QIODevice::ReadOnly) || f.size() < LogKaydi::kSize) return {};
    f.seek((f.size() / LogKaydi::kSize - 1) * LogKaydi::kSize);
    return LogKaydi::decode(f.read(LogKaydi::kSize));
}

int listRequests(const StandIn& s) {
    return int(s.log().count(QStringLiteral("BATCH sp_databases")));
}

// A click where a person clicks: on a row's check box, or on its name.
void clickBox(QTreeWidget* t, int row) {
    QStyleOptionViewItem opt;
    opt.initFrom(t);
    opt.rect = t->visualItemRect(t->topLevelItem(row));
    opt.rect.setWidth(t->header()->sectionSize(0));
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = t->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, t);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, box.center());
}
void clickName(QTreeWidget* t, int row) {
    const QRect r = t->visualItemRect(t->topLevelItem(row));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(t->header()->sectionSize(0) / 2, r.center().y()));
}
QStringList checked(const QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->checkState(0) == Qt::Checked) out << t->topLevelItem(i)->text(0);
    return out;
}

const QString kKuruldu = QStringLiteral("BAĞLANTI KURULDU");
const QString kSorun = QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !");

// A window started against `server`, database backup on, with these settings.
struct Started {
    Sandbox fx;
    std::unique_ptr<StartedWindow> w;
    Started(const StandIn& server, const std::map<QString, QString>& extra = {}) {
        fx.storeEarlierRun();
        fx.store({{"Server Adi", server.server()}, {"Kullanici Adi", "sa"}, {"Databaselemi", "1"}});
        fx.store(extra);
        auto* store = new MemoryCredentialStore;
        store->entries().insert("Sifre", StandIn::defaultPassword());
        w = std::make_unique<StartedWindow>(store);
    }
    FrmAnaform& operator*() const { return *w->w; }
    FrmAnaform* operator->() const { return w->w.get(); }
};

}  // namespace

class TstDbList : public QObject {
    Q_OBJECT

private slots:
    void startUpRestoresTheStoredRowOnce_data() {
        QTest::addColumn<QString>("stored");  // null: no such key
        QTest::addColumn<QString>("want");
        QTest::newRow("third row") << "3"
                                   << "msdb";
        QTest::newRow("last row") << "9"
                                  << "Büyük Arşiv";
        QTest::newRow("missing") << QString() << "";
        QTest::newRow("zero") << "0"
                              << "";
        QTest::newRow("not a number") << "üç"
                                      << "";
        QTest::newRow("past the end") << "10"
                                      << "";
        QTest::newRow("negative") << "-1"
                                  << "";
    }
    void startUpRestoresTheStoredRowOnce() {
        QFETCH(QString, stored);
        QFETCH(QString, want);
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        Started w(server, {{"Liste Sirasi", stored}});
        QVERIFY(w.w->loaded);
        QTreeWidget* t = w->ui().lstTablo;
        QTRY_COMPARE_WITH_TIMEOUT(w->durum(), kKuruldu, 30000);
        QCOMPARE(t->topLevelItemCount(), 9);
        QCOMPARE(selected(t), want);

        // A later reading keeps the user's pick by name, not the stored row.
        t->clearSelection();
        t->topLevelItem(4)->setSelected(true);
        QSignalSpy read(&*w, &FrmAnaform::databaseListRead);
        w->cmdTabloTazeleClick();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        QCOMPARE(selected(t), QStringLiteral("Muhasebe"));
    }

    // Several databases chosen with the rows' boxes, one alone with a click
    // on its name, every user database with the box under the list; tempdb
    // never. Each choice is stored by names as it is made, and a reading
    // checks the stored names again.
    void chooserStoresTheChoiceByNames() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        Started w(server);
        QTreeWidget* t = w->ui().lstTablo;
        QCheckBox* all = w->findChild<QCheckBox*>("chkTumDatabaseler");
        QVERIFY(all);
        QTRY_COMPARE_WITH_TIMEOUT(w->durum(), kKuruldu, 30000);
        w->resize(1024, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*w));
        const auto storedNames = [&] { return w.fx.settings()->value("Secili Databaseler").toStringList(); };
        const auto request = [&] { return runRequestFor(w->profile(), QDate(2024, 3, 2)); };

        clickBox(t, 4);  // Muhasebe
        clickBox(t, 6);  // Stok[2024]
        const QStringList two{"Muhasebe", "Stok[2024]"};
        QCOMPARE(checked(t), two);
        QCOMPARE(storedNames(), two);
        QCOMPARE(w.fx.value("Secili Database"), QStringLiteral("Muhasebe"));
        QCOMPARE(w.fx.value("Liste Sirasi"), QStringLiteral("5"));
        QCOMPARE(request().databases, two);
        QVERIFY(!request().allDatabases);

        // A reading checks the stored names again, whatever the rows' order.
        QSignalSpy read(&*w, &FrmAnaform::databaseListRead);
        w->cmdTabloTazeleClick();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        QCOMPARE(checked(t), two);

        // Taken away with its box; a click on a name chooses that one alone,
        // and so does a move with the keyboard after a click on a box.
        clickBox(t, 4);
        QCOMPARE(storedNames(), QStringList{"Stok[2024]"});
        clickBox(t, 4);
        clickBox(t, 4);  // on the row selected already: nothing selects anew
        t->setFocus();
        QTest::keyClick(t, Qt::Key_Down);
        QCOMPARE(storedNames(), QStringList{QStringLiteral("Şirket_Arşiv")});
        clickName(t, 5);
        QCOMPARE(checked(t), QStringList{"Şirket_Arşiv"});
        QCOMPARE(storedNames(), QStringList{"Şirket_Arşiv"});

        // tempdb is refused, by its box or by its name, with the reason; the choice stays.
        auto* reason = w->findChild<QLabel*>("lblHataNedeni");
        clickBox(t, 3);
        clickName(t, 3);
        QVERIFY2(reason->text().contains("tempdb'yi yedeklenecek database'lerden çıkarın"),
                 qPrintable(reason->text()));
        t->topLevelItem(3)->setCheckState(0, Qt::Checked);
        QCOMPARE(checked(t), QStringList{"Şirket_Arşiv"});
        QCOMPARE(storedNames(), QStringList{"Şirket_Arşiv"});

        // Every user database: stored, the rows greyed, the run asks the server.
        all->click();
        QCOMPARE(w.fx.value("Tum Databaseler"), QStringLiteral("1"));
        QVERIFY(request().allDatabases);
        QVERIFY(!(t->topLevelItem(4)->flags() & Qt::ItemIsEnabled));
        clickName(t, 4);
        QCOMPARE(storedNames(), QStringList{"Şirket_Arşiv"});
        all->click();
        QCOMPARE(w.fx.value("Tum Databaseler"), QStringLiteral("0"));
        QCOMPARE(checked(t), QStringList{"Şirket_Arşiv"});
    }

    void readingsFillKeepOrReport() {
        StandIn server;
        QVERIFY(server.start());
        Started w(server);
        QTreeWidget* t = w->ui().lstTablo;
        QTRY_COMPARE_WITH_TIMEOUT(w->durum(), kKuruldu, 30000);
        QSignalSpy read(&*w, &FrmAnaform::databaseListRead);

        // Each database once however often it is read; sizes in MB with grouping.
        const QStringList want{"master|6 MB",      "model|16 MB",           "msdb|21 MB",
                               "tempdb|8 MB",      "Muhasebe|1.206 MB",     "Şirket_Arşiv|2 MB",
                               "Stok[2024]|10 MB", "Ahmet'in Dükkânı|5 MB", "Büyük Arşiv| MB"};
        QCOMPARE(rows(t), want);
        QCOMPARE(selected(t), QString());  // nothing stored, nothing selected
        w->ui().cmdTabloTazele->click();
        QCOMPARE(w->durum(), QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        QCOMPARE(read.takeFirst().first().toBool(), true);
        QCOMPARE(rows(t), want);
        LogKaydi rec = lastLogRecord(*w);
        QCOMPARE(rec.kod, quint8(0));
        QCOMPARE(rec.aciklama, kKuruldu);

        // A second request while one runs does nothing.
        const int before = listRequests(server);
        w->cmdTabloTazeleClick();
        w->cmdTabloTazeleClick();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        read.clear();
        QTRY_COMPARE_WITH_TIMEOUT(listRequests(server), before + 1, 10000);

        // Failures keep the rows of the last good reading, with their
        // selection, greyed and with the reason: they are no longer what the
        // server says. The next good reading brings the list back.
        QVERIFY(t->isEnabled());
        t->topLevelItem(6)->setSelected(true);
        const auto failsKeepingRows = [&](const char* what) {
            w->cmdTabloTazeleClick();
            QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
            QVERIFY2(!read.takeFirst().first().toBool(), what);
            QCOMPARE(rows(t), want);
            QCOMPARE(selected(t), QStringLiteral("Stok[2024]"));
            QCOMPARE(w->durum(), kSorun);
            const LogKaydi r = lastLogRecord(*w);
            QCOMPARE(r.kod, quint8(4));
            QCOMPARE(r.aciklama, kSorun);
            QVERIFY2(!t->isEnabled(), what);
            QVERIFY2(t->toolTip().contains("son okuma yapılamadı"), qPrintable(t->toolTip()));
        };
        w->ui().txtSifre->setText(QStringLiteral("yanlış"));
        failsKeepingRows("wrong password");
        if (QTest::currentTestFailed()) return;
        QVERIFY(server.log().contains("LOGIN REFUSED"));
        w->ui().txtSifre->setText(StandIn::defaultPassword());
        w->cmdTabloTazeleClick();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        QVERIFY(read.takeFirst().first().toBool());
        QVERIFY(t->isEnabled());
        QVERIFY(t->toolTip().isEmpty());
        QCOMPARE(selected(t), QStringLiteral("Stok[2024]"));
        QVERIFY2(server.stopHoldingPort(), qPrintable(server.error()));  // nothing listens there any more
        failsKeepingRows("nothing listening");
    }

    void muteServerFailsWhileTheWindowResponds() {
        StandIn mute;
        QVERIFY(mute.start({"--mute"}));
        Sandbox fx;
        fx.storeEarlierRun();  // database backup off: start-up reads nothing
        StartedWindow w(new MemoryCredentialStore);
        w->ui().txtServer->setText(mute.server());
        QSignalSpy read(w.w.get(), &FrmAnaform::databaseListRead);
        int ticks = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
        beat.start(100);
        w->cmdTabloTazeleClick();
        QCOMPARE(w->durum(), QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
        // The login time-out is 15 s; the driver alone would wait minutes.
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 60000);
        QCOMPARE(read.first().first().toBool(), false);
        QCOMPARE(w->durum(), kSorun);
        QVERIFY2(ticks > 20, "the event loop stood still while the server was silent");
    }

    // A password longer than the box once was (15) is typed, kept in the
    // store, read back at the next start and accepted by the server whole.
    void longPasswordReachesTheServerWhole() {
        const QString password = QStringLiteral("Çok;Uzun-Şifre{2024}");
        QCOMPARE(password.size(), 20);
        StandIn server;
        QVERIFY2(server.start({}, password), qPrintable(server.error()));
        Sandbox fx;
        fx.storeEarlierRun();
        fx.store({{"Server Adi", server.server()}, {"Kullanici Adi", "sa"}});
        auto* store = new MemoryCredentialStore;
        {
            StartedWindow w(store);
            QLineEdit* box = w->ui().txtSifre;
            box->setFocus();
            // One key at a time, as typed (and non-ASCII letters cannot go as a string).
            for (const QChar c : password)
                QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QCOMPARE(box->text(), password);
            w->AyarlariKaydet();
            QTRY_COMPARE(store->entries().value("Sifre"), password);
            w->cmdProgramdanCikClick();
        }
        auto* next = new MemoryCredentialStore;
        next->entries().insert("Sifre", password);
        StartedWindow w(next);
        QCOMPARE(w->ui().txtSifre->text(), password);
        QSignalSpy read(w.w.get(), &FrmAnaform::databaseListRead);
        w->cmdTabloTazeleClick();
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 60000);
        QVERIFY2(read.first().first().toBool(), qPrintable(server.log()));
        QVERIFY(!server.log().contains("LOGIN REFUSED"));
        QVERIFY(!rows(w->ui().lstTablo).isEmpty());
    }

    void exitDuringAReadingIsQuiet() {
        StandIn mute;
        QVERIFY(mute.start({"--mute"}));
        Sandbox fx;
        fx.storeEarlierRun();
        auto w = std::make_unique<StartedWindow>(new MemoryCredentialStore);
        (*w)->ui().txtServer->setText(mute.server());
        QSignalSpy read(w->w.get(), &FrmAnaform::databaseListRead);
        (*w)->cmdTabloTazeleClick();
        (*w)->cmdProgramdanCikClick();
        w.reset();  // the window and its task go; the worker ends on its own
        QCoreApplication::processEvents();
        QCOMPARE(read.size(), 0);
    }
};

QTEST_MAIN(TstDbList)
#include "tst_dblist.moc"
