// The window's settings, password and extra-file list across restarts, with a
// credential store in memory (the real one is exercised in tests/settings).

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "common/clock.h"
#include "common/period.h"
#include "log/detaillog.h"
#include "settings/credentialstore.h"
#include "settings/listfile.h"
#include "shell/frmanaform.h"
#include "support/fakeclock.h"
#include "support/files.h"
#include "support/memorystore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// A store that answers only when the test says so.
class ManualStore : public CredentialStore {
public:
    void read(const QString&, ReadDone done) override { pendingReads.push_back(std::move(done)); }
    void write(const QString&, const QString& secret, WriteDone done) override {
        written << secret;
        if (done) done(Result::Ok);
    }
    QList<ReadDone> pendingReads;
    QStringList written;
};

QStringList rowTexts(const QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = t->topLevelItem(i);
        out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
    }
    return out;
}

QString makeFile(const QString& folder, const QString& name, qint64 size) {
    const QString path = folder + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return {};
    return path;
}

}  // namespace

class TstSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey)); }
    void cleanup() { setClock(nullptr); }

    void firstStartWritesTheDefaultsAndKeepsTheList() {
        Sandbox fx;
        QVERIFY(QFile::copy(QStringLiteral(MORVANE_SOURCE_DIR "/tests/settings/data/liste-650.ini"),
                            fx.listPath()));
        FixedClock clk(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
        setClock(&clk);
        // The settings were lost, the credential store was not: a first start
        // takes the password back, it never removes it.
        auto* store = new MemoryCredentialStore;
        store->entries().insert("Sifre", "kayitli");
        StartedWindow w(store);
        QVERIFY(w.loaded);

        const std::pair<const char*, QString> expected[] = {
            {"Server Adi", "(local)"},
            {"Kullanici Adi", "sa"},
            {"Yedekleme Saati", "19:00"},
            {"Backup Periyodu", "1"},
            {"Databaselemi", "1"},
            {"En Son Yedekleme", "06.05.2024 07:08:09"},
            {"Hedef Surucu", w->ui().Drive1->currentText()},
        };
        for (const auto& [key, value] : expected) QCOMPARE(fx.value(key), value);
        QVERIFY(!fx.has("Liste Sirasi"));
        QVERIFY(!fx.has("Sifre"));
        QCOMPARE(store->entries().value("Sifre"), QStringLiteral("kayitli"));
        QCOMPARE(w->ui().txtSifre->text(), QStringLiteral("kayitli"));
        QCOMPARE(w->ui().statusPanel[0]->text(),
                 QStringLiteral("En Son Yedekleme : 06.05.2024 07:08:09"));
        QCOMPARE(w->sonYedekleme(), clk.now());
        // The list file in the program folder is read, not replaced by an empty list.
        QCOMPARE(w->ui().lstDosya->topLevelItemCount(), 2);
        QCOMPARE(QFileInfo(fx.listPath()).size(), 650);
    }

    void everyValueSurvivesARestart() {
        Sandbox fx;
        fx.storeEarlierRun();
        auto* store = new MemoryCredentialStore;
        const QString password = QStringLiteral("Gizli-Şifre7");
        QString drive;
        QStringList files;
        QHash<QString, QString> kept;
        {
            StartedWindow w(store);
            const auto& c = w->ui();
            // The last drive (the entry after it opens the folder dialog).
            c.Drive1->setCurrentIndex(c.Drive1->count() - 2);
            drive = c.Drive1->currentText();
            c.sldSecenek->setValue(4);
            c.txtYedeklemeSaati->setText("07:30");
            c.txtServer->setText("192.168.10.5,1433");
            c.txtKullanici->setText("şükrü");
            c.txtSifre->setText(password);
            c.chkFrame->setChecked(true);
            c.chkFrame->setChecked(false);
            for (const char* n : {"Ödeme listesi.xls", "boş.txt"}) {
                const QString p = makeFile(fx.folder(), QString::fromUtf8(n), 1234567);
                w->dosyaSec = [p] { return p; };
                w->cmdDosyaEkleClick();
            }
            files = rowTexts(c.lstDosya);
            QCOMPARE(files.size(), 2);
            for (const char* db : {"master", "Muhasebe", "Stok"})
                c.lstTablo->addTopLevelItem(new QTreeWidgetItem({db}));
            c.lstTablo->topLevelItem(1)->setSelected(true);
            w->AyarlariKaydet();
            QTRY_COMPARE(store->entries().value("Sifre"), password);
            kept = store->entries();
        }
        QCOMPARE(fx.value("Liste Sirasi"), QStringLiteral("2"));
        QCOMPARE(fx.value("Databaselemi"), QStringLiteral("0"));
        QVERIFY(!fx.settingsFileBytes().contains("Gizli"));

        // The window owned its store; the next run's store holds what the last one kept.
        auto* next = new MemoryCredentialStore;
        next->entries() = kept;
        StartedWindow w(next);
        const auto& c = w->ui();
        QCOMPARE(c.Drive1->currentText(), drive);
        QCOMPARE(c.sldSecenek->value(), 4);
        QCOMPARE(c.lblEtiket[2]->text(), QStringLiteral("   4  Günde Bir Otomatik Yedekle"));
        QCOMPARE(c.txtYedeklemeSaati->text(), QStringLiteral("07:30"));
        QCOMPARE(c.txtServer->text(), QStringLiteral("192.168.10.5,1433"));
        QCOMPARE(c.txtKullanici->text(), QStringLiteral("şükrü"));
        QCOMPARE(c.txtSifre->text(), password);
        QVERIFY(!c.chkFrame->isChecked());
        QVERIFY(c.frmCerceve->isHidden());
        QCOMPARE(rowTexts(c.lstDosya), files);
        QCOMPARE(c.statusPanel[0]->text(),
                 QStringLiteral("En Son Yedekleme : 02.03.2024 04:05:06"));
        QVERIFY(w.warnings.isEmpty());
    }

    // Each row spoils one key of an otherwise good set: the control keeps a
    // sound value, the status line and the detail log name the key, nothing
    // else is reset, the password stays, and the stored value is not
    // overwritten by the fallback.
    void valuesThatDoNotConvertLeaveTheirControl_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");  // null: the key is absent
        QTest::addColumn<int>("slider");
        QTest::addColumn<bool>("databaseOn");
        QTest::addColumn<QString>("lastBackup");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("told");  // the status line names the key
        const QString good = QStringLiteral("02.03.2024 04:05:06");
        const QString zero = QStringLiteral("00:00:00");
        const QString s = QStringLiteral("127.0.0.1,9");
        QTest::newRow("period not a number") << "Backup Periyodu" << "iki" << 1 << false << good << "21:15" << s << true;
        QTest::newRow("period empty") << "Backup Periyodu" << "" << 1 << false << good << "21:15" << s << true;
        QTest::newRow("period past the slider") << "Backup Periyodu" << "9" << 1 << false << good << "21:15" << s << true;
        QTest::newRow("period negative") << "Backup Periyodu" << "-1" << 1 << false << good << "21:15" << s << true;
        QTest::newRow("period padded") << "Backup Periyodu" << " 5 " << 5 << false << good << "21:15" << s << false;
        QTest::newRow("switch not a number") << "Databaselemi" << "evet" << 2 << true << good << "21:15" << s << true;
        QTest::newRow("switch empty") << "Databaselemi" << "" << 2 << true << good << "21:15" << s << true;
        QTest::newRow("switch 2") << "Databaselemi" << "2" << 2 << true << good << "21:15" << s << true;
        QTest::newRow("last backup garbage") << "En Son Yedekleme" << "dün akşam" << 2 << false << zero << "21:15" << s << true;
        QTest::newRow("last backup absent") << "En Son Yedekleme" << QString() << 2 << false << zero << "21:15" << s << false;
        QTest::newRow("last backup at midnight") << "En Son Yedekleme" << "09.10.2024" << 2 << false
                                                 << QStringLiteral("09.10.2024") << "21:15" << s << false;
        QTest::newRow("time garbage") << "Yedekleme Saati" << "akşam" << 2 << false << good << "19:00" << s << true;
        QTest::newRow("time with a comma") << "Yedekleme Saati" << "19,30" << 2 << false << good << "19:30" << s << false;
        QTest::newRow("server host,port unquoted") << "Server Adi" << "@list" << 2 << false << good << "21:15"
                                                    << "192.168.10.5,1433" << false;
        QTest::newRow("server empty") << "Server Adi" << "" << 2 << false << good << "21:15" << "(local)" << true;
    }
    void valuesThatDoNotConvertLeaveTheirControl() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, slider);
        QFETCH(bool, databaseOn);
        QFETCH(QString, lastBackup);
        QFETCH(QString, time);
        QFETCH(QString, server);
        QFETCH(bool, told);
        Sandbox fx;
        fx.storeEarlierRun();
        if (value == "@list") {
            // What a hand-edited settings file holds: host,port without quotes,
            // which the settings store reads as a list.
            // (A different length from the value it replaces: a cached copy of the
            // file is only re-read when its size or time changes.)
            QByteArray all = fx.settingsFileBytes();
            all.replace("Server%20Adi=\"127.0.0.1,9\"", "Server%20Adi=192.168.10.5,1433");
            all.replace("Server%20Adi=127.0.0.1,9", "Server%20Adi=192.168.10.5,1433");
            QVERIFY(writeFile(fx.settings()->fileName(), all));
            QVERIFY2(fx.settingsFileBytes().contains("Server%20Adi=192.168.10.5,1433"), fx.settingsFileBytes().constData());
        } else {
            fx.store({{key, value}});
        }
        auto* store = new MemoryCredentialStore;
        store->entries().insert("Sifre", "kayitli");
        StartedWindow w(store);
        const auto& c = w->ui();
        QCOMPARE(c.sldSecenek->value(), slider);
        QCOMPARE(c.lblEtiket[2]->text(), periodCaption(slider));
        QCOMPARE(c.chkFrame->isChecked(), databaseOn);
        QCOMPARE(c.statusPanel[0]->text(), QStringLiteral("En Son Yedekleme : ") + lastBackup);
        QCOMPARE(c.txtYedeklemeSaati->text(), time);
        QCOMPARE(c.txtServer->text(), server);
        // The stored drive is not present here: it stays the choice, shown as it is stored.
        QCOMPARE(c.Drive1->currentText(), QStringLiteral("/yok/boyle/bir/surucu"));
        // Nothing else goes back to a default, and the password stays where it was.
        QCOMPARE(c.txtKullanici->text(), QStringLiteral("yönetici"));
        QCOMPARE(c.txtSifre->text(), QStringLiteral("kayitli"));
        const QString details = QString::fromUtf8(readFile(fx.filePath("yedekleme-ayrinti.log")));
        QCOMPARE(details.contains(QStringLiteral("\"%1\"").arg(key)), told);
        // With the database switch on, start-up goes on to read the list, whose
        // failure (no server here) then has the status line.
        if (!databaseOn) {
            QCOMPARE(w->durum().contains(key), told);
            if (told) QVERIFY(!w->findChild<QLabel*>("lblHataNedeni")->isHidden());
        }
        // A save (the tray trip) keeps what could not be read as it was stored.
        w->AyarlariKaydet();
        QCOMPARE(store->entries().value("Sifre"), QStringLiteral("kayitli"));
        QCOMPARE(fx.value("Kullanici Adi"), QStringLiteral("yönetici"));
        QCOMPARE(fx.value("Hedef Surucu"), QStringLiteral("/yok/boyle/bir/surucu"));
        if (told) QCOMPARE(fx.value(key), value);
        if (key == "En Son Yedekleme" && !value.isNull()) QCOMPARE(fx.value(key), value);
    }

    // The list's last entry chooses a folder as the target: it is added and
    // kept across a restart like a drive; a cancelled dialog changes nothing.
    void aFolderOfTheUsersChoiceIsATarget() {
        Sandbox fx;
        fx.storeEarlierRun();
        const QString chosen = fx.filePath("yedekler");
        QVERIFY(QDir().mkpath(chosen));
        {
            StartedWindow w(new MemoryCredentialStore);
            QComboBox* drives = w->ui().Drive1;
            const QString before = drives->currentText();
            w->klasorSec = [] { return QString(); };
            drives->setCurrentIndex(drives->count() - 1);
            QCOMPARE(drives->currentText(), before);
            w->klasorSec = [chosen] { return chosen; };
            drives->setCurrentIndex(drives->count() - 1);
            QCOMPARE(drives->currentText(), QDir::toNativeSeparators(chosen));
            QCOMPARE(w->yedekKoku(), chosen + "/MorvaneBackup/");
            QVERIFY(w->hedefKlasor().startsWith(chosen + "/MorvaneBackup/"));
            w->AyarlariKaydet();
        }
        QCOMPARE(fx.value("Hedef Surucu"), QDir::toNativeSeparators(chosen));
        StartedWindow w(new MemoryCredentialStore);
        QCOMPARE(w->ui().Drive1->currentText(), QDir::toNativeSeparators(chosen));
        QCOMPARE(w->yedekKoku(), chosen + "/MorvaneBackup/");
    }

    // An empty server name is a value like any other, not a first start.
    void emptyServerNameIsNotAFirstStart() {
        Sandbox fx;
        fx.storeEarlierRun();
        fx.store({{"Server Adi", ""}, {"Liste Sirasi", "3"}});
        auto* store = new MemoryCredentialStore;
        store->entries().insert("Sifre", "eski");
        StartedWindow w(store);
        const auto& c = w->ui();
        QCOMPARE(c.txtKullanici->text(), QStringLiteral("yönetici"));
        QCOMPARE(c.txtYedeklemeSaati->text(), QStringLiteral("21:15"));
        QCOMPARE(c.sldSecenek->value(), 2);
        QCOMPARE(c.txtSifre->text(), QStringLiteral("eski"));
        QCOMPARE(store->entries().value("Sifre"), QStringLiteral("eski"));
        QCOMPARE(w->sonYedekleme(), QDateTime(QDate(2024, 3, 2), QTime(4, 5, 6)));
        QCOMPARE(fx.value("En Son Yedekleme"), QStringLiteral("02.03.2024 04:05:06"));
        QCOMPARE(fx.value("Liste Sirasi"), QStringLiteral("3"));
    }

    void rowIndexIsSavedOnlyFromASelectedRow() {
        Sandbox fx;
        fx.storeEarlierRun();
        fx.store({{"Liste Sirasi", "5"}});
        StartedWindow w(new MemoryCredentialStore);
        QTreeWidget* t = w->ui().lstTablo;
        for (const char* db : {"a", "b", "c"}) t->addTopLevelItem(new QTreeWidgetItem({db}));
        w->AyarlariKaydet();
        QCOMPARE(fx.value("Liste Sirasi"), QStringLiteral("5"));
        t->topLevelItem(2)->setSelected(true);
        w->AyarlariKaydet();
        QCOMPARE(fx.value("Liste Sirasi"), QStringLiteral("3"));
    }

    // An older installation kept the password in the settings.
    void plainPasswordLeavesTheSettings_data() {
        QTest::addColumn<bool>("storeWorks");
        QTest::newRow("into the credential store") << true;
        QTest::newRow("no credential store") << false;
    }
    void plainPasswordLeavesTheSettings() {
        QFETCH(bool, storeWorks);
        Sandbox fx;
        fx.storeEarlierRun();
        fx.store({{"Sifre", "eski-parola"}});
        auto* store = new MemoryCredentialStore(storeWorks);
        StartedWindow w(store);
        QCOMPARE(w->ui().txtSifre->text(), QStringLiteral("eski-parola"));
        QVERIFY(!fx.has("Sifre"));
        QVERIFY(!fx.settingsFileBytes().contains("eski-parola"));
        QTRY_COMPARE(store->writes(), 1);
        QCOMPARE(store->entries().value("Sifre"),
                 storeWorks ? QStringLiteral("eski-parola") : QString());
        QTRY_COMPARE(w.warnings.size(), storeWorks ? 0 : 1);
        w->AyarlariKaydet();
        QVERIFY(!fx.settingsFileBytes().contains("eski-parola"));
        QTest::qWait(0);
        QCOMPARE(w.warnings.size(), storeWorks ? 0 : 1);
    }

    // No credential store: the password goes to a file only the user can
    // read, the user is told once where, and a restart has it back. The
    // missing store is no failure: no reason line, its words in the detail log.
    void withoutAStoreThePasswordIsKeptInAPrivateFile() {
        Sandbox fx;
        fx.storeEarlierRun();
        const QString file = PasswordKeeper::fallbackFile();
        const auto reasonLine = [](const StartedWindow& w) {
            return w->findChild<QLabel*>("lblHataNedeni")->text();
        };
        {
            StartedWindow w(new MemoryCredentialStore(false));
            QVERIFY(w->ui().txtSifre->text().isEmpty());
            QVERIFY(w.warnings.isEmpty());  // nothing kept yet: nothing to say
            QVERIFY2(reasonLine(w).isEmpty(), qPrintable(reasonLine(w)));
            QVERIFY(readFile(fx.filePath("yedekleme-ayrinti.log")).contains("Anahtar deposu kullanılamadı"));
            w->ui().txtSifre->setText("yeni-parola");
            for (int i = 0; i < 3; ++i) {
                w->AyarlariKaydet();
                QTest::qWait(0);
            }
            QCOMPARE(w.warnings.size(), 1);
            QVERIFY2(w.warnings.first().contains(QDir::toNativeSeparators(file)),
                     qPrintable(w.warnings.first()));
            w->cmdProgramdanCikClick();
        }
        QCOMPARE(readFile(file), QByteArray("yeni-parola"));
        // Mode 0600: nobody but its owner reads it.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFileInfo(file).permissions() & others, QFileDevice::Permissions());
        QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOwner);
        QVERIFY(!fx.settingsFileBytes().contains("yeni-parola"));
        for (const char* log : {"yedekleme.log", "yedekleme-ayrinti.log"})
            QVERIFY(!readFile(fx.filePath(log)).contains("yeni-parola"));

        // The next start, still without a store: the password is there, and
        // where it is kept was said already.
        StartedWindow w(new MemoryCredentialStore(false));
        QCOMPARE(w->ui().txtSifre->text(), QStringLiteral("yeni-parola"));
        QVERIFY2(reasonLine(w).isEmpty(), qPrintable(reasonLine(w)));
        QVERIFY(w.warnings.isEmpty());
        // A store that works again takes the password, and the file goes.
        w->password().setStore(new MemoryCredentialStore(true));
        w->ui().txtSifre->setText("en-yeni");
        w->AyarlariKaydet();
        QTRY_VERIFY(!QFile::exists(file));
    }

    void passwordOnItsWayIsNeitherOverwrittenNorErased() {
        Sandbox fx;
        fx.storeEarlierRun();
        fx.store({{"Databaselemi", "1"}});
        auto* store = new ManualStore;
        StartedWindow w(store, false);
        QVERIFY(w->password().pending());
        QCOMPARE(store->pendingReads.size(), 1);
        // The database list needs the password: it is not read before it arrives.
        QTest::qWait(0);
        QVERIFY(w->durum().isEmpty());
        // Going to the tray before the answer must not store the empty box.
        w->AyarlariKaydet();
        QVERIFY(store->written.isEmpty());
        QSignalSpy listRead(w.w.get(), &FrmAnaform::databaseListRead);
        store->pendingReads.takeFirst()(CredentialStore::Result::Ok, "kayitli");
        QVERIFY(!w->password().pending());
        QCOMPARE(w->ui().txtSifre->text(), QStringLiteral("kayitli"));
        QVERIFY(!w->durum().isEmpty());  // the reading has started
        QCOMPARE(w->baglantiBilgileri().password, QStringLiteral("kayitli"));
        QVERIFY(listRead.wait(30000));
        w->AyarlariKaydet();
        QVERIFY(store->written.isEmpty());  // unchanged: nothing to write
    }

    void typedPasswordWinsOverALateOneAndAFailedReadErasesNothing() {
        Sandbox fx;
        fx.storeEarlierRun();
        {
            auto* store = new ManualStore;
            StartedWindow w(store, false);
            QTest::keyClicks(w->ui().txtSifre, "elle");
            store->pendingReads.takeFirst()(CredentialStore::Result::Ok, "kayitli");
            QCOMPARE(w->ui().txtSifre->text(), QStringLiteral("elle"));
        }
        auto* store = new ManualStore;
        StartedWindow w(store, false);
        store->pendingReads.takeFirst()(CredentialStore::Result::Unavailable, {});
        w->AyarlariKaydet();
        QVERIFY(store->written.isEmpty());
    }

    void exitWaitsForThePasswordToBeStored() {
        Sandbox fx;
        fx.storeEarlierRun();
        auto* store = new MemoryCredentialStore;  // answers through the event loop
        StartedWindow w(store);
        w->ui().txtSifre->setText("son-parola");
        w->cmdProgramdanCikClick();
        QCOMPARE(store->entries().value("Sifre"), QStringLiteral("son-parola"));
    }

    void addingAFile_data() {
        QTest::addColumn<QString>("name");  // empty: the dialog is cancelled
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sizeText");  // null: refused
        QTest::addColumn<QString>("message");   // a part of the refusal
        QTest::newRow("cancelled") << QString() << qint64(0) << QString() << QString();
        QTest::newRow("zero bytes") << "boş.txt" << qint64(0) << " Byte" << QString();
        QTest::newRow("grouped size")
            << "Çizelge.xls" << qint64(1234567) << "1.234.567 Byte" << QString();
        QTest::newRow("same name as a listed file")
            << "mevcut.dat" << qint64(1) << QString() << "zaten var";
        QTest::newRow("name longer than its field")
            << QString(41, QLatin1Char('u')) << qint64(1) << QString() << "adı çok uzun";
    }
    void addingAFile() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, sizeText);
        QFETCH(QString, message);
        Sandbox fx;
        fx.storeEarlierRun();
        QVERIFY(writeListFile(fx.listPath(), {{"mevcut.dat", "/baska/mevcut.dat", "1 Byte"}}));
        StartedWindow w(new MemoryCredentialStore);
        QVERIFY(QDir(fx.folder()).mkdir("sub"));
        const QString path =
            name.isEmpty() ? QString() : makeFile(fx.folder() + "/sub", name, size);
        QVERIFY(name.isEmpty() || !path.isEmpty());
        w->dosyaSec = [path] { return path; };
        const QStringList before = rowTexts(w->ui().lstDosya);
        w->cmdDosyaEkleClick();
        const QStringList after = rowTexts(w->ui().lstDosya);
        if (sizeText.isNull()) {
            QCOMPARE(after, before);
            QCOMPARE(w.warnings.size(), message.isEmpty() ? 0 : 1);
            if (!message.isEmpty())
                QVERIFY2(w.warnings.first().contains(message), qPrintable(w.warnings.first()));
        } else {
            QCOMPARE(after, before + QStringList{name + "|" + QDir::toNativeSeparators(path) + "|" +
                                                 sizeText});
            QVERIFY(w.warnings.isEmpty());
        }
        // Editing the list does not save it.
        QCOMPARE(QFileInfo(fx.listPath()).size(), 300);
    }

    void removingActsOnTheSelectedRowOnly() {
        Sandbox fx;
        fx.storeEarlierRun();
        QVERIFY(writeListFile(
            fx.listPath(), {{"a", "/a", "1 Byte"}, {"b", "/b", "2 Byte"}, {"c", "/c", "3 Byte"}}));
        StartedWindow w(new MemoryCredentialStore);
        QTreeWidget* t = w->ui().lstDosya;
        t->setCurrentItem(nullptr);
        t->clearSelection();
        w->cmdKaldirClick();
        QCOMPARE(t->topLevelItemCount(), 3);
        t->topLevelItem(1)->setSelected(true);
        w->cmdKaldirClick();
        QCOMPARE(rowTexts(t), (QStringList{"a|/a|1 Byte", "c|/c|3 Byte"}));
        w->AyarlariKaydet();
        QCOMPARE(readListFile(fx.listPath()).size(), 2);
    }

    // A settings file that cannot be written loses what the user changed:
    // the reason line says so, with what to do, whatever stops the write.
    void unwritableSettingsAreTold_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the file cannot be changed") << "file";
        QTest::newRow("its folder cannot be changed") << "folder";
        QTest::newRow("a file where its folder goes") << "file-for-folder";
    }
    void unwritableSettingsAreTold() {
        QFETCH(QString, how);
        Sandbox fx;
        fx.storeEarlierRun();
        StartedWindow w(new MemoryCredentialStore);
        QVERIFY(w.loaded);
        const QString file = fx.settings()->fileName();
        const QString folder = QFileInfo(file).absolutePath();
        Immutable frozen;  // released before the sandbox goes
        if (how == "file-for-folder") {
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(writeFile(folder, "bir dosya"));
        } else if (!frozen.set(how == "file" ? file : folder)) {
            QSKIP("this file system cannot make a file unchangeable");
        }

        w->ui().txtYedeklemeSaati->setText("06:30");
        w->AyarlariKaydet();

        const QString told = w->findChild<QLabel*>("lblHataNedeni")->toolTip();
        QVERIFY2(told.startsWith("Ayar dosyasının ve klasörünün yazılabilir olduğunu denetleyin: "
                                 "ayarlar kaydedilemedi") &&
                     told.contains(QDir::toNativeSeparators(file)),
                 qPrintable(told));
        QVERIFY(readFile(fx.filePath(DetailLog::fileName())).contains(told.toUtf8()));
        if (how != "file-for-folder") {
            QVERIFY(fx.settingsFileBytes().contains("21:15"));
            QVERIFY(!fx.settingsFileBytes().contains("06:30"));
        }
    }
};

QTEST_MAIN(TstSettingsWindow)
#include "tst_settings_window.moc"
