/*
 * Builds a fresh FrmAnaform in each test and checks it through findChild by object name or through
 * ui(): captions and defaults, the period caption following the slider, the dated target folder
 * and its tooltips, field widths at two font sizes, the frame switch folding the window, and the
 * log entry written on exit. Tests that depend on time install a FixedClock with setClock and
 * reset it to nullptr afterwards. The exit test points setProgramFolder at a temporary folder and
 * then back at the sandbox's folder.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStyle>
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
#include "common/paths.h"
#include "shell/frmanaform.h"
#include "support/fakeclock.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

// The sandbox_ member supplies the folder that the exit test restores as the program folder.
class TstMainWindow : public QObject {
    Q_OBJECT
    Sandbox sandbox_;

private slots:

    // Checks the window as it comes from its constructor, with load() never called.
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
        // Each button is found by object name. QVERIFY2 stops on a missing name before text()
        // would be called through a null pointer.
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
        // Labels keep the parenthesised index in their object name, so "lblEtiket(2)" is looked up
        // literally. The array order does not follow the index.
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

        // Separators are written as "-" so the whole Dosya menu, including where its separators
        // fall, compares as one list.
        QStringList dos;
        for (QAction* a : w.ui().mnuDos) dos << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(dos, (QStringList{"&Yedekleme İşlemini Başlat (Backup)", "Dosyadan Geri Yükle (Restore)", "-",
                                   "Hedef Klasörü Aç", "Log Günlük Dosyası", "-", "Minimize Et (Taskbara İndir)",
                                   "Programdan Çık"}));
        QCOMPARE(w.ui().mnuDosya->title(), QStringLiteral("Dosya"));
        QCOMPARE(w.ui().mnuIslemler->title(), QStringLiteral("İşlemler"));
        QCOMPARE(w.ui().mnuHakkinda->title(), QStringLiteral("Hakkında"));
    }

    // Values 2 to 4 put the number itself into the caption: value 3 gives "   3  Günde Bir
    // Otomatik Yedekle". Values 0, 1 and 5 each have their own wording.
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
        // Starting from another value makes the later move a real change. Value 1 starts from 0
        // and every other value from 1, so row "0" moves the slider from 1 to 0.
        s->setValue(value == 1 ? 0 : 1);
        // Dragging moves the value while the thumb is held: the caption follows at once.
        s->setSliderDown(true);
        // Tracking is on by default, so moving the held thumb changes the value at once, and the
        // caption must already match.
        s->setSliderPosition(value);
        QCOMPARE(w.findChild<QLabel*>("lblEtiket(2)")->text(), caption);
    }

    void targetFolderFollowsDriveAndDate() {
        FixedClock clk(QDateTime(QDate(2005, 3, 30), QTime(10, 0)));
        setClock(&clk);
        FrmAnaform w;
        QVERIFY(w.load());
        const QString label = w.hedefKlasor();
        // The folder ends in the clock's date as yyyyMMdd under MorvaneBackup: 30 March 2005 gives
        // 20050330/.
        QVERIFY2(label.endsWith(QStringLiteral("MorvaneBackup/20050330/")), qPrintable(label));
        QVERIFY(label.startsWith(w.yedekKoku()));
        // Setting dtTarih to the 31st gives 20050331/, so the folder follows the date control and
        // not only the clock.
        w.findChild<QDateEdit*>("dtTarih")->setDate(QDate(2005, 3, 31));
        QVERIFY(w.hedefKlasor().endsWith(QStringLiteral("MorvaneBackup/20050331/")));
        // The clock is put back before the window exits, so later tests do not read the fixed
        // time.
        setClock(nullptr);
        w.cmdProgramdanCikClick();
    }

    // The closed drive box and the elided folder line show only part of a
    // long path: both give the whole of it as their tooltip.
    void longTargetPathIsWholeInTheTooltips() {
        QTemporaryDir d;
        const QString folder =
            d.filePath("Yedekler/Muhasebe Birimi/Sunucu Yedekleri Gunluk Klasoru Burada");
        // mkpath creates every level of the long path inside the temporary folder.
        QVERIFY(QDir().mkpath(folder));
        FixedClock clk(QDateTime(QDate(2005, 3, 30), QTime(10, 0)));
        setClock(&clk);
        FrmAnaform w;
        // The folder dialog is replaced by this lambda, so choosing the last drive entry returns
        // the path without any user input.
        w.klasorSec = [&] { return folder; };
        QVERIFY(w.load());
        w.ui().Drive1->setCurrentIndex(w.ui().Drive1->count() - 1);  // "Klasör seç..."
        QCOMPARE(w.ui().Drive1->toolTip(), QDir::toNativeSeparators(folder));
        // The elided label's tooltip is the chosen folder plus MorvaneBackup and the clock's date,
        // in native separators.
        QCOMPARE(w.ui().lblEtiket[8]->toolTip(),
                 QDir::toNativeSeparators(folder + "/MorvaneBackup/20050330/"));
        w.ui().Drive1->setCurrentIndex(0);
        // Back on the first entry, the tooltip is that entry's own text, so it tracks the current
        // choice.
        QCOMPARE(w.ui().Drive1->toolTip(), w.ui().Drive1->itemText(0));
        setClock(nullptr);
        w.cmdProgramdanCikClick();
    }

    // Each field is as wide as what it holds and its caption stands clear of
    // it, with the default font and a larger one.
    void fieldsShowWhatTheyHold_data() {
        QTest::addColumn<int>("pointSize");
        // A point size of 0 leaves the application font as it is.
        QTest::newRow("default font") << 0;
        QTest::newRow("a larger font") << 12;
    }
    void fieldsShowWhatTheyHold() {
        QFETCH(int, pointSize);
        const QFont before = QApplication::font();
        if (pointSize) {
            QFont f = before;
            f.setPointSize(pointSize);
            QApplication::setFont(f);
        }
        // The guard restores the application font on every way out of the function, including an
        // early return from a failed check, so later tests keep the default font.
        const auto restoreFont = qScopeGuard([&] { QApplication::setFont(before); });
        FrmAnaform w;
        QVERIFY(w.load());
        w.ui().txtServer->setText("127.0.0.1,1433");
        w.ui().txtSifre->setText("Gizli-Sifre-2024");
        w.ui().txtYedeklemeSaati->setText("19:00");
        w.show();
        // Positions and widths are read only after the window is shown and exposed, once its
        // layout has settled.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const struct {
            QLabel* caption;
            QWidget* field;
        } rows[] = {{w.ui().lblEtiket[7], w.ui().txtYedeklemeSaati},
                    {w.ui().retentionLabel, w.ui().retentionDays},
                    {w.ui().lblEtiket[4], w.ui().txtServer},
                    {w.ui().lblEtiket[5], w.ui().txtKullanici},
                    {w.ui().lblEtiket[6], w.ui().txtSifre}};
        for (const auto& r : rows) {
            const QFontMetrics fm = r.caption->fontMetrics();
            // The caption ends at its x in window coordinates plus the right edge of its text. For
            // example, a caption at x 10 whose text reaches 80 ends at 90, so its field must start
            // at x 94 or later.
            const int captionEnd = r.caption->mapTo(&w, QPoint(0, 0)).x() +
                                   fm.boundingRect(r.caption->text()).right();
            QVERIFY2(captionEnd + 4 <= r.field->mapTo(&w, QPoint(0, 0)).x(),
                     qPrintable(QString("%1: ends at %2, its field starts at %3 (label %4 wide, hint %5)")
                                    .arg(r.caption->text()).arg(captionEnd)
                                    .arg(r.field->mapTo(&w, QPoint(0, 0)).x())
                                    .arg(r.caption->width()).arg(r.caption->sizeHint().width())));
        }
        for (QLineEdit* e : {w.ui().txtServer, w.ui().txtSifre, w.ui().txtYedeklemeSaati}) {
            const int frame = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
            // The room for text is the contents width minus both text margins, both frame widths
            // and 4 more pixels. For example, 120 pixels with no margins and a 2-pixel frame
            // leaves 112.
            const int room = e->contentsRect().width() - e->textMargins().left() -
                             e->textMargins().right() - 2 * frame - 4;
            // displayText is measured, so the password field is checked by its echo characters
            // rather than the typed text.
            QVERIFY2(e->fontMetrics().horizontalAdvance(e->displayText()) <= room,
                     qPrintable(e->objectName()));
        }
        w.cmdProgramdanCikClick();
    }

    void layoutSwitchCollapsesAndRestores() {
        FrmAnaform w;
        QVERIFY(w.load());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The height with the frame shown is the reference: hiding the frame must shrink the
        // window, and showing it again must give back exactly this height.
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
        // A temporary program folder makes the log hold only what this test writes.
        setProgramFolder(d.path());
        {
            // The window lives in its own block, so it is destroyed, together with anything it
            // logs then, before the file is read.
            FrmAnaform w;
            QVERIFY(w.load());
            w.cmdProgramdanCikClick();
            w.close();  // the close that follows the button must not log again
            w.cmdProgramdanCikClick();
        }
        QFile f(d.filePath("yedekleme.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // The whole file must be one record of 60 bytes that decodes to code 3 with the
        // termination text, so neither the close nor the second click added an entry.
        QCOMPARE(all.size(), 60);
        const LogKaydi k = LogKaydi::decode(all);
        QCOMPARE(k.kod, quint8(3));
        QCOMPARE(k.aciklama, QStringLiteral("PROGRAM SONLANDIRILDI"));
        // The program folder goes back to the sandbox's folder before the temporary one is
        // removed.
        setProgramFolder(sandbox_.folder());
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot as a test.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
