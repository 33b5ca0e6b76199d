// The password's life between runs, on its own: the credential store first,
// and a private file where the store cannot be reached, or beside the store
// for backups that run with nobody logged in.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "settings/passwordkeeper.h"
#include "settings/settingsstore.h"
#include "support/files.h"
#include "support/memorystore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// Starts a keeper on `store` and waits for its start-up read.
QString started(PasswordKeeper& k, MemoryCredentialStore* store) {
    QString got;
    QObject::connect(&k, &PasswordKeeper::arrived, [&got](const QString& p) { got = p; });
    k.setStore(store);
    k.start();
    if (!QTest::qWaitFor([&] { return !k.pending(); }, 10000)) return QStringLiteral("<no answer>");
    return got;
}

}  // namespace

class TstPasswordKeeper : public QObject {
    Q_OBJECT

private slots:
    // Saved with a working store; read back after a restart where the store is locked.
    void unattendedRunsFindThePasswordWhenTheStoreIsLocked_data() {
        QTest::addColumn<QString>("how");  // what makes the runs unattended, or "none"
        QTest::newRow("the setting") << "setting";
        QTest::newRow("the scheduler service enabled") << "service";
        QTest::newRow("neither") << "none";
    }
    void unattendedRunsFindThePasswordWhenTheStoreIsLocked() {
        QFETCH(QString, how);
        Sandbox fx;
        if (how == "setting") fx.store({{"Sifre Dosyada", "1"}});
        if (how == "service") {
            const QString wants = fx.home() + "/.config/systemd/user/default.target.wants";
            QVERIFY(QDir().mkpath(wants));
            QVERIFY(writeFile(wants + "/morvane-backup-scheduler.service", "[Unit]\n"));
        }
        const QString file = PasswordKeeper::fallbackFile();
        {
            PasswordKeeper k;
            auto* store = new MemoryCredentialStore(true);
            started(k, store);
            QSignalSpy told(&k, &PasswordKeeper::keptInFile);
            k.save(QStringLiteral("Gece-Şifresi"));
            QTRY_COMPARE(store->entries().value("Sifre"), QStringLiteral("Gece-Şifresi"));
            QTest::qWait(0);
            QCOMPARE(QFile::exists(file), how != "none");
            QCOMPARE(told.size(), how != "none" ? 1 : 0);
        }
        // After a reboot, nobody logged in: the desktop's store is locked.
        PasswordKeeper k;
        const QString got = started(k, new MemoryCredentialStore(false));
        QCOMPARE(got, how != "none" ? QStringLiteral("Gece-Şifresi") : QString());
        if (how != "none") QCOMPARE(readFile(file), QString("Gece-Şifresi").toUtf8());
    }

    // A store that is missing or locked is no problem to report: with the
    // private file the password is there; without it, runs with nobody at the
    // desk are told what to do, in plain words.
    void aMissingStoreIsNoProblem_data() {
        QTest::addColumn<bool>("file");
        QTest::newRow("the private file holds the password") << true;
        QTest::newRow("no password anywhere") << false;
    }
    void aMissingStoreIsNoProblem() {
        QFETCH(bool, file);
        Sandbox fx;
        if (file) {
            QVERIFY(QDir().mkpath(QFileInfo(PasswordKeeper::fallbackFile()).path()));
            QVERIFY(writeFile(PasswordKeeper::fallbackFile(), "dosyadaki"));
        }
        PasswordKeeper k;
        QSignalSpy problems(&k, &PasswordKeeper::problem);
        QSignalSpy notStored(&k, &PasswordKeeper::notStored);
        QCOMPARE(started(k, new MemoryCredentialStore(false)), file ? QStringLiteral("dosyadaki") : QString());
        QCOMPARE(problems.size(), 0);
        QCOMPARE(notStored.size(), file ? 0 : 1);
        if (!file) {
            const QString said = notStored.first().first().toString();
            QVERIFY2(said.startsWith("Programı açıp şifreyi yazın") &&
                         said.contains(QDir::toNativeSeparators(PasswordKeeper::fallbackFile())),
                     qPrintable(said));
        }
    }
};

QTEST_GUILESS_MAIN(TstPasswordKeeper)
#include "tst_passwordkeeper.moc"
