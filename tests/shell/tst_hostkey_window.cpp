// The SFTP server's host key on a first connection: the window fetches the
// server's fingerprint on a worker, asks the person at the desk, and stores
// it on yes; against a real sshd, the question answered by the test. And the
// copy's secret, typed into the window and kept where the password is.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include "settings/secretkeeper.h"
#include "settings/settingsstore.h"
#include "shell/frmanaform.h"
#include "support/memorystore.h"
#include "support/palette.h"
#include "support/sandbox.h"
#include "support/sshserver.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// Stands in for the desk: the window's notice, error and notification hooks are swapped for
// lambdas, so the test reads what the window said from the lists instead of boxes coming up. Its
// credential store is the one the window's password is kept in.
struct Window {
    FrmAnaform w;
    QStringList questions, notices, errors;
    bool answer = false;
    bool answerItself = true;  // false: the real message box comes up
    MemoryCredentialStore* store;
    // storeWorks goes to the memory store; remoteSecret passes false to see the secret go to the
    // private file instead.
    explicit Window(bool storeWorks = true) : store(new MemoryCredentialStore(storeWorks)) {
        w.password().setStore(store);
        w.uyariGoster = [this](const QString& t) { notices << t; };
        w.menuMessageBox = [this](const QString& title, const QString& t) {
            errors << title + ": " + t;
        };
        // Notifications are dropped; no row checks them.
        w.bildirimGoster = [](const QString&, bool) {};
    }
    // Until this is called the window keeps its own anahtarSor, and realQuestion relies on that to
    // get the real box.
    void answerQuestions() {
        // The answer is given at once, inside the call, and `answer` is read at each question, so
        // changing it later changes the answer to later questions.
        w.anahtarSor = [this](const QString& text, std::function<void(bool)> done) {
            questions << text;
            done(answer);
        };
    }
};

}  // namespace

class TstHostKeyWindow : public QObject {
    Q_OBJECT

private slots:
    // "real" and "other" in the stored and after columns become fingerprints through keyOf in
    // prompt; empty means no key.
    void prompt_data() {
        QTest::addColumn<QString>("target");  // %1: the server's port
        QTest::addColumn<QString>("stored");  // "real", "other" or empty
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("after");   // what the setting holds then
        QTest::addColumn<QString>("said");    // in a notice or an error; "?": in the question
        QTest::newRow("first connection at start, yes")
            << "sftp://root@127.0.0.1:%1/yedek" << "" << false << true << "real" << "?";
        QTest::newRow("first connection at start, no")
            << "sftp://root@127.0.0.1:%1/yedek" << "" << false << false << "" << "?";
        QTest::newRow("first connection from the menu, yes")
            << "sftp://root@127.0.0.1:%1/yedek" << "" << true << true << "real" << "?";
        QTest::newRow("a key stored: start-up asks nothing")
            << "sftp://root@127.0.0.1:%1/yedek" << "other" << false << true << "other" << "";
        QTest::newRow("from the menu, the same key")
            << "sftp://root@127.0.0.1:%1/yedek" << "real" << true << true << "real"
            << "kayıtlı olanla aynı";
        QTest::newRow("from the menu, a changed key: told, not replaced")
            << "sftp://root@127.0.0.1:%1/yedek" << "other" << true << true << "other"
            << "Sunucunun anahtarı değişmiş";
        QTest::newRow("from the menu, an S3 target")
            << "s3://yedek/ofis" << "" << true << true << "" << "sftp:// adresi";
        // The target has no %1, so it keeps port 1, where the sandbox server does not listen.
        QTest::newRow("from the menu, nobody listening")
            << "sftp://root@127.0.0.1:1/yedek" << "" << true << true << "" << "anahtarı alınamadı";
    }
    void prompt() {
        QFETCH(QString, target);
        QFETCH(QString, stored);
        QFETCH(bool, fromMenu);
        QFETCH(bool, answer);
        QFETCH(QString, after);
        QFETCH(QString, said);
        Sandbox box;
        box.storeEarlierRun();
        SshServer ssh;
        QVERIFY(ssh.start());
        // Both fingerprints are read from .pub files: real from the running server's host key,
        // other from a key made just now, so other always differs from real and stands for a
        // changed key.
        const QString real = SshServer::fingerprint(ssh.file("host.pub"));
        QVERIFY(real.startsWith("SHA256:"));
        QVERIFY(SshServer::makeKey(ssh.file("other")));
        const QString other = SshServer::fingerprint(ssh.file("other.pub"));
        auto keyOf = [&](const QString& which) {
            return which == "real" ? real : which == "other" ? other : QString();
        };
        // Only targets with %1 get the server's port.
        box.store({{"Uzak Kopya", target.contains("%1") ? target.arg(ssh.port) : target},
                   {"SFTP Sunucu Anahtari", keyOf(stored)}});

        Window win;
        // From the menu, after a start-up whose question got a no.
        win.answer = fromMenu ? false : answer;
        win.answerQuestions();
        QSignalSpy checked(&win.w, &FrmAnaform::remoteHostKeyChecked);
        QVERIFY(win.w.load());
        if (fromMenu) {
            // The start-up check must finish and its signal, question and notices be cleared
            // first, or they would be counted as the menu check's at 580.
            QTRY_VERIFY_WITH_TIMEOUT(checked.size() == 1, 30000);
            checked.clear();
            win.questions.clear();
            win.notices.clear();
            win.answer = answer;
            // The new answer is set before the menu's check, whose question reads it.
            win.w.mnuIslemClick(6);
        }
        QTRY_VERIFY_WITH_TIMEOUT(checked.size() == 1, 30000);
        // "?" rows expect exactly one question naming the real fingerprint as a first connection;
        // the others expect no question, and all they said to contain `said`, or nothing said when
        // it is empty.
        if (said == "?") {
            QCOMPARE(win.questions.size(), 1);
            QVERIFY2(win.questions[0].contains(real) && win.questions[0].contains("ilk kez"),
                     qPrintable(win.questions[0]));
        } else {
            QCOMPARE(win.questions, QStringList{});
            const QString told = (win.notices + win.errors).join('\n');
            QVERIFY2(said.isEmpty() ? told.isEmpty() : told.contains(said), qPrintable(told));
        }
        // What is kept afterwards: in "first connection at start, no", after is "" and keyOf gives
        // an empty string, so a no keeps nothing.
        QCOMPARE(box.value("SFTP Sunucu Anahtari"), keyOf(after));
    }

