// A list of a hundred thousand extra files that are all gone: the window
// keeps answering while the run works through them, and shows one line.
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "log/detaillog.h"
#include "shell/frmanaform.h"
#include "support/files.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

class TstManyFailures : public QObject {
    Q_OBJECT
    Sandbox sandbox_;

private slots:
    void theWindowAnswersAndTheReasonIsOneLine() {
        FrmAnaform w;
        QVERIFY(w.activityLog().open(sandbox_.filePath("yedekleme.log")));
        w.drive1Change();
        w.ui().chkFrame->setChecked(false);
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < 100000; ++i) {
            const QString name = QStringLiteral("yok%1.txt").arg(i, 6, 10, QLatin1Char('0'));
            rows << new QTreeWidgetItem({name, sandbox_.filePath("kayip/" + name), "1 Byte"});
        }
        w.ui().lstDosya->addTopLevelItems(rows);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy done(&w, &FrmAnaform::runFinished);
        w.cmdYedeklemeClick();
        // A click in the middle of the run is handled before it ends.
        QTest::mouseClick(w.ui().chkFrame, Qt::LeftButton);
        QVERIFY(w.ui().chkFrame->isChecked());
        QVERIFY2(done.isEmpty(), "the run ended before the window was tried");
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), false);
        const auto* reason = w.findChild<QLabel*>("lblHataNedeni");
        QVERIFY(reason);
        QVERIFY2(reason->text().size() < 400, qPrintable(reason->text().left(400)));
        QVERIFY(reason->text().contains("99.999"));
        QVERIFY(readFile(sandbox_.filePath(DetailLog::fileName())).contains("yok099999.txt"));
    }
};

QTEST_MAIN(TstManyFailures)
#include "tst_many_failures.moc"
