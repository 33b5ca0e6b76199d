#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QGroupBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>

#include "common/clock.h"
#include "support/fakeclock.h"
#include "common/paths.h"
#include "shell/frmanaform.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

class TstMainWindow : public QObject {
    Q_OBJECT
    Sandbox sandbox_;

private slots:

    void controlsHaveTheirNamesCaptionsAndDefaults() {
        FrmAnaform w;
        QCOMPARE(w.windowTitle(), QStringLiteral("MORVANE YEDEKLEME ÜNİTESİ 1.0"));
        const struct {
            const char* name;
            const char* text;
        } buttons[] = {
            {"cmdTabloTazele", "Mevcut Tabloları Göster"},
            {"cmdGeriYukle", "<  Dosyadan Geri Yükle (Restore)"},
            {"cmdDosyaEkle", "+ Dosya Ekle"},
            {"cmdKaldir", "- Dosya Kaldır"},
            {"cmdLogDosyasi", "LOG Günlük Dosyası"},
            {"cmdYedekleme", "&YEDEKLEME İŞLEMİNİ BAŞLAT (BACKUP)"},
            {"cmdKapat", "&MİNİMİZE ET"},
            {"cmdProgramdanCik", "&PROGRAMDAN ÇIK"},
        };
        for (const auto& b : buttons) {
            auto* p = w.findChild<QPushButton*>(QString::fromUtf8(b.name));
            QVERIFY2(p, b.name);
            QCOMPARE(p->text(), QString::fromUtf8(b.text));
        }
        const struct {
            const char* name;
            const char* text;
        } labels[] = {
            {"lblEtiket(1)", "Hedef Sürücü :"},       {"lblEtiket(2)", "   Her Akşam Otomatik Yedekle"},
            {"lblEtiket(7)", "YEDEKLEME SAATİ"},      {"lblEtiket(4)", "SERVER ADI"},
            {"lblEtiket(5)", "KULLANICI"},            {"lblEtiket(6)", "ŞİFRE"},
            {"lblEtiket(9)", "Dışarıdan Dosya Yedeklemesi :"},
        };
        for (const auto& l : labels) {
            auto* p = w.findChild<QLabel*>(QString::fromUtf8(l.name));
            QVERIFY2(p, l.name);
            QCOMPARE(p->text(), QString::fromUtf8(l.text));
        }
        QCOMPARE(w.findChild<QLineEdit*>("txtYedeklemeSaati")->text(), QStringLiteral("19:00"));
        QCOMPARE(w.findChild<QLineEdit*>("txtServer")->text(), QStringLiteral("(local)"));
        QCOMPARE(w.findChild<QLineEdit*>("txtKullanici")->text(), QStringLiteral("sa"));
        auto* pwd = w.findChild<QLineEdit*>("txtSifre");
        QCOMPARE(pwd->echoMode(), QLineEdit::Password);
        QCOMPARE(pwd->maxLength(), 128);
        QCOMPARE(w.findChild<QSlider*>("sldSecenek")->value(), 1);
        QCOMPARE(w.findChild<QSlider*>("sldSecenek")->maximum(), 5);
        QVERIFY(w.findChild<QCheckBox*>("chkFrame")->isChecked());
        QCOMPARE(w.findChild<QCheckBox*>("chkFrame")->text(), QStringLiteral("Yukarıdaki Database ile Birlikte Yedekle"));
        QCOMPARE(w.findChild<QTreeWidget*>("lstTablo")->headerItem()->text(1), QStringLiteral("BOYUTU"));
        QCOMPARE(w.findChild<QTreeWidget*>("lstDosya")->columnCount(), 3);
        QCOMPARE(w.ui().timOtoYedek->interval(), 59000);

        QStringList dos;
        for (QAction* a : w.ui().mnuDos) dos << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(dos, (QStringList{"&Yedekleme İşlemini Başlat (Backup)", "Dosyadan Geri Yükle (Restore)", "-",
                                   "Hedef Klasörü Aç", "Log Günlük Dosyası", "-", "Minimize Et (Taskbara İndir)",
                                   "Programdan Çık"}));
        QCOMPARE(w.ui().mnuDosya->title(), QStringLiteral("Dosya"));
        QCOMPARE(w.ui().mnuIslemler->title(), QStringLiteral("İşlemler"));
        QCOMPARE(w.ui().mnuHakkinda->title(), QStringLiteral("Hakkında"));
    }