    // "Uzak Kopyanın Şifresini Gir...": the secret typed into the real
    // dialog (no echo) is kept under the target's own name, the user told
    // where; a cancel or an empty value keeps nothing; never the settings.
    void remoteSecret_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("storeWorks");
        // A null string means cancel; the "empty" row gives "", which is not null, so its dialog
        // is accepted with no text.
        QTest::addColumn<QString>("typed");  // null: cancelled
        QTest::addColumn<QString>("name");   // the secret's name; empty: nothing kept
        QTest::addColumn<QString>("said");
        const QString secret = QStringLiteral("Gİzlİ anahtar/+ş");
        QTest::newRow("s3: the secret key, in the credential store")
            << "s3://yedek/ofis/Şube 1" << true << secret << "s3" << "anahtar deposunda";
        QTest::newRow("sftp: the password, in the credential store")
            << "sftp://yedekci@127.0.0.1:2222/srv/yedek" << true << secret << "sftp"
            << "anahtar deposunda";
        QTest::newRow("no credential store: the private file")
            << "s3://yedek/ofis" << false << secret << "s3" << "yalnızca sizin okuyabileceğiniz";
        QTest::newRow("cancelled") << "s3://yedek/ofis" << true << QString() << "" << "";
        QTest::newRow("empty") << "sftp://yedekci@127.0.0.1:2222/srv/yedek" << true << ""
                               << "" << "boş bir değer saklanmaz";
        // No target: the entry is disabled and no dialog is expected.
        QTest::newRow("no copy set: the entry is off") << "" << true << secret << "" << "";
    }
    void remoteSecret() {
        QFETCH(QString, target);
        QFETCH(bool, storeWorks);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(QString, said);
        Sandbox box;
        box.storeEarlierRun();
        // A key already trusted: start-up asks nothing of the server.
        box.store({{"Uzak Kopya", target}, {"SFTP Sunucu Anahtari", "SHA256:bilinen"}});
        Window win(storeWorks);
        win.answerQuestions();
        QSignalSpy kept(&win.w, &FrmAnaform::remoteSecretKept);
        QVERIFY(win.w.load());
        // value(7) gives nullptr when there are fewer than eight entries, which the QVERIFY
        // catches.
        QAction* entry = win.w.ui().mnuIslem.value(7);
        QVERIFY(entry);
        // The entry is enabled exactly when a target is set.
        QCOMPARE(entry->isEnabled(), !target.isEmpty());
        win.w.mnuIslemClick(7);
        if (target.isEmpty()) {
            QCoreApplication::processEvents();
            QVERIFY(!win.w.findChild<QInputDialog*>("remoteSecretQuestion"));
        } else {
            QInputDialog* dialog = nullptr;
            // Found by object name; QTRY polls because the dialog may open only after events are
            // processed.
            QTRY_VERIFY((dialog = win.w.findChild<QInputDialog*>("remoteSecretQuestion")));
            QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
            // It asks for what the target needs: S3's secret key or SFTP's password.
            const QString asked = target.startsWith("s3:") ? SecretKeeper::s3SecretKey()
                                                            : SecretKeeper::sftpPassword();
            QVERIFY2(dialog->labelText().contains(SecretKeeper::description(asked)),
                     qPrintable(dialog->labelText()));
            // Null typed means reject; anything else, "" included, means accept.
            if (typed.isNull()) {
                dialog->reject();
            } else {
                dialog->setTextValue(typed);
                dialog->accept();
            }
        }
        // One remoteSecretKept(true) when something is kept; otherwise none after pending events
        // run.
        if (!name.isEmpty()) {
            QTRY_COMPARE(kept.size(), 1);
            QCOMPARE(kept[0][0].toBool(), true);
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(kept.size(), 0);
        }
        const QString told = (win.notices + win.errors).join('\n');
        QVERIFY2(said.isEmpty() ? told.isEmpty() : told.contains(said), qPrintable(told));
        // Cancelled and empty rows stop here: QString().isEmpty() holds for both.
        if (typed.isEmpty()) return;
        // The secret must never show up in a notice or an error.
        QVERIFY(!told.contains(typed));
        // For each of the two secret names: the name kept goes to the store when it works, or else
        // to its fallback file; the other name appears in neither. The fallback file is not
        // checked when the store worked.
        for (const QString& n : {SecretKeeper::s3SecretKey(), SecretKeeper::sftpPassword()}) {
            const bool here = n == name;
            QCOMPARE(win.store->entries().value(SecretKeeper::storeKey(n)),
                     here && storeWorks ? typed : QString());
            QFile file(SecretKeeper::fallbackFile(n));
            if (here && !storeWorks) {
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(QString::fromUtf8(file.readAll()), typed);
            } else if (!here) {
                QVERIFY2(!file.exists(), qPrintable(file.fileName()));
            }
        }
        // Leaving the group that box.settings() opened makes allKeys cover the whole file; the raw
        // bytes are checked too, for the secret in UTF-8.
        const auto settings = box.settings();
        settings->endGroup();
        for (const QString& key : settings->allKeys())
            QVERIFY2(!settings->value(key).toString().contains(typed), qPrintable(key));
        QFile file(settings->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(typed.toUtf8()));
    }

    // The real question box: the fingerprint in it, its yes stores the key.
    // With MORVANE_SHOTS set, it is saved there in the light and the dark palette.
    void realQuestion() {
        // Light pass always; the dark pass runs only when MORVANE_SHOTS is set, to save a second
        // picture.
        const QString shots = qEnvironmentVariable("MORVANE_SHOTS");
        for (const bool dark : {false, true}) {
            if (dark && shots.isEmpty()) break;
            // The palette is saved here so it can be set back at 719 and the next pass starts
            // light.
            const QPalette light = QApplication::palette();
            if (dark) QApplication::setPalette(darkPalette());
            Sandbox box;
            box.storeEarlierRun();
            SshServer ssh;
            QVERIFY(ssh.start());
            const QString real = SshServer::fingerprint(ssh.file("host.pub"));
            box.store({{"Uzak Kopya", QStringLiteral("sftp://yedekci@127.0.0.1:%1/srv/yedek").arg(ssh.port)}});
            // answerQuestions is not called, so the window's own anahtarSor brings up the real
            // hostKeyQuestion box.
            Window win;
            QSignalSpy checked(&win.w, &FrmAnaform::remoteHostKeyChecked);
            QVERIFY(win.w.load());
            win.w.show();
            QMessageBox* question = nullptr;
            // Up to 30 s for the fingerprint to be fetched before the box appears.
            QTRY_VERIFY_WITH_TIMEOUT(
                (question = win.w.findChild<QMessageBox*>("hostKeyQuestion")) != nullptr, 30000);
            QTRY_VERIFY(question->isVisible());
            QVERIFY(question->text().contains(real));
            if (!shots.isEmpty()) {
                // A short wait lets the visible box settle before it is grabbed.
                QTest::qWait(300);
                QVERIFY(question->grab().save(
                    QStringLiteral("%1/hostkey-question-%2.png").arg(shots, dark ? "dark" : "light")));
            }
            // The button is found by its role, not its text; if several had YesRole the last would
            // be taken.
            QAbstractButton* yes = nullptr;
            for (QAbstractButton* b : question->buttons())
                if (question->buttonRole(b) == QMessageBox::YesRole) yes = b;
            QVERIFY(yes);
            yes->click();
            QTRY_COMPARE(checked.size(), 1);
            // Yes keeps the real fingerprint, the same one the box showed.
            QCOMPARE(box.value("SFTP Sunucu Anahtari"), real);
            QApplication::setPalette(light);
        }
    }
};

// The moc include is needed because TstHostKeyWindow, with Q_OBJECT, is declared in this .cpp.
QTEST_MAIN(TstHostKeyWindow)
#include "tst_hostkey_window.moc"
