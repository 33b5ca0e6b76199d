// The password's life between runs, on its own: the credential store first,
// and a private file where the store cannot be reached, or beside the store
// for backups that run with nobody logged in.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "settings/passwordkeeper.h"
#include "settings/secretkeeper.h"
#include "settings/settingsstore.h"
#include "support/files.h"
#include "support/memorystore.h"
#include "support/otheruser.h"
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

    // A password file that is no longer the user's alone is not used, and the
    // user is told what to do; the next save writes a private file in its
    // place, never through a link.
    void aPasswordFileOthersCanReachIsNotUsed_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("told");  // in the reason
        QTest::newRow("readable by others") << "0644"
                                            << "chmod 600";
        QTest::newRow("a link to another file") << "link"
                                                << "bağlantı";
        QTest::newRow("owned by another user") << "other"
                                               << "kullanıcısının";
    }
    void aPasswordFileOthersCanReachIsNotUsed() {
        QFETCH(QString, how);
        QFETCH(QString, told);
        OtherUser other;
        if (how == "other" && !other.ok()) QSKIP(qPrintable(other.problem));
        Sandbox fx;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("baska");
        QVERIFY(writeFile(target, "Baskasinin"));
        const QString file = PasswordKeeper::fallbackFile();
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        if (how == "link") {
            QVERIFY(QFile::link(target, file));
        } else {
            QVERIFY(writeFile(file, "Eski-Şifre"));
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), how == "0644" ? 0644 : 0600), 0);
            if (how == "other")
                QCOMPARE(::chown(QFile::encodeName(file).constData(), other.uid, other.gid), 0);
        }
        PasswordKeeper k;
        QStringList problems;
        connect(&k, &PasswordKeeper::problem, [&](const QString& p) { problems << p; });
        QCOMPARE(started(k, new MemoryCredentialStore(false)), QString());
        QVERIFY2(problems.join('\n').contains(told), qPrintable(problems.join('\n')));
        QVERIFY2(problems.join('\n').contains(QDir::toNativeSeparators(file)),
                 qPrintable(problems.join('\n')));

        k.save(QStringLiteral("Yeni-Şifre"));
        QTRY_COMPARE(readFile(file), QString("Yeni-Şifre").toUtf8());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_mode, mode_t(S_IFREG | 0600));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(readFile(target), QByteArray("Baskasinin"));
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
            QVERIFY(QFile::setPermissions(PasswordKeeper::fallbackFile(),
                                          QFile::ReadOwner | QFile::WriteOwner));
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

    // A named secret lives where the password does, under its own key: the
    // store, the private file (0600) without one or for unattended runs;
    // read back after a restart, never from a file others can read.
    void secretsAreKeptAsThePasswordIs_data() {
        QTest::addColumn<bool>("storeWorks");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<bool>("othersMayRead");  // the file, after it was written
        QTest::newRow("a working store") << true << false << false;
        QTest::newRow("a working store, unattended runs") << true << true << false;
        QTest::newRow("no store") << false << false << false;
        QTest::newRow("no store, a file others can read") << false << false << true;
    }
    void secretsAreKeptAsThePasswordIs() {
        QFETCH(bool, storeWorks);
        QFETCH(bool, unattended);
        QFETCH(bool, othersMayRead);
        Sandbox fx;
        if (unattended) fx.store({{"Sifre Dosyada", "1"}});
        const QString name = SecretKeeper::archivePassphrase();
        const QString file = SecretKeeper::fallbackFile(name);
        const bool inFile = !storeWorks || unattended;
        MemoryCredentialStore store(storeWorks);
        store.entries().insert("Sifre", "veritabani");
        {
            SecretKeeper keeper(&store);
            std::optional<SecretKeeper::Kept> kept;
            keeper.write(name, QStringLiteral("Arşiv-Parolası"),
                         [&](const SecretKeeper::Kept& k) { kept = k; });
            QTRY_VERIFY(kept);
            QVERIFY2(kept->ok, qPrintable(kept->message));
            QCOMPARE(kept->message.contains(QDir::toNativeSeparators(file)), inFile);
        }
        QCOMPARE(store.entries().value("gizli-" + name),
                 storeWorks ? QStringLiteral("Arşiv-Parolası") : QString());
        QCOMPARE(store.entries().value("Sifre"), QStringLiteral("veritabani"));
        QCOMPARE(QFile::exists(file), inFile);
        if (inFile) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(file).constData(), &st), 0);
            QCOMPARE(st.st_mode, mode_t(S_IFREG | 0600));
            QCOMPARE(readFile(file), QString("Arşiv-Parolası").toUtf8());
        }
        if (othersMayRead) QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);

        // After a restart; with nobody logged in the desktop's store is locked.
        MemoryCredentialStore locked(false);
        SecretKeeper reader(storeWorks && !unattended ? &store : &locked);
        std::optional<SecretKeeper::Found> found;
        reader.read(name, [&](const SecretKeeper::Found& f) { found = f; });
        QTRY_VERIFY(found);
        QCOMPARE(found->secret.value_or(QString()),
                 othersMayRead ? QString() : QStringLiteral("Arşiv-Parolası"));
        QCOMPARE(found->refusal.contains("chmod 600"), othersMayRead);
    }
};

QTEST_GUILESS_MAIN(TstPasswordKeeper)
#include "tst_passwordkeeper.moc"
