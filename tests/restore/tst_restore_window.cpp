// The restore window on the offscreen platform: the archives it offers, the
// typed confirmation that alone lets an overwrite start, a restore from it
// against the stand-in server, Esc, its size on small screens and its
// colours on a dark palette.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "crypto/age.h"
#include "log/logmodel.h"
#include "restore/handoff.h"
#include "restore/restorefixture.h"
#include "restore/restorewindow.h"
#include "support/agetool.h"
#include "support/palette.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// The contrast of a label's text as drawn: its most distinct pixel against
// the window's colour (the label draws on the window, no background of its own).
double drawnContrast(QLabel* label, const QColor& window) {
    QApplication::processEvents();  // laid out for its new text
    const QImage shot = label->grab().toImage();
    double best = 1.0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            best = std::max(best, contrastRatio(QColor(shot.pixel(x, y)), window));
    return best;
}

}  // namespace

class TstRestoreWindow : public QObject {
    Q_OBJECT
    RestoreServer s_;
    QTemporaryDir made_;
    QString archive_;
    QString skip_;

    RestoreSetup setup(const QString& root, const QStringList& known = {}) const {
        RestoreSetup s;
        s.connection = s_.server.params();
        s.knownDatabases = known;
        s.backupRoot = root + "/MorvaneBackup/";
        s.serverAccount = s_.account;
        s.detailLogPath = root + "/" + DetailLog::fileName();
        return s;
    }

    static void choose(RestoreWindow& w, const QString& target) {
        w.ui().targetBox->setFocus();
        w.ui().targetBox->lineEdit()->selectAll();
        QTest::keyClicks(w.ui().targetBox->lineEdit(), target);
        QCOMPARE(w.ui().targetBox->currentText(), target);
    }

    static bool finish(QSignalSpy& spy) { return spy.count() > 0 || spy.wait(120000); }

private slots:
    void initTestCase() {
        // Muhasebe in the SIMPLE recovery model: the server itself would
        // overwrite it with its own backup, REPLACE or not.
        if (!s_.start({"--simple", "Muhasebe"})) {
            skip_ = s_.error();
            return;
        }
        archive_ = backUp(s_, made_.path(), QStringLiteral("Muhasebe"), &skip_);
    }

    void listsArchivesNewestFirst() {
        QTemporaryDir root;
        const QDir r(root.path() + "/MorvaneBackup");
        for (const char* day : {"20240105", "20240312", "20231230"}) {
            QVERIFY(r.mkpath(day));
            QVERIFY(writeFile(r.filePath(QString(day) + "/Muhasebe.z"), QByteArray(2048, 'z')));
        }
        QVERIFY(writeFile(r.filePath("20240312/Stok.z"), "s"));
        QVERIFY(listInManifest(r.filePath("20240105/Muhasebe.z")));
        RestoreWindow w(setup(root.path()));
        QTreeWidget* list = w.ui().archiveList;
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + ' ' + list->topLevelItem(i)->text(1).left(10);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.mid(2), QStringList({"Muhasebe 05.01.2024", "Muhasebe 30.12.2023"}));
        QVERIFY(rows[0].endsWith("12.03.2024") && rows[1].endsWith("12.03.2024"));
        // Sizes as the main window's database list writes them.
        QCOMPARE(list->topLevelItem(2)->text(2), QStringLiteral("< 1 MB"));
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QVERIFY(w.ui().rootLabel->text().contains(r.path()));

