// Turkish everywhere a user looks: Qt's own buttons, dialogs and context
// menus through Qt's Turkish translation, the calendar in Turkish, and no
// English text in the window, its dialogs and the tray menu.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>

#include "dialogs/frmabout.h"
#include "dialogs/frmtemas.h"
#include "log/frmlog.h"
#include "shell/frmanaform.h"
#include "shell/turkish.h"
#include "support/memorystore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// Every text a widget tree shows: captions, titles, tooltips, menu entries, headers.
QStringList shownTexts(QWidget* top) {
    QStringList out{top->windowTitle(), top->toolTip()};
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all << top;
    for (QWidget* w : all) {
        out << w->toolTip() << w->windowTitle();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* t = qobject_cast<QTreeWidget*>(w))
            for (int c = 0; c < t->columnCount(); ++c) out << t->headerItem()->text(c);
        for (QAction* a : w->actions()) out << a->text() << a->toolTip();
    }
    for (QMenu* m : top->findChildren<QMenu*>())
        for (QAction* a : m->actions()) out << a->text();
    return out;
}

}  // namespace

class TstTurkish : public QObject {
    Q_OBJECT
    Sandbox sandbox_;

private slots:
    void initTestCase() { QVERIFY(installTurkish(*qApp)); }

    // What Qt itself shows in this program's windows, as Qt's translation has it.
    void qtTextsAreTurkish_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("turkish");
        QTest::newRow("message box OK") << "QPlatformTheme" << "OK" << "Tamam";
        QTest::newRow("message box Cancel") << "QPlatformTheme" << "Cancel" << "İptal";
        QTest::newRow("save dialog title") << "QFileDialog" << "Save As" << "Farklı Kaydet";
        QTest::newRow("open dialog title") << "QFileDialog" << "Open" << "Aç";
        QTest::newRow("text box: copy") << "QLineEdit" << "&Copy" << "&Kopyala";
        QTest::newRow("text box: paste") << "QLineEdit" << "&Paste" << "Ya&pıştır";
        QTest::newRow("spin box: step up") << "QAbstractSpinBox" << "&Step up" << "&Yukarı çık";
        QTest::newRow("selectable label: copy") << "QWidgetTextControl" << "&Copy" << "&Kopyala";
    }
    void qtTextsAreTurkish() {
        QFETCH(QString, context);
        QFETCH(QString, english);
        QFETCH(QString, turkish);
        QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(english)), turkish);
    }

    void boxesAndDialogsAsTheUserSeesThem() {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("HATA"), QStringLiteral("x"),
                        QMessageBox::Ok);
        QCOMPARE(box.buttons().first()->text(), QStringLiteral("Tamam"));
        QFileDialog save;
        save.setOption(QFileDialog::DontUseNativeDialog);
        save.setAcceptMode(QFileDialog::AcceptSave);
        QCOMPARE(save.windowTitle(), QStringLiteral("Farklı Kaydet"));
    }

    void calendarSpeaksTurkish() {
        StartedWindow w(new MemoryCredentialStore);
        QDateEdit* date = qobject_cast<QDateEdit*>(w->ui().dtTarih);
        QVERIFY(date);
        QCOMPARE(date->locale().language(), QLocale::Turkish);
        date->setDate(QDate(2024, 12, 2));
        QCOMPARE(date->calendarWidget()->locale().monthName(12), QStringLiteral("Aralık"));
        QCOMPARE(date->calendarWidget()->locale().dayName(1, QLocale::ShortFormat), QStringLiteral("Pzt"));
        w->cmdProgramdanCikClick();
    }

    // A net for English left in what a user reads: the window, its log
    // viewer, its dialogs, its menus (the tray's is the "Dosya" menu).
    void noEnglishInTheWindowsAndMenus() {
        static const QRegularExpression english(
            QStringLiteral("\\b(OK|Cancel|Save|Open|Close|Error|Warning|Yes|File|Folder|Browse|"
                           "Unable|Failed|Cannot|Could not|Select|Settings|Password|Please)\\b"));
        StartedWindow w(new MemoryCredentialStore);
        w->cmdLogDosyasiClick();
        w->showAbout();
        w->showTemas();
        QStringList texts = shownTexts(w.w.get());
        for (QWidget* d : {w->frmLog(), w->frmAbout(), w->frmTemas()}) {
            QVERIFY(d);
            texts += shownTexts(d);
        }
        // The server's (or its driver's) own words are quoted as they came,
        // beside the Turkish sentence, when a list reading has failed by now.
        static const QRegularExpression serverWords(QStringLiteral("\\(Sunucunun iletisi: .*"));
        for (QString t : texts) {
            const QString shown = t;
            t.remove(serverWords);
            QVERIFY2(!english.match(t).hasMatch(), qPrintable(shown));
        }
        QCOMPARE(w->trayIcon()->contextMenu(), w->ui().mnuDosya);
        w->cmdProgramdanCikClick();
    }
};

QTEST_MAIN(TstTurkish)
#include "tst_turkish.moc"
