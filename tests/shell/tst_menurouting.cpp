/*
 * Checks that each menu action, bare menu index and the log button starts only its own command.
 * The window's dialog, message and folder hooks record into an Observed value. The window() helper
 * wires those hooks, adds one database and one selected extra file, points the server at a port
 * where nothing listens, and sets a known status, so a command that does nothing leaves that
 * status and no messages. Further tests cover the key-generation entry, the single modeless log,
 * about and contact windows, clearing the log, Esc, exit, and the target folder falling back to a
 * parent.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/paths.h"
#include "crypto/age.h"
#include "dialogs/frmabout.h"
#include "dialogs/frmtemas.h"
#include "log/frmlog.h"
#include "log/logmodel.h"
#include "log/logsnapshot.h"
#include "restore/handoff.h"
#include "shell/frmanaform.h"
#include "support/files.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// What a command leaves behind, to tell which one ran (and that none did).
struct Observed {
    // Each text a message hook received; a menuMessageBox call is recorded as title|text.
    QStringList messages;
    // Folders passed to openFolder; the stub reports success without opening anything.
    QStringList openedFolders;
    // Counts requests for the file dialog, which always answers as cancelled.
    int fileDialogs = 0;
};

}  // namespace

class TstMenuRouting : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    // Holds the restore output file and the key files written by the encryption tests.
    QTemporaryDir dir_;
    QString restoreOut_;

    // seen is captured by reference, so it must outlive the returned window. Each test declares
    // seen first, so it is destroyed after the window.
    std::unique_ptr<FrmAnaform> window(Observed& seen) {
        auto w = std::make_unique<FrmAnaform>();
        w->menuMessageBox = [&seen](const QString& t, const QString& x) {
            seen.messages << t + '|' + x;
        };
        w->openFolder = [&seen](const QString& folder) {
            seen.openedFolders << folder;
            return true;
        };
        w->dosyaSec = [&seen] {
            ++seen.fileDialogs;
            return QString();
        };
        w->uyariGoster = [&seen](const QString& x) { seen.messages << x; };
        // Nothing listens there: reading the database list fails at once.
        w->ui().txtServer->setText(QStringLiteral("127.0.0.1,1"));
        // One database and one selected extra file give the list commands something to act on; the
        // remove row expects that file to be gone.
        w->ui().lstTablo->addTopLevelItem(new QTreeWidgetItem({"master", "1"}));
        auto* extra = new QTreeWidgetItem({"a.txt", dir_.filePath("a.txt"), "1"});
        w->ui().lstDosya->addTopLevelItem(extra);
        extra->setSelected(true);
        w->drive1Change();
        // QVERIFY returns from the function it sits in, and this function must return a window, so
        // the check runs inside a lambda that returns void.
        [&] { QVERIFY(w->activityLog().open(programFolder() + ActivityLog::fileName())); }();
        // A known status text: rows with no command must leave it unchanged.
        w->setDurum(QStringLiteral("ÖNCE"));
        return w;
    }

    // Runs one entry: a menu action by name, the log button, or a bare index.
    static void choose(FrmAnaform& w, const QString& entry) {
        if (entry == QLatin1String("cmdLogDosyasi")) {
            QTest::mouseClick(w.ui().cmdLogDosyasi, Qt::LeftButton);
        } else if (entry.startsWith(QLatin1String("mnuDosClick:"))) {
            // The number after the colon is the index: "mnuDosClick:8" calls mnuDosClick(8) and
            // "mnuDosClick:-1" calls mnuDosClick(-1), neither of which matches a Dosya entry.
            w.mnuDosClick(entry.section(':', 1).toInt());
        } else if (entry.startsWith(QLatin1String("mnuIslemClick:"))) {
            w.mnuIslemClick(entry.section(':', 1).toInt());
        } else {
            // Any other entry is a QAction object name such as "mnuDos(3)"; trigger() runs its
            // command without opening the menu.
            QAction* a = w.findChild<QAction*>(entry);
            QVERIFY2(a, qPrintable(entry));
            a->trigger();
        }
    }

private slots:
    void initTestCase() {
        // The build supplies FAKE_RESTORE_PATH. The environment variable names the file the tests
        // look for, and its existence shows that a restore ran.
        setRestoreProgram(QStringLiteral(FAKE_RESTORE_PATH));
        restoreOut_ = dir_.filePath("restore-args");
        qputenv("MORVANE_FAKE_RESTORE_OUT", QFile::encodeName(restoreOut_));
    }

    void init() {
        // Clearing the restore output and the activity log before each row keeps one row's
        // leftovers from deciding the next row.
        QFile::remove(restoreOut_);
        QFile::remove(programFolder() + ActivityLog::fileName());
    }

    // An empty command means nothing may happen: the separators and the indices 8, -1 and 4, which
    // have no entry.
    void entryStartsItsCommand_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("command");
        QTest::newRow("Dosya 0 backup") << "mnuDos(0)"
                                        << "backup";
        QTest::newRow("Dosya 1 restore") << "mnuDos(1)"
                                         << "restore";
        QTest::newRow("Dosya 2 separator") << "mnuDos(2)"
                                           << "";
        QTest::newRow("Dosya 3 target folder") << "mnuDos(3)"
                                               << "folder";
        QTest::newRow("Dosya 4 log") << "mnuDos(4)"
                                     << "log";
        QTest::newRow("Dosya 5 separator") << "mnuDos(5)"
                                           << "";
        QTest::newRow("Dosya 6 to the tray") << "mnuDos(6)"
                                             << "tray";
        QTest::newRow("Dosya 7 exit") << "mnuDos(7)"
                                      << "exit";
        QTest::newRow("Dosya index 8") << "mnuDosClick:8"
                                       << "";
        QTest::newRow("Dosya index -1") << "mnuDosClick:-1"
                                        << "";
        QTest::newRow("İşlemler 0 add file") << "mnuIslem(0)"
                                             << "add";
        QTest::newRow("İşlemler 1 remove file") << "mnuIslem(1)"
                                                << "remove";
        QTest::newRow("İşlemler 2 separator") << "mnuIslem(2)"
                                              << "";
        QTest::newRow("İşlemler 3 database list") << "mnuIslem(3)"
                                                  << "databases";
        QTest::newRow("İşlemler index 4") << "mnuIslemClick:4"
                                          << "";
        QTest::newRow("Hakkında contact") << "mnuTemas"
                                          << "contact";
        QTest::newRow("Hakkında separator") << "mnuHakCizgi"
                                            << "";
        QTest::newRow("Hakkında about") << "mnuProgHak"
                                        << "about";
        QTest::newRow("log button") << "cmdLogDosyasi"
                                    << "log";
    }
    void entryStartsItsCommand() {
        QFETCH(QString, entry);
        QFETCH(QString, command);
        Observed seen;
        auto w = window(seen);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QSignalSpy runs(w.get(), &FrmAnaform::runFinished);
        QSignalSpy lists(w.get(), &FrmAnaform::databaseListRead);

        choose(*w, entry);

        auto is = [&](const char* c) { return command == QLatin1String(c); };
        if (is("backup")) {
            // The run may already have finished when this is checked, so either state passes; the
            // next line waits up to a minute for exactly one finish.
            QVERIFY(w->runInProgress() || runs.count() == 1);
            QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 1, 60000);
        } else {
            QVERIFY(!w->runInProgress());
            QCOMPARE(runs.count(), 0);
        }
        if (is("restore"))
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(restoreOut_), 20000);
        else
            QVERIFY(!QFile::exists(restoreOut_));
        // Only the folder row opens a folder. It may open a parent of the target, so a prefix of
        // the target is enough.
        QCOMPARE(seen.openedFolders.size(), is("folder") ? 1 : 0);
        if (is("folder"))
            QVERIFY(QDir::fromNativeSeparators(w->hedefKlasor()).startsWith(seen.openedFolders[0]));
        // Each secondary window exists only after its own row; a null pointer casts to false.
        QCOMPARE(bool(qobject_cast<FrmLog*>(w->frmLog())), is("log"));
        if (is("log")) {
            // A size for reading, on the screen, not maximized over it.
            const QWidget* log = w->frmLog();
            QVERIFY(!(log->windowState() & Qt::WindowMaximized));
            // The log window, frame included, must fit inside the screen's available area.
            QVERIFY(log->screen()->availableGeometry().contains(log->frameGeometry()));
        }
        QCOMPARE(bool(qobject_cast<FrmTemas*>(w->frmTemas())), is("contact"));
        QCOMPARE(bool(qobject_cast<FrmAbout*>(w->frmAbout())), is("about"));
        // Going to the tray and exiting both leave the window hidden or minimized; every other row
        // leaves it shown.
        QCOMPARE(!w->isVisible() || w->isMinimized(), is("tray") || is("exit"));
        QCOMPARE(w->exiting(), is("exit"));
        QCOMPARE(seen.fileDialogs, is("add") ? 1 : 0);
        QCOMPARE(w->ui().lstDosya->topLevelItemCount(), is("remove") ? 0 : 1);
        // The read fails quickly against the port where nothing listens, yet databaseListRead
        // still fires once.
        if (is("databases"))
            QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, 60000);
        else
            QCOMPARE(lists.count(), 0);
        if (command.isEmpty()) {
            QCOMPARE(w->durum(), QStringLiteral("ÖNCE"));
            QVERIFY(seen.messages.isEmpty());
        }
    }

    // "İşlemler" → "Şifreleme Anahtarı Oluştur...": the identity goes to a new
    // file only its owner reads, the recipient joins "Arsiv Sifreleme
    // Alicilari" (never beside a passphrase, never onto a value that cannot
    // be read), and the advice to keep the file away is given.
    void encryptionKeyFromTheMenu_data() {
        QTest::addColumn<QString>("stored");  // "Arsiv Sifreleme Alicilari" before
        QTest::addColumn<bool>("fileThere");  // the chosen name is taken
        QTest::addColumn<QString>("after");   // the setting after: "$R" the new recipient
        QTest::addColumn<QString>("told");
        // The row that already has a key expects this recipient to stay in front, with the new
        // recipient appended after ", ".
        const QString earlier = "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p";
        // In after, "$R" stands for the new recipient and is replaced at the end of the test.
        QTest::newRow("no key yet") << QString() << false << "$R" << "bu anahtarla şifrelenir";
        QTest::newRow("a key already") << earlier << false << earlier + ", $R" << "bu anahtarla da";
        QTest::newRow("the passphrase") << "parola" << false << "parola" << "parolayla şifreleniyor";
        QTest::newRow("a value that cannot be read")
            << "age1bozuk" << false << "age1bozuk" << "düzeltip";
        // When the file exists, after is not used: the test returns once it finds the old file and
        // the setting unchanged.
        QTest::newRow("the file exists") << QString() << true << QString() << "zaten var";
    }
    void encryptionKeyFromTheMenu() {
        QFETCH(QString, stored);
        QFETCH(bool, fileThere);
        QFETCH(QString, after);
        QFETCH(QString, told);
        sandbox_.store({{"Arsiv Sifreleme Alicilari", stored}});
        Observed seen;
        auto w = window(seen);
        // The data tag gives each row its own file name, so rows never see each other's key files.
        const QString file = dir_.filePath(QStringLiteral("anahtar ") + QTest::currentDataTag());
        QFile::remove(file);
        if (fileThere) QVERIFY(writeFile(file, "eski anahtar"));
        w->anahtarDosyasiSec = [&] { return file; };

        QAction* entry = w->findChild<QAction*>("mnuIslem(5)");
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Şifreleme Anahtarı Oluştur..."));
        entry->trigger();

        // Every row, refusal or success, ends in exactly one message.
        QCOMPARE(seen.messages.size(), 1);
        QVERIFY2(seen.messages[0].contains(told), qPrintable(seen.messages[0]));
        if (fileThere) {
            QCOMPARE(readFile(file), QByteArray("eski anahtar"));
            QCOMPARE(sandbox_.value("Arsiv Sifreleme Alicilari"), stored);
            return;
        }
        // After masking, the file's permissions must be owner read and write and nothing else.
        QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        QString why;
        // The file must parse as an identity file holding exactly one key; on failure, why carries
        // the parser's reason into the message.
        const auto keys = age::parseIdentityFile(readFile(file), &why);
        QVERIFY2(keys && keys->size() == 1, qPrintable(why));
        const QString recipient = keys->first().recipient();
        // For "a key already", the setting must read the earlier recipient, a comma and a space,
        // then the new recipient.
        QCOMPARE(sandbox_.value("Arsiv Sifreleme Alicilari"), QString(after).replace("$R", recipient));
        QVERIFY2(seen.messages[0].contains("uzakta saklayın") && seen.messages[0].contains(recipient),
                 qPrintable(seen.messages[0]));
    }


    // The windows are modeless and single: a second request brings the open one forward.
    void secondRequestRaisesTheOpenWindow_data() {
        // which selects the window: 0 for log, 1 for about, 2 for contact.
        QTest::addColumn<int>("which");
        QTest::newRow("log") << 0;
        QTest::newRow("about") << 1;
        QTest::newRow("contact") << 2;
    }
    void secondRequestRaisesTheOpenWindow() {
        QFETCH(int, which);
        Observed seen;
        auto w = window(seen);
        auto open = [&]() -> QWidget* {
            switch (which) {
                case 0:
                    w->cmdLogDosyasiClick();
                    return w->frmLog();
                case 1:
                    w->showAbout();
                    return w->frmAbout();
                default:
                    w->showTemas();
                    return w->frmTemas();
            }
        };
        QWidget* first = open();
        QVERIFY(first && first->isVisible());
        QVERIFY(!first->isModal());
        // Minimizing first means the second request must restore the window, not merely find it.
        first->showMinimized();
        QWidget* second = open();
        QCOMPARE(second, first);
        QVERIFY(!second->isMinimized());
        // The main window has a single child with that object name, so no second copy was made.
        QCOMPARE(w->findChildren<QWidget*>(first->objectName()).size(), 1);
        // Closed, it opens anew.
        first->close();
        // The main window's pointer may clear only after an event loop turn, so it is polled.
        QTRY_VERIFY(!(which == 0 ? w->frmLog() : which == 1 ? w->frmAbout() : w->frmTemas()));
        QVERIFY(open());
    }

    // Clearing from the viewer opened by the window: the window's next entry is record 1.
    void clearedLogTakesTheWindowsNextEntryAsRecordOne() {
        Observed seen;
        auto w = window(seen);
        // Three entries are written before the viewer opens, so it starts with three rows.
        for (int i = 0; i < 3; ++i) w->LogDosyasinaGirisYap(LogKod::BaglantiKuruldu);
        w->cmdLogDosyasiClick();
        auto* viewer = qobject_cast<FrmLog*>(w->frmLog());
        QVERIFY(viewer);
        QCOMPARE(viewer->model()->rowCount(), 3);
        QTest::mouseClick(viewer->findChild<QPushButton*>("cmdLogTemizle"), Qt::LeftButton);
        QCOMPARE(viewer->model()->rowCount(), 0);
        const QString path = programFolder() + ActivityLog::fileName();
        // Clearing empties the file on disk as well as the view.
        QCOMPARE(QFileInfo(path).size(), 0);
        // The status is set first because the new entry's description is taken from it, as the
        // last check shows.
        w->setDurum(QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
        w->LogDosyasinaGirisYap(LogKod::YedeklemeBitti);
        LogSnapshot s;
        QVERIFY(s.open(path));
        QCOMPARE(s.count(), 1);
        QCOMPARE(s.at(0).kod, quint8(1));
        QCOMPARE(s.at(0).aciklama, QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"));
    }

    // Esc in one of the three windows closes that window; the main window
    // (whose own Esc goes to the tray) stays where it is.
    void escClosesOnlyTheWindowItIsPressedIn_data() { secondRequestRaisesTheOpenWindow_data(); }
    void escClosesOnlyTheWindowItIsPressedIn() {
        QFETCH(int, which);
        Observed seen;
        auto w = window(seen);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto current = [&]() -> QWidget* {
            return which == 0 ? w->frmLog() : which == 1 ? w->frmAbout() : w->frmTemas();
        };
        if (which == 0) w->cmdLogDosyasiClick();
        if (which == 1) w->showAbout();
        if (which == 2) w->showTemas();
        QWidget* win = current();
        QVERIFY(win);
        // The key click goes to the window made active here, not to the main window behind it.
        QApplication::setActiveWindow(win);
        // The log window takes the key on its table; the other two take it on their focus widget,
        // or on the window itself when nothing has focus.
        QWidget* target = which == 0 ? static_cast<FrmLog*>(win)->table() : win->focusWidget();
        if (!target) target = win;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(!current());
        // The main window is still shown and not minimized, so its own Esc handling did not run.
        QVERIFY(w->isVisible() && !w->isMinimized());
    }

    // The exit sequence closes the three windows.
    void exitClosesTheWindows() {
        Observed seen;
        auto w = window(seen);
        w->cmdLogDosyasiClick();
        w->showAbout();
        w->showTemas();
        w->cmdProgramdanCikClick();
        // Exiting with all three windows open closes each one; this is polled because closing may
        // finish in the event loop.
        QTRY_VERIFY(!w->frmLog() && !w->frmAbout() && !w->frmTemas());
    }

    // Before the first backup of the day the dated folder is missing: the
    // nearest existing folder above it opens, and the status line says so.
    void targetFolderFallsBackToItsNearestParent() {
        Observed seen;
        auto w = window(seen);
        const QString target = QDir::cleanPath(QDir::fromNativeSeparators(w->hedefKlasor()));
        // Removing the dated folder recreates the state before the day's first backup.
        QDir(target).removeRecursively();
        w->cmdHedefDizinClick();
        QCOMPARE(seen.openedFolders.size(), 1);
        // The opened folder must be a proper ancestor of the target. The trailing slash keeps a
        // sibling with a longer name from matching.
        QVERIFY(target.startsWith(seen.openedFolders[0] + '/'));
        QVERIFY(QFileInfo(seen.openedFolders[0]).isDir());
        QVERIFY2(w->durum().contains(QStringLiteral("ÜST KLASÖR")), qPrintable(w->durum()));
        // With the folder recreated, the second click opens the target itself.
        QVERIFY(QDir().mkpath(target));
        w->cmdHedefDizinClick();
        QCOMPARE(seen.openedFolders.size(), 2);
        QCOMPARE(seen.openedFolders[1], target);
    }
};

// QTEST_MAIN supplies main and the QApplication the windows need.
QTEST_MAIN(TstMenuRouting)
#include "tst_menurouting.moc"