        // A file chosen by hand goes first and is the one restored.
        QVERIFY(writeFile(root.filePath("elde.z"), "e"));
        w.openFileName = [&] { return root.filePath("elde.z"); };
        w.ui().fileButton->click();
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("elde"));
        QCOMPARE(w.request().archive.path, root.filePath("elde.z"));
        list->setCurrentItem(list->topLevelItem(3));
        QCOMPARE(w.request().archive.path, r.filePath("20240105/Muhasebe.z"));
    }

    // A dated folder brought from elsewhere, with three databases' archives:
    // choosing one file offers all three, and the one chosen in the list is
    // the one restored.
    void offersEveryArchiveOfAFolderAndRestoresTheChosen() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QTemporaryDir made;
        const QStringList databases{"Muhasebe", "Stok[2024]", QStringLiteral("Şirket_Arşiv")};
        for (const QString& db : databases) {
            QString why;
            QVERIFY2(!backUp(s_, made.path(), db, &why).isEmpty(), qPrintable(why));
        }
        const QString folder = made.path() + "/MorvaneBackup/" + restoreTestDay();
        QTemporaryDir root;  // the settings' backup root holds nothing
        RestoreWindow w(setup(root.path()));
        w.show();
        w.openFileName = [&] { return folder + "/Muhasebe.z"; };
        w.ui().fileButton->click();
        QTreeWidget* list = w.ui().archiveList;
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.first(), QStringLiteral("Muhasebe"));  // the file chosen, selected
        QCOMPARE(w.request().archive.path, folder + "/Muhasebe.z");
        QCOMPARE(QSet<QString>(rows.cbegin(), rows.cend()), QSet<QString>(databases.cbegin(), databases.cend()));

        list->setCurrentItem(list->topLevelItem(int(rows.indexOf("Stok[2024]"))));
        QCOMPARE(w.request().archive.path, folder + "/Stok[2024].z");
        choose(w, "Stok_Geri");
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        const qsizetype mark = s_.mark();
        QTest::mouseClick(w.ui().startButton, Qt::LeftButton);
        QVERIFY(finish(done));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        // The set restored is Stok[2024]'s: its files are what the new database takes.
        const QString said = s_.since(mark);
        QVERIFY2(said.contains("RESTORE DATABASE db=Stok_Geri ") && said.contains("Stok[2024]_log") &&
                     !said.contains("Muhasebe_log"),
                 qPrintable(said));
        QVERIFY(s_.databases().contains("Stok_Geri"));
    }

    // Only the exact name typed again lets an overwrite start.
    void overwriteWaitsForTheTypedName_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("a new name") << "Muhasebe_Geri"
                                    << "" << false << true;
        QTest::newRow("existing, nothing typed") << "Muhasebe"
                                                 << "" << true << false;
        QTest::newRow("existing, other case typed") << "Muhasebe"
                                                    << "muhasebe" << true << false;
        QTest::newRow("existing, half typed") << "Muhasebe"
                                              << "Muhase" << true << false;
        QTest::newRow("existing, typed") << "Muhasebe"
                                         << "Muhasebe" << true << true;
        QTest::newRow("existing in other case") << "MUHASEBE"
                                                << "" << true << false;
        QTest::newRow("a system database") << "master"
                                           << "" << false << false;
        QTest::newRow("no name") << ""
                                 << "" << false << false;
    }
    void overwriteWaitsForTheTypedName() {
        QFETCH(QString, target);
        QFETCH(QString, typed);
        QFETCH(bool, asked);
        QFETCH(bool, enabled);
        QTemporaryDir root;
        // Nothing reaches a server here: any archive will do.
        QVERIFY(QDir().mkpath(root.path() + "/MorvaneBackup/20050330"));
        QVERIFY(writeFile(root.path() + "/MorvaneBackup/20050330/Muhasebe.z", "x"));
        RestoreWindow w(setup(root.path(), {"master", "Muhasebe", "tempdb"}));
        w.show();
        // The list offers the server's own databases, without the system ones.
        QCOMPARE(w.ui().targetBox->count(), 1);
        QCOMPARE(w.ui().targetBox->itemText(0), QStringLiteral("Muhasebe"));
        choose(w, target);
        QTest::keyClicks(w.ui().confirmEdit, typed);
        QCOMPARE(w.ui().confirmEdit->isVisible(), asked);
        QCOMPARE(w.ui().startButton->isEnabled(), enabled);
        if (asked) QVERIFY(w.ui().targetNote->text().contains("ÜZERİNE YAZACAK"));
        // Another target forgets what was typed for this one.
        choose(w, "Yeni");
        QVERIFY(w.ui().confirmEdit->text().isEmpty());
        QVERIFY(!w.ui().confirmEdit->isVisible());
    }

    void unconfirmedStartSendsNothing() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QTemporaryDir root;
        placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreWindow w(setup(root.path(), {"Muhasebe"}));
        w.show();
        choose(w, "Muhasebe");
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        const qsizetype mark = s_.mark();
        QTest::mouseClick(w.ui().startButton, Qt::LeftButton);
        QVERIFY(!w.running());
        // Even past the button, the restore refuses before reaching the server.
        w.startClick();
        QVERIFY(finish(done));
        QCOMPARE(done.first().at(0).toBool(), false);
        QVERIFY2(w.ui().resultLabel->text().contains("onaylanmadı"),
                 qPrintable(w.ui().resultLabel->text()));
        QVERIFY2(s_.since(mark).isEmpty(), qPrintable(s_.since(mark)));
    }

    // A database the window was not told of: the restore asks the server and
    // stops before any RESTORE; then the window asks for the name, and with
    // it typed the database is overwritten.
    void serverTellsOfADatabaseTheWindowDidNotKnow() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QTemporaryDir root;
        placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreWindow w(setup(root.path(), {"master"}));
        w.show();
        choose(w, "Muhasebe");
        QVERIFY(!w.ui().confirmEdit->isVisible());
        QVERIFY(w.ui().startButton->isEnabled());
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        qsizetype mark = s_.mark();
        QTest::mouseClick(w.ui().startButton, Qt::LeftButton);
        QVERIFY(finish(done));
        QCOMPARE(done.takeFirst().at(0).toBool(), false);
        QVERIFY2(w.ui().resultLabel->text().contains("sunucuda zaten var"),
                 qPrintable(w.ui().resultLabel->text()));
        QVERIFY2(!s_.since(mark).contains("RESTORE"), qPrintable(s_.since(mark)));
        QCOMPARE(w.ui().targetBox->currentText(), QStringLiteral("Muhasebe"));
        QVERIFY(w.ui().confirmEdit->isVisible());
        QVERIFY(w.ui().targetNote->text().contains("ÜZERİNE YAZACAK"));
        QVERIFY(!w.ui().startButton->isEnabled());

        QTest::keyClicks(w.ui().confirmEdit, "Muhasebe");
        QVERIFY(w.ui().startButton->isEnabled());
        mark = s_.mark();
        QTest::mouseClick(w.ui().startButton, Qt::LeftButton);
        QVERIFY(finish(done));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        const QString said = s_.since(mark);
        QVERIFY2(said.contains("RESTORE DATABASE db=Muhasebe ") &&
                     said.contains("options=REPLACE") && said.contains("RESTORE done"),
                 qPrintable(said));
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    void restoresAndThenAsksBeforeOverwriting() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QTemporaryDir root;
        placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreWindow w(setup(root.path(), {"master", "Muhasebe"}));
        w.show();
        choose(w, "Muhasebe_Pencere");
        QVERIFY(w.ui().startButton->isEnabled());
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        QTest::mouseClick(w.ui().startButton, Qt::LeftButton);
        QVERIFY(w.running());
        QVERIFY(!w.ui().targetBox->isEnabled());
        QCOMPARE(w.ui().closeButton->text(), QStringLiteral("İ&ptal"));
        QVERIFY(finish(done));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        QCOMPARE(w.ui().stageLabel->text(), RestoreJob::textDone());
        QVERIFY(w.ui().resultLabel->text().contains("\"Muhasebe_Pencere\" database'i"));
        QVERIFY(s_.databases().contains("Muhasebe_Pencere"));
        QCOMPARE(leftoverWork(root.path()), QStringList());
        // The next restore starts from a fresh choice; into this one it waits for its name.
        QCOMPARE(w.ui().closeButton->text(), QStringLiteral("&Kapat"));
        QVERIFY(w.ui().targetBox->currentText().isEmpty());
        QVERIFY(!w.ui().startButton->isEnabled());
        choose(w, "Muhasebe_Pencere");
        QVERIFY(w.ui().confirmEdit->isVisible());
        QVERIFY(!w.ui().startButton->isEnabled());
    }

    void escapeClosesUnlessARestoreRuns() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        RestoreServer slow;
        QVERIFY2(slow.start({"--step-delay", "0.2"}), qPrintable(slow.error()));
        QTemporaryDir root;
        placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreSetup st = setup(root.path());
        st.connection = slow.server.params();
        {
            RestoreWindow idle(st);
            idle.show();
            QTest::keyClick(&idle, Qt::Key_Escape);
            QVERIFY(!idle.isVisible());
        }
        RestoreWindow w(st);
        w.show();
        choose(w, "Muhasebe_Iptal");
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        w.startClick();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return w.ui().stageLabel->text() == RestoreJob::textRestoring() || done.count();
            },
            120000));
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.isVisible());
        QVERIFY(w.ui().resultLabel->text().contains("İptal"));
        QTest::mouseClick(w.ui().closeButton, Qt::LeftButton);
        QVERIFY(finish(done));
        QCOMPARE(done.first().at(0).toBool(), false);
        QVERIFY(done.first().at(1).toString().contains("iptal"));
        QCOMPARE(leftoverWork(root.path()), QStringList());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
    }

    void listReadsTheServer() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QTemporaryDir root;
        RestoreWindow w(setup(root.path(), {"Muhasebe"}));
        w.show();
        QTest::mouseClick(w.ui().listButton, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return w.ui().listButton->isEnabled(); }, 60000));
        QStringList offered;
        for (int i = 0; i < w.ui().targetBox->count(); ++i)
            offered << w.ui().targetBox->itemText(i);
        // The server's databases join the handed-over ones, the system's left out.
        QVERIFY2(offered.contains("Şirket_Arşiv") && offered.contains("Muhasebe"),
                 qPrintable(offered.join(',')));
        QVERIFY(!offered.contains("master") && !offered.contains("tempdb"));
        QCOMPARE(offered.count("Muhasebe"), 1);
        choose(w, "Stok[2024]");
        QVERIFY(w.ui().targetNote->text().contains("ÜZERİNE YAZACAK"));
    }

    // What the program's window starts with when the main program hands a
    // connection over: "Sifreleme" = zorunlu holds for it, so the restore
    // encrypts the whole session or sends nothing.
    void handedOverConnectionFollowsTheSettings_data() {
        QTest::addColumn<int>("server");  // StandIn::Encryption
        QTest::newRow("server without encryption") << int(StandIn::Encryption::None);
        QTest::newRow("server encrypts on request") << int(StandIn::Encryption::Available);
    }
    void handedOverConnectionFollowsTheSettings() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(int, server);
        Sandbox box;
        box.store({{"Sifreleme", "zorunlu"}});
        RestoreServer db;
        db.server.setEncryption(StandIn::Encryption(server));
        QVERIFY2(db.start(), qPrintable(db.error()));
        QTemporaryDir root;
        placeArchive(archive_, root.path(), "Muhasebe.z");
        const ConnectionParams p = db.server.params();
        RestoreSetup st = readRestoreSetup(
            {"MorvaneRestore", restoreConnectionText(p.user, p.password, p.server)});
        QVERIFY2(st.connection && st.problem.isEmpty(), qPrintable(st.problem));
        st.backupRoot = root.path() + "/MorvaneBackup/";
        st.serverAccount = db.account;
        RestoreWindow w(st);
        w.show();
        choose(w, "Muhasebe_Sifreli");
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        w.startClick();
        QVERIFY(finish(done));
        const QString log = db.server.log();
        QVERIFY2(!log.contains("LOGIN7 in clear"), qPrintable(log));
        if (server == int(StandIn::Encryption::None)) {
            QCOMPARE(done.first().at(0).toBool(), false);
            QVERIFY2(!log.contains("LOGIN user="), qPrintable(log));
        } else {
            QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
            QVERIFY2(log.contains("for the whole session"), qPrintable(log));
        }
    }

    // The window and its buttons on a 1024x600 screen, and on 1280x1024 at
    // 1.5x scaling (853x682 in the window's own units), with the tallest
    // content it can have: the confirmation asked for and a long reason.
    void fitsSmallScreens_data() {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1024x600") << QSize(1024, 600);
        QTest::newRow("1280x1024 at 1.5x") << QSize(1280 * 2 / 3, 1024 * 2 / 3);
    }
    void fitsSmallScreens() {
        QFETCH(QSize, screen);
        // A title bar and a desktop panel take their share.
        const QSize room = screen - QSize(16, 60);
        QTemporaryDir root;
        RestoreSetup st = setup(root.path(), {"Muhasebe"});
        st.problem = QString("Sunucuya bağlanılamadı: ").repeated(40);
        RestoreWindow w(st);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        choose(w, "Muhasebe");
        QVERIFY(w.ui().confirmEdit->isVisible());
        const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
        QVERIFY2(least.width() <= room.width() && least.height() <= room.height(),
                 qPrintable(QString("%1x%2").arg(least.width()).arg(least.height())));
        // It opens within the screen it is on, with both buttons inside it.
        QVERIFY(w.screen()->availableGeometry().contains(w.frameGeometry()));
        for (QPushButton* b : {w.ui().startButton, w.ui().closeButton})
            QVERIFY2(w.rect().contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size())),
                     qPrintable(b->text()));
    }

    // The hint, the overwrite warning and a result read on the palette they
    // are drawn on, whatever it is.
    void coloursReadOnThePalette_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void coloursReadOnThePalette() {
        QFETCH(bool, dark);
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        const QPalette before = QApplication::palette();
        if (dark) QApplication::setPalette(darkPalette());
        const auto restorePalette = qScopeGuard([&] { QApplication::setPalette(before); });
        QTemporaryDir root;
        placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreSetup st = setup(root.path(), {"Muhasebe"});
        st.problem = QStringLiteral("Bağlantı metni okunamadı.");
        RestoreWindow w(st);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QColor window = w.palette().color(QPalette::Window);
        QCOMPARE(window.lightness() < 128, dark);
        const auto readable = [&](QLabel* l, const char* what) {
            const double c = drawnContrast(l, window);
            QVERIFY2(c >= 4.5, qPrintable(QString("%1: %2").arg(what).arg(c)));
        };
        readable(w.ui().targetNote, "hint");
        readable(w.ui().resultLabel, "failure");
        choose(w, "Muhasebe");
        readable(w.ui().targetNote, "overwrite warning");
        choose(w, "master");
        readable(w.ui().targetNote, "a name that cannot be");

        choose(w, dark ? "Muhasebe_Koyu" : "Muhasebe_Acik");
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        w.startClick();
        QVERIFY(finish(done));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        readable(w.ui().resultLabel, "success");
        // The bar says its percentage the way the main window does.
        QCOMPARE(w.ui().progressBar->text(), QStringLiteral("%100"));
    }

    // The main window's words: "database" (never "veritabanı"), sizes in
    // whole MB, the percentage as "%45".
    void speaksAsTheMainWindow() {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + "/MorvaneBackup/20240105"));
        QVERIFY(writeFile(root.path() + "/MorvaneBackup/20240105/Muhasebe.z",
                          QByteArray(3 * 1024 * 1024 + 1, 'z')));
        RestoreWindow w(setup(root.path(), {"Muhasebe", "master"}));
        w.show();
        QStringList seen;
        for (const QString& target : {"", "Muhasebe", "master", "Yeni"}) {
            choose(w, target);
            for (const QLabel* l : w.findChildren<QLabel*>()) seen << l->text() << l->toolTip();
            for (const QAbstractButton* b : w.findChildren<QAbstractButton*>())
                seen << b->text() << b->toolTip();
            for (const QLineEdit* e : w.findChildren<QLineEdit*>()) seen << e->placeholderText();
        }
        const QTreeWidgetItem* header = w.ui().archiveList->headerItem();
        for (int c = 0; c < header->columnCount(); ++c) seen << header->text(c);
        for (const QString& text : std::as_const(seen))
            QVERIFY2(!text.contains("eritaban", Qt::CaseInsensitive), qPrintable(text));
        QCOMPARE(w.ui().archiveList->topLevelItem(0)->text(2), QStringLiteral("3 MB"));
        QCOMPARE(w.ui().progressBar->text(), QStringLiteral("%0"));
    }

    // An encrypted archive is marked in the list and opens with the key file
    // chosen beside the list, which must be the user's alone, or with the
    // passphrase in its box (the kept one fills an empty box).
    void encryptedArchiveTakesItsKey() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QTemporaryDir root;
        const QString folder = root.path() + "/MorvaneBackup/" + restoreTestDay();
        QVERIFY(QDir().mkpath(folder));
        QString why;
        const auto key = age::newKeyPair(&why);
        const AgeRun made =
            runAge({"-r", key->recipient(), "-o", folder + "/Muhasebe.z.age", archive_});
        QVERIFY2(made.code == 0, made.output.constData());
        RestoreWindow w(setup(root.path()));
        QCOMPARE(w.ui().archiveList->topLevelItem(0)->text(0), QStringLiteral("Muhasebe (şifreli)"));
        QVERIFY(w.request().archive.encrypted);

        const QString keyFile = root.filePath("anahtar.txt");
        QVERIFY(writeFile(keyFile, age::identityFileText(*key, QDateTime::currentDateTimeUtc())));
        QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        w.openKeyFileName = [&] { return keyFile; };
        w.ui().keyButton->click();
        QVERIFY2(w.ui().resultLabel->text().contains("chmod 600"), qPrintable(w.ui().resultLabel->text()));
        QVERIFY(w.request().key.identities.isEmpty());
        QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner);
        w.ui().keyButton->click();
        QCOMPARE(w.request().key.identities.size(), 1);
        QCOMPARE(w.request().key.identities[0].recipient(), key->recipient());
        QVERIFY(w.ui().keyLabel->text().contains(keyFile));

        w.offerArchivePassphrase("kayitli");
        QCOMPARE(w.request().key.passphrase, QStringLiteral("kayitli"));
        w.ui().passphraseEdit->setText("yazilan");
        w.offerArchivePassphrase("kayitli");
        QCOMPARE(w.request().key.passphrase, QStringLiteral("yazilan"));

        choose(w, "Muhasebe_Pencereden");
        QSignalSpy done(&w, &RestoreWindow::restoreFinished);
        w.startClick();
        QVERIFY(finish(done));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        QVERIFY(s_.databases().contains("Muhasebe_Pencereden"));
    }

    void startedByHand() {
        QTemporaryDir root;
        RestoreSetup st = setup(root.path());
        st.connection.reset();
        st.server = "SUNUCU";
        st.user = "yedekci";
        RestoreWindow w(st);
        QVERIFY(!w.ui().serverEdit->isReadOnly());
        QCOMPARE(w.ui().serverEdit->text(), QStringLiteral("SUNUCU"));
        QCOMPARE(w.ui().userEdit->text(), QStringLiteral("yedekci"));
        w.offerPassword("gizli");
        QCOMPARE(w.request().connection.password, QStringLiteral("gizli"));
        // What the user typed stays: the stored password only fills an empty box.
        w.ui().passwordEdit->setText("yazilan");
        w.offerPassword("gizli");
        QCOMPARE(w.request().connection.password, QStringLiteral("yazilan"));
        QCOMPARE(w.request().connection.server, QStringLiteral("SUNUCU"));

        // Handed over: the main program's connection, not to be edited.
        RestoreWindow handed(setup(root.path()));
        QVERIFY(handed.ui().serverEdit->isReadOnly() && handed.ui().passwordEdit->isReadOnly());
        handed.offerPassword("baska");
        QCOMPARE(handed.request().connection.password, s_.server.params().password);
    }
};

QTEST_MAIN(TstRestoreWindow)
#include "tst_restore_window.moc"
