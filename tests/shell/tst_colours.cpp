// Colours under the default light palette and a dark one: the original's
// colours where they read, the same hues made readable where they would
// vanish, and the status line's own white on dark blue in both.
#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QTableView>
#include <QTest>

#include "log/frmlog.h"
#include "log/logmodel.h"
#include "shell/busyanimation.h"
#include "shell/frmanaform.h"
#include "support/memorystore.h"
#include "support/palette.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

QColor textColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

}  // namespace

class TstColours : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    QPalette light_;

private slots:
    void initTestCase() { light_ = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(light_); }

    void coloursReadOnThePalette_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("default light palette") << false;
        QTest::newRow("dark palette") << true;
    }
    void coloursReadOnThePalette() {
        QFETCH(bool, dark);
        if (dark) QApplication::setPalette(darkPalette());
        StartedWindow w(new MemoryCredentialStore);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.w.get()));
        const QColor window = w->palette().color(QPalette::Window);
        QCOMPARE(window.lightness() < 128, dark);

        // Window: the reason line and the two arrows.
        const struct {
            const char* name;
            QColor original;
        } texts[] = {{"lblHataNedeni", QColor(0x80, 0, 0)},
                     {"lblEtiket(10)", QColor(0, 0, 0x80)},
                     {"lblEtiket(11)", QColor(0x80, 0, 0)}};
        for (const auto& t : texts) {
            auto* l = w->findChild<QLabel*>(t.name);
            QVERIFY2(l, t.name);
            QVERIFY2(contrastRatio(textColour(l), window) >= 4.5, t.name);
            if (!dark) QCOMPARE(textColour(l), t.original);
        }

        // The status line: white bold on dark blue, whatever the palette.
        const QImage status = w->ui().lblEtiket[0]->grab().toImage();
        QCOMPARE(QColor(status.pixel(status.width() / 2, 3)), QColor(0x2F, 0x33, 0x7B));
        QCOMPARE(textColour(w->ui().lblEtiket[0]), QColor(Qt::white));

        // The log viewer's dates, successes and failures.
        w->cmdLogDosyasiClick();
        auto* log = qobject_cast<FrmLog*>(w->frmLog());
        QVERIFY(log);
        w->activityLog().append(1, QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
        w->activityLog().append(4, QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"));
        log->load();
        const int n = log->model()->rowCount();
        QVERIFY(n >= 2);
        const QColor base = log->table()->palette().color(QPalette::Base);
        const struct {
            int row, column;
            QColor original;
        } cells[] = {{n - 2, LogModel::ColTarih, QColor(0, 0, 0xC0)},
                     {n - 2, LogModel::ColAciklama, QColor(0, 0x80, 0)},
                     {n - 1, LogModel::ColAciklama, QColor(0xC0, 0, 0)}};
        for (const auto& c : cells) {
            const QColor shown =
                log->model()->index(c.row, c.column).data(Qt::ForegroundRole).value<QColor>();
            QVERIFY2(contrastRatio(shown, base) >= 4.5, qPrintable(shown.name()));
            if (!dark) QCOMPARE(shown, c.original);
        }
        log->table()->setCurrentIndex(log->model()->index(n - 1, LogModel::ColAciklama));
        QVERIFY(contrastRatio(textColour(log->reasonLine()), log->palette().color(QPalette::Window)) >= 4.5);

        // The busy animation: ours as drawn for a light window; on a dark one
        // its background is what is under it and its leading dot reads.
        QLabel* busy = w->ui().GifOynatici;
        auto* movie = new QMovie(QStringLiteral(":/morvane/icons/mesgul.gif"), QByteArray(), busy);
        QVERIFY(movie->jumpToFrame(0));
        busy->setMovie(movie);
        busy->show();
        const QImage shot = busy->grab().toImage();
        const QColor corner = shot.pixel(1, 1);
        if (dark) {
            QCOMPARE(corner, window);
            int lightest = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    lightest = std::max(lightest, QColor(shot.pixel(x, y)).lightness());
            QVERIFY2(lightest > window.lightness() + 100, qPrintable(QString::number(lightest)));
        } else {
            QCOMPARE(corner, QColor(Qt::white));
        }
        w->cmdProgramdanCikClick();
    }
};

QTEST_MAIN(TstColours)
#include "tst_colours.moc"