    void periodCaptionFollowsTheSlider_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("caption");
        QTest::newRow("0") << 0 << QStringLiteral("   Hiçbir Zaman Yedekleme");
        QTest::newRow("1") << 1 << QStringLiteral("   Her Akşam Otomatik Yedekle");
        QTest::newRow("2") << 2 << QStringLiteral("   2  Günde Bir Otomatik Yedekle");
        QTest::newRow("3") << 3 << QStringLiteral("   3  Günde Bir Otomatik Yedekle");
        QTest::newRow("4") << 4 << QStringLiteral("   4  Günde Bir Otomatik Yedekle");
        QTest::newRow("5") << 5 << QStringLiteral("   Haftada Bir Otomatik Yedekle");
    }
    void periodCaptionFollowsTheSlider() {
        QFETCH(int, value);
        QFETCH(QString, caption);
        FrmAnaform w;
        auto* s = w.findChild<QSlider*>("sldSecenek");
        s->setValue(value == 1 ? 0 : 1);
        // Dragging moves the value while the thumb is held: the caption follows at once.
        s->setSliderDown(true);
        s->setSliderPosition(value);
        QCOMPARE(w.findChild<QLabel*>("lblEtiket(2)")->text(), caption);
    }

    void targetFolderFollowsDriveAndDate() {
        FixedClock clk(QDateTime(QDate(2005, 3, 30), QTime(10, 0)));
        setClock(&clk);
        FrmAnaform w;
        QVERIFY(w.load());
        const QString label = w.hedefKlasor();
        QVERIFY2(label.endsWith(QStringLiteral("MorvaneBackup/20050330/")), qPrintable(label));
        QVERIFY(label.startsWith(w.yedekKoku()));
        w.findChild<QDateEdit*>("dtTarih")->setDate(QDate(2005, 3, 31));
        QVERIFY(w.hedefKlasor().endsWith(QStringLiteral("MorvaneBackup/20050331/")));
        setClock(nullptr);
        w.cmdProgramdanCikClick();
    }

    void layoutSwitchCollapsesAndRestores() {
        FrmAnaform w;
        QVERIFY(w.load());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int full = w.height();
        w.ui().chkFrame->setChecked(false);
        QVERIFY(!w.ui().frmCerceve->isVisible());
        QVERIFY(!w.ui().Etiket2->isVisible());
        QVERIFY(w.height() < full);
        w.ui().chkFrame->setChecked(true);
        QVERIFY(w.ui().frmCerceve->isVisible());
        QVERIFY(w.ui().Etiket2->isVisible());
        QCOMPARE(w.height(), full);
        w.cmdProgramdanCikClick();
    }

    void exitWritesExactlyOneTerminationEntry() {
        QTemporaryDir d;
        setProgramFolder(d.path());
        {
            FrmAnaform w;
            QVERIFY(w.load());
            w.cmdProgramdanCikClick();
            w.close();  // the close that follows the button must not log again
            w.cmdProgramdanCikClick();
        }
        QFile f(d.filePath("yedekleme.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QCOMPARE(all.size(), 60);
        const LogKaydi k = LogKaydi::decode(all);
        QCOMPARE(k.kod, quint8(3));
        QCOMPARE(k.aciklama, QStringLiteral("PROGRAM SONLANDIRILDI"));
        setProgramFolder(sandbox_.folder());
    }
};

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
