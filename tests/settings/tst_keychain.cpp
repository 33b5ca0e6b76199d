// The password through the operating system's credential store. Run twice:
// inside a private session bus with an unlocked keyring (the store works),
// and with MORVANE_EXPECT_NO_STORE=1 and no reachable bus (it does not).

#include <QLineEdit>
#include <QTest>

#include "settings/keychainstore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

using Result = CredentialStore::Result;

struct ReadAnswer {
    bool done = false;
    Result result = Result::Unavailable;
    QString secret;
};

ReadAnswer readNow(CredentialStore& s, const QString& key) {
    ReadAnswer a;
    s.read(key, [&a](Result r, const QString& v) { a = {true, r, v}; });
    if (!QTest::qWaitFor([&] { return a.done; }, 30000)) qWarning("the store did not answer");
    return a;
}

Result writeNow(CredentialStore& s, const QString& key, const QString& secret) {
    bool done = false;
    Result result = Result::Unavailable;
    s.write(key, secret, [&](Result r) {
        done = true;
        result = r;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000)) qWarning("the store did not answer");
    return result;
}

bool storeExpected() {
    return qEnvironmentVariableIntValue("MORVANE_EXPECT_NO_STORE") == 0;
}

}  // namespace

class TstKeychain : public QObject {
    Q_OBJECT

private slots:
    void storeKeepsReplacesAndRemovesASecret() {
        KeychainCredentialStore store(QStringLiteral("Morvane Backup test"));
        const QString key = QStringLiteral("Sifre");
        if (!storeExpected()) {
            const ReadAnswer a = readNow(store, key);
            QVERIFY(a.done);
            QCOMPARE(a.result, Result::Unavailable);
            QCOMPARE(writeNow(store, key, QStringLiteral("x")), Result::Unavailable);
            return;
        }
        QCOMPARE(readNow(store, key).result, Result::NotFound);
        // Removing what is not there is fine.
        QCOMPARE(writeNow(store, key, QString()), Result::Ok);
        const QString first = QStringLiteral("Şifre ğüı 1 \"'\\");
        QCOMPARE(writeNow(store, key, first), Result::Ok);
        ReadAnswer a = readNow(store, key);
        QCOMPARE(a.result, Result::Ok);
        QCOMPARE(a.secret, first);
        QCOMPARE(writeNow(store, key, QStringLiteral("ikinci")), Result::Ok);
        QCOMPARE(readNow(store, key).secret, QStringLiteral("ikinci"));
        QCOMPARE(writeNow(store, key, QString()), Result::Ok);
        QCOMPARE(readNow(store, key).result, Result::NotFound);
    }

    // The real program's path: an older installation's plain password moves
    // into the store, the settings file never holds it again, and the next
    // start gets it back from the store (or, with no store, the user is told).
    void plainPasswordMovesAndComesBackAfterARestart() {
        Sandbox fx;
        fx.storeEarlierRun();
        const QString password = QStringLiteral("Eski-Şifre-9");
        fx.store({{"Sifre", password}});
        {
            StartedWindow w(nullptr);  // the window's own store
            QVERIFY(w.loaded);
            QCOMPARE(w->ui().txtSifre->text(), password);
            QTRY_COMPARE(w.warnings.size(), storeExpected() ? 0 : 1);
            w->cmdProgramdanCikClick();
        }
        QVERIFY(!fx.has("Sifre"));
        QVERIFY(!fx.settingsFileBytes().contains(password.toUtf8()));
        QVERIFY(!fx.settingsFileBytes().contains("Eski"));

        // With no credential store it comes back from the user's private file.
        StartedWindow w(nullptr);
        QCOMPARE(w->ui().txtSifre->text(), password);
        w->ui().txtSifre->clear();
        w->ui().txtSifre->setText(QStringLiteral("yeni"));
        w->cmdProgramdanCikClick();
        if (storeExpected()) {
            KeychainCredentialStore store(QStringLiteral("Morvane Backup"));
            QCOMPARE(readNow(store, QStringLiteral("Sifre")).secret, QStringLiteral("yeni"));
            QCOMPARE(writeNow(store, QStringLiteral("Sifre"), QString()), Result::Ok);
        }
        QVERIFY(!fx.settingsFileBytes().contains("yeni"));
    }
};

QTEST_MAIN(TstKeychain)
#include "tst_keychain.moc"
