// The database client against the TDS stand-in server (and, when the
// environment names one, a real SQL Server), plus the two texts it builds.
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <thread>

#include <QScopeGuard>

#include <unistd.h>

#include "database/connectionstring.h"
#include "database/dbclient.h"
#include "support/files.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// Splits a connection string by the ODBC rules ({...} values with }} for }),
// to show which attributes a driver will see.
QMap<QString, QString> parseConnectionString(const QString& s, bool* ok) {
    // Walks the string one attribute at a time, with i always at the start of the next key. A key
    // is trimmed and upper-cased, but a value is kept exactly, spaces included, so the tests can
    // compare it with what was put in. An empty string gives an empty map with ok still true.
    QMap<QString, QString> out;
    *ok = true;
    qsizetype i = 0;
    while (i < s.size()) {
        // Text after the last ';' with no '=' in it is not an attribute at all, so the whole
        // string is rejected.
        const qsizetype eq = s.indexOf(QLatin1Char('='), i);
        if (eq < 0) {
            *ok = false;
            return out;
        }
        const QString key = s.mid(i, eq - i).trimmed().toUpper();
        QString value;
        i = eq + 1;
        // A braced value runs to the first '}' that is not doubled. Example: "{a}}b;c}" gives the
        // value "a}b;c", because the doubled brace becomes one '}' and the ';' inside the braces
        // is kept.
        if (i < s.size() && s[i] == QLatin1Char('{')) {
            ++i;
            for (;;) {
                // Reaching the end before the closing brace means the value was never closed.
                if (i >= s.size()) {
                    *ok = false;
                    return out;
                }
                if (s[i] == QLatin1Char('}')) {
                    if (i + 1 < s.size() && s[i + 1] == QLatin1Char('}')) {
                        value += QLatin1Char('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            // After a closing brace only ';' or the end of the string may follow. Any other
            // character marks the string bad, and that character is then skipped by the increment
            // below.
            if (i < s.size() && s[i] != QLatin1Char(';')) *ok = false;
            ++i;
        } else {
            // An unbraced value ends at the next ';' or at the end of the string. A trailing ';'
            // moves i to size(), which ends the loop cleanly.
            const qsizetype semi = s.indexOf(QLatin1Char(';'), i);
            value = s.mid(i, semi < 0 ? -1 : semi - i);
            i = semi < 0 ? s.size() : semi + 1;
        }
        if (out.contains(key)) *ok = false;  // a repeated attribute is an injection
        out.insert(key, value);
    }
    return out;
}

// Keeps the messages' order, so callers can compare whole sequences such as {3202, 3013} rather
// than just checking membership.
QList<int> natives(const DbResult& r, bool errorsOnly) {
    QList<int> out;
    for (const DbMessage& m : r.messages)
        if (!errorsOnly || m.error) out << m.native;
    return out;
}

// One line per message, for example "E3201 [42000] Cannot open …". The two-argument arg() fills %3
// with the SQL state and %4 with the text.
QString describe(const DbResult& r) {
    QStringList s;
    for (const DbMessage& m : r.messages)
        s << QStringLiteral("%1%2 [%3] %4")
                 .arg(m.error ? "E" : "I")
                 .arg(m.native)
                 .arg(m.sqlState, m.text);
    return s.join(QLatin1Char('\n'));
}

}  // namespace

// The data-driven cases turn on QTest's _data functions. Each row there becomes one run of the
// matching test, which reads its columns with QFETCH.
class TstDbClient : public QObject {
    Q_OBJECT
    StandIn server_;
    // Shared by all tests for backup files, so each test uses its own file name under it, some
    // with the data tag or the case added.
    QTemporaryDir dir_;

private slots:
    void initTestCase() { QVERIFY2(server_.start(), qPrintable(server_.error())); }

    // ---- the texts ------------------------------------------------------------------------

    void connectionStringTranslatesTheServerName_data() {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("wantServer");
        QTest::addColumn<QString>("wantPort");
        QTest::newRow("local") << "FreeTDS"
                               << "(local)"
                               << "127.0.0.1"
                               << "";
        QTest::newRow("dot") << "FreeTDS"
                             << "."
                             << "127.0.0.1"
                             << "";
        QTest::newRow("empty") << "FreeTDS"
                               << ""
                               << "127.0.0.1"
                               << "";
        QTest::newRow("host") << "FreeTDS"
                              << "db01"
                              << "db01"
                              << "";
        QTest::newRow("host,port") << "FreeTDS"
                                   << "db01,14330"
                                   << "db01"
                                   << "14330";
        // The "tcp:" prefix is dropped and the space after the comma is trimmed before the port is
        // split off.
        QTest::newRow("tcp:host,port") << "FreeTDS"
                                       << "tcp:db01, 1433"
                                       << "db01"
                                       << "1433";
        QTest::newRow("local,port") << "FreeTDS"
                                    << "(local),1500"
                                    << "127.0.0.1"
                                    << "1500";
        // An instance name stays in SERVER with its backslash and does not become a port. Only the
        // host part before it is translated, as the ".\\SQLEXPRESS" row shows.
        QTest::newRow("instance") << "FreeTDS"
                                  << "db01\\MUHASEBE"
                                  << "db01\\MUHASEBE"
                                  << "";
        QTest::newRow("local instance") << "FreeTDS"
                                        << ".\\SQLEXPRESS"
                                        << "127.0.0.1\\SQLEXPRESS"
                                        << "";
        // Only the FreeTDS rows are translated. A vendor or legacy driver name passes the server
        // text through unchanged.
        QTest::newRow("vendor driver keeps the name") << "ODBC Driver 18 for SQL Server"
                                                      << "(local)\\SQLEXPRESS"
                                                      << "(local)\\SQLEXPRESS"
                                                      << "";
        QTest::newRow("legacy driver keeps the name") << "SQL Server"
                                                      << "."
                                                      << "."
                                                      << "";
    }
    void connectionStringTranslatesTheServerName() {
        QFETCH(QString, driver);
        QFETCH(QString, server);
        QFETCH(QString, wantServer);
        QFETCH(QString, wantPort);
        ConnectionParams p;
        p.server = server;
        p.user = QStringLiteral("sa");
        p.driver = driver;
        bool ok = false;
        const auto attrs = parseConnectionString(connectionString(p), &ok);
        // A string the parser rejects is printed whole, so the failure shows the string that
        // broke.
        QVERIFY2(ok, qPrintable(connectionString(p)));
        QCOMPARE(attrs.value("DRIVER"), driver);
        QCOMPARE(attrs.value("SERVER"), wantServer);
        QCOMPARE(attrs.value("PORT"), wantPort);
        // DATABASE is never set in the params, yet "master" is expected. PWD must be present even
        // though the password is empty.
        QCOMPARE(attrs.value("DATABASE"), QStringLiteral("master"));
        QCOMPARE(attrs.value("UID"), QStringLiteral("sa"));
        QVERIFY(attrs.contains("PWD"));
    }

    void connectionStringValuesCannotAddAttributes_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "sa"
                               << "";
        // Each row tries to smuggle a second attribute or close a brace early. If one worked, the
        // parser would see a repeated key or a stray character, or the values would not
        // round-trip.
        QTest::newRow("semicolon") << "sa"
                                   << "x;Database=tempdb";
        QTest::newRow("braces") << "sa"
                                << "{a}}b;c}";
        // A leading '}' would end a braced value at once if it were not doubled.
        QTest::newRow("closing brace first") << "sa"
                                             << "}PWD=y";
        QTest::newRow("turkish and spaces") << "Ayşe Öğüt"
                                            << " Şifre İ ";
        QTest::newRow("user injection") << "sa;Server=evil"
                                        << "p";
    }
    void connectionStringValuesCannotAddAttributes() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // Aggregate order here is server, user, password, driver, the same order
        // realServerWhenConfigured fills from its variable.
        ConnectionParams p{QStringLiteral("db01"), user, password,
                           QStringLiteral("ODBC Driver 18 for SQL Server")};
        bool ok = false;
        const auto attrs = parseConnectionString(connectionString(p), &ok);
        QVERIFY2(ok, qPrintable(connectionString(p)));
        // The values must come back exactly as given, so quoting changes nothing a driver reads,
        // including surrounding spaces and Turkish letters.
        QCOMPARE(attrs.value("UID"), user);
        QCOMPARE(attrs.value("PWD"), password);
        QCOMPARE(attrs.value("SERVER"), QStringLiteral("db01"));
        QCOMPARE(attrs.value("DATABASE"), QStringLiteral("master"));
    }

    // FreeTDS's own reading of the string decides, so ask the stand-in what arrived.
    void passwordsReachTheServerIntact_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("semicolon") << "x;Database=tempdb";
        QTest::newRow("braces") << "{a}b{";
        QTest::newRow("closing brace last") << "abc}";
        QTest::newRow("turkish") << "Çığ Şöğüİ";
        QTest::newRow("spaces around") << " boşluk ";
        QTest::newRow("brace semicolon") << "x};PWD=y";
    }
    void passwordsReachTheServerIntact() {
        QFETCH(QString, password);
        StandIn s;
        QVERIFY2(s.start({}, password), qPrintable(s.error()));
        const DbResult r = listDatabases(s.params(), nullptr);
        // A successful listing is the normal pass, and the checks below cover only a failed login.
        if (r.ok) return;
        // Some FreeTDS releases cannot take "};" at all: then nothing may reach the server.
        QVERIFY2(password.contains("};"), qPrintable(describe(r) + "\n" + s.log()));
        QVERIFY2(!s.log().contains("LOGIN"), qPrintable(s.log()));
        QVERIFY(!r.errorText().isEmpty());
    }

    void backupStatementQuotesNamesAndPaths_data() {
        QTest::addColumn<QString>("db");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("want");
        QTest::newRow("plain")
            << "Muhasebe"
            << "C:\\MorvaneBackup\\20050330\\Muhasebe"
            << "BACKUP DATABASE [Muhasebe] TO DISK = N'C:\\MorvaneBackup\\20050330\\"
               "Muhasebe' WITH FORMAT, INIT, CHECKSUM, NOUNLOAD, Name = N'C:\\MorvaneBackup\\20050330\\"
               "Muhasebe', STATS = 1";
        // Inside square brackets only ']' is doubled, so "Stok[2024]" becomes "[Stok[2024]]]"
        // while the '[' stays single. The path is not bracketed and keeps its brackets as typed.
        QTest::newRow("bracket") << "Stok[2024]"
                                 << "/y/Stok[2024]"
                                 << "BACKUP DATABASE [Stok[2024]]] TO DISK = N'/y/Stok[2024]' WITH "
                                    "FORMAT, INIT, CHECKSUM, NOUNLOAD, Name = N'/y/Stok[2024]', STATS = 1";
        // Inside N'…' each apostrophe is doubled, in the TO DISK path and again in Name. The
        // apostrophe in the bracketed database name is left single.
        QTest::newRow("apostrophe")
            << "Ahmet'in Dükkânı"
            << "/y/Ahmet'in Dükkânı"
            << "BACKUP DATABASE [Ahmet'in Dükkânı] TO DISK = N'/y/Ahmet''in "
               "Dükkânı' WITH FORMAT, INIT, CHECKSUM, NOUNLOAD, Name = N'/y/Ahmet''in Dükkânı', "
               "STATS = 1";
        // The bracket and quote doubling alone keeps the "DROP DATABASE" text inside the
        // identifier and the string literal, so the whole statement stays a single BACKUP.
        QTest::newRow("injection")
            << "x]; DROP DATABASE y; --"
            << "/y/a'; DROP DATABASE y; --"
            << "BACKUP DATABASE [x]]; DROP DATABASE y; --] TO DISK = N'/y/a''; "
               "DROP DATABASE y; --' WITH FORMAT, INIT, CHECKSUM, NOUNLOAD, Name = N'/y/a''; DROP "
               "DATABASE y; --', STATS = 1";
    }
    void backupStatementQuotesNamesAndPaths() {
        QFETCH(QString, db);
        QFETCH(QString, path);
        QFETCH(QString, want);
        QCOMPARE(backupStatement(db, path), want);
    }

    void errorTextCarriesTheServersWords() {
        DbResult r;
        // Each message here is native number, SQL state, text, and whether it is an error. The
        // first one is informational, so it must not lead.
        r.messages = {
            {3211, "01000", "[FreeTDS][SQL Server]10 percent processed.", false},
            {3201, "42000", "[FreeTDS][SQL Server]Cannot open backup device 'x'.", true},
            {3013, "42000", "[FreeTDS][SQL Server]BACKUP DATABASE is terminating.", true}};
        // The first real error leads (not the closing 3013), the server's words kept.
        QCOMPARE(r.errorText(),
                 QStringLiteral("SQL Server yedek dosyasını açamadı. (Sunucunun iletisi: 3201: "
                                "Cannot open backup device 'x'.)"));
        // Once ok is set, errorText is empty even though the error messages are still in the list.
        r.ok = true;
        QCOMPARE(r.errorText(), QString());
    }

    // ---- against the stand-in ----------------------------------------------------------------

    void listsEveryDatabaseWithNamesIntact() {
        QList<DatabaseRow> rows;
        // The same rows list is passed twice and still holds 9 entries after the second pass, so
        // listDatabases replaces the list rather than appending to it.
        for (int pass = 0; pass < 2; ++pass) {  // a second reading gives the same list
            const DbResult r = listDatabases(server_.params(), &rows);
            QVERIFY2(r.ok, qPrintable(describe(r) + "\nserver:\n" + server_.log()));
            QCOMPARE(rows.size(), 9);
        }
        QStringList names;
        for (const DatabaseRow& row : rows) names << row.name;
        QCOMPARE(names,
                 (QStringList{"master", "model", "msdb", "tempdb", "Muhasebe", "Şirket_Arşiv",
                              "Stok[2024]", "Ahmet'in Dükkânı", "Büyük Arşiv"}));
        QCOMPARE(rows[4].sizeKb, std::optional<qint64>(1234567));
        QCOMPARE(rows[8].sizeKb, std::nullopt);
    }

    // On a machine set up in Turkish the C library folds 'I' and 'i' apart, and
    // the driver manager and the driver match their keywords with it. Whatever
    // locale the suite runs under, this sets the Turkish one for the process.
    void connectsUnderATurkishLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("tr_TR.UTF-8") << "tr_TR.UTF-8";
        QTest::newRow("C.UTF-8") << "C.UTF-8";
    }
    void connectsUnderATurkishLocale() {
        QFETCH(QString, locale);
        // The result of setlocale is copied into a QByteArray at once, because the C library may
        // overwrite the returned string on the next call.
        const QByteArray before = setlocale(LC_ALL, nullptr);
        // The guard puts the old locale back even when a QVERIFY below returns early, so later
        // tests do not run under the row's locale.
        auto restore = qScopeGuard([&] { setlocale(LC_ALL, before.constData()); });
        // The C.UTF-8 row is the control that shows the same calls work outside the Turkish
        // locale.
        QVERIFY2(setlocale(LC_ALL, locale.toLatin1().constData()),
                 "the locale is missing: tools/deps.sh generates it");
        // The backup's connection and one made on a worker thread, as the window's.
        QList<DatabaseRow> rows;
        DbResult r = listDatabases(server_.params(), &rows);
        QVERIFY2(r.ok, qPrintable(describe(r)));
        QVERIFY(!rows.isEmpty());
        // The lambda writes r and rows by reference. join() waits for it before they are read, so
        // the worker-thread result is what the next line checks.
        std::thread([&] { r = listDatabases(server_.params(), &rows); }).join();
        QVERIFY2(r.ok, qPrintable(describe(r)));
        // The process's own locale is left as it was: only the driver's calls are neutral.
        QCOMPARE(QByteArray(setlocale(LC_ALL, nullptr)), locale.toLatin1());
    }

    void connectionFailuresAreReportedWithTheirNumbers() {
        ConnectionParams wrong = server_.params();
        wrong.password = QStringLiteral("yanlış");
        QList<DatabaseRow> rows{{QStringLiteral("eski"), 1}};
        DbResult r = listDatabases(wrong, &rows);
        QVERIFY(!r.ok);
        QVERIFY2(natives(r, true).contains(18456), qPrintable(describe(r)));
        // The error text must carry the number followed by ": " and the server's sentence.
        QVERIFY2(r.errorText().contains(QLatin1String("18456: Login failed for user 'sa'")),
                 qPrintable(r.errorText()));
        QCOMPARE(rows.size(), 1);  // untouched on failure

        StandIn gone;
        QVERIFY(gone.start());
        ConnectionParams closed = gone.params();
        QVERIFY2(gone.stopHoldingPort(), qPrintable(gone.error()));  // nothing listens on that port any more
        r = listDatabases(closed, &rows);
        QVERIFY(!r.ok);
        QVERIFY2(natives(r, true).contains(20009), qPrintable(describe(r)));
    }

    void muteServerFailsWithinTheLoginTimeout() {
        StandIn mute;
        QVERIFY(mute.start({"--mute"}));
        ConnectionParams p = mute.params();
        // Two seconds is short enough that the polling wait below would catch a client that
        // ignored the setting.
        p.loginTimeoutSec = 2;
        std::atomic_bool done{false};
        DbResult r;
        // The call runs on its own thread so the test thread can poll done. done is atomic because
        // the two threads share it.
        std::thread t([&] {
            r = listDatabases(p, nullptr);
            done = true;
        });
        // Far longer than the time-out but far shorter than the driver's own wait.
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        t.join();
        QVERIFY(!r.ok);
        QVERIFY(!r.errorText().isEmpty());
    }

    void backupOutcomes_data() {
        QTest::addColumn<QString>("db");
        // Expected errors are exact, ordered lists: the first real error, then the closing 3013.
        QTest::addColumn<QString>("folder");  // under the temporary folder; "-" = missing
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<int>>("errors");
        QTest::newRow("brackets") << "Stok[2024]"
                                  << "a" << true << QList<int>{};
        QTest::newRow("apostrophe") << "Ahmet'in Dükkânı"
                                    << "b" << true << QList<int>{};
        QTest::newRow("turkish letters") << "Şirket_Arşiv"
                                         << "ç ğ" << true << QList<int>{};
        // An unknown database gives 911, tempdb gives 3147, and a missing folder gives 3201, each
        // followed by 3013.
        QTest::newRow("unknown database") << "Yok"
                                          << "c" << false << QList<int>{911, 3013};
        QTest::newRow("tempdb") << "tempdb"
                                << "d" << false << QList<int>{3147, 3013};
        QTest::newRow("missing folder") << "Muhasebe"
                                        << "-" << false << QList<int>{3201, 3013};
    }
    void backupOutcomes() {
        QFETCH(QString, db);
        QFETCH(QString, folder);
        QFETCH(bool, ok);
        QFETCH(QList<int>, errors);
        // The "-" row points at "yok/yok" under the temporary folder and does not create it, so
        // the server's open of the backup device fails.
        const QString dir = dir_.filePath(folder == "-" ? QStringLiteral("yok/yok") : folder);
        if (folder != "-") QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QLatin1Char('/') + db;
        QList<int> seen;
        // The callback records every percentage passed to it, so the success branch can compare
        // the full sequence.
        const DbResult r = backupDatabase(server_.params(), db, path, [&](int pc) { seen << pc; });
        QCOMPARE(r.ok, ok);
        QVERIFY2(natives(r, true) == errors, qPrintable(describe(r)));
        if (ok) {
            // One complete set in the file, plus the informational 3014, is what counts as a
            // backup that really finished.
            QCOMPARE(StandIn::completeBackupSets(path), 1);
            // STATS = 1: every step the server reports (the stand-in's are 5 %).
            QCOMPARE(seen, (QList<int>{5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                                       55, 60, 65, 70, 75, 80, 85, 90, 95, 100}));
            QVERIFY(natives(r, false).contains(3014));
        } else {
            QVERIFY(!r.errorText().isEmpty());
            // errorText leads with the first error of the list, so its number followed by ": "
            // must appear in the text.
            QVERIFY2(r.errorText().contains(QString::number(errors.first()) + ": "),
                     qPrintable(r.errorText()));
        }
    }

    // A second backup into the same file holds only its own set: the one a
    // restore takes by default is never an older one.
    void backupIntoAnExistingFileHoldsOnlyItsOwnSet() {
        const QString path = dir_.filePath(QStringLiteral("iki kez"));
        for (int i = 1; i <= 2; ++i) {
            // An empty callback is passed, so no progress is watched here; only the file's
            // contents after each run matter.
            const DbResult r = backupDatabase(server_.params(), "Muhasebe", path, {});
            QVERIFY2(r.ok, qPrintable(describe(r)));
            QCOMPARE(StandIn::completeBackupSets(path), 1);
        }
        // The verify statement runs through the generic runStatement, and success there must
        // include the informational 3262 among its messages.
        const DbResult v = runStatement(server_.params(), verifyStatement(path), {}, true);
        QVERIFY2(v.ok, qPrintable(describe(v)));
        QVERIFY(natives(v, false).contains(3262));
    }

    void failureMidBackupIsAFailure() {
        StandIn failing;
        QVERIFY(failing.start({"--fail-after-percent", "40"}));
        const QString path = dir_.filePath(QStringLiteral("yarim"));
        QList<int> seen;
        const DbResult r =
            backupDatabase(failing.params(), "Muhasebe", path, [&](int pc) { seen << pc; });
        QVERIFY(!r.ok);
        // 3202 is followed by 3013, as in backupOutcomes.
        QCOMPARE(natives(r, true), (QList<int>{3202, 3013}));
        // Progress stops exactly at 40, so no percentage reported after the failure reaches the
        // callback.
        QCOMPARE(seen, (QList<int>{5, 10, 15, 20, 25, 30, 35, 40}));
        QCOMPARE(StandIn::completeBackupSets(path), -1);
    }

    // A server that goes away, or goes quiet, in the middle of a backup: the
    // statement ends within seconds of the loss (or of the silence limit) as a
    // failure that says why, and the messages the driver keeps producing for a
    // dead connection do not pile up.
    void serverLostMidBackupEndsTheStatement_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        // The Turkish reason words expected for each case come from errorText and tell the two
        // kinds of loss apart.
        QTest::newRow("connection closed") << QStringList{"--drop-at-percent", "40"}
                                           << "bağlantı koptu";
        QTest::newRow("server silent") << QStringList{"--silent-at-percent", "40"}
                                       << "hiçbir şey göndermedi";
    }
    void serverLostMidBackupEndsTheStatement() {
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        StandIn lost;
        QVERIFY2(lost.start(options), qPrintable(lost.error()));
        ConnectionParams p = lost.params();
        // With a two-second silence limit, the silent case must end well inside the 30-second wait
        // below.
        p.silenceLimitSec = 2;
        const QString path = dir_.filePath(QStringLiteral("kopan-") + QTest::currentDataTag());
        std::atomic_bool done{false};
        // The worker gets its own copies of p and path and a shared pointer to the result, and it
        // is detached, so a call that never ends does not block the test from failing.
        auto r = std::make_shared<DbResult>();
        std::thread([p, path, r, &done] {
            *r = backupDatabase(p, "Muhasebe", path, {});
            done = true;
        }).detach();
        // A stuck client would hang here; the wait is bounded so the test fails instead.
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 30000);
        QVERIFY2(ended, "the statement did not end after the server was lost");
        QVERIFY(!r->ok);
        // A lost server is reported as a failure, not as a cancel, because nobody asked to stop.
        QVERIFY(!r->cancelled);
        QVERIFY2(r->errorText().contains(reason), qPrintable(r->errorText()));
        // A bound on the message count shows that the driver's repeated messages for the dead
        // connection were not all collected.
        QVERIFY2(r->messages.size() < 100, qPrintable(QString::number(r->messages.size())));
        QCOMPARE(StandIn::completeBackupSets(path), -1);
    }

    // A server that hangs answers neither the statement nor the cancel the
    // driver sends it after the silence limit; the driver would wait for the
    // answer (FreeTDS as long again as the limit, other drivers for ever).
    // The task lets the call go once the cancel has had its own limit, and
    // says so.
    void aHungServerIsLetGo() {
        StandIn hung;
        QVERIFY2(hung.start({"--silent-at-percent", "40"}), qPrintable(hung.error()));
        ConnectionParams p = hung.params();
        // The cancel's limit well inside the driver's own second wait.
        p.silenceLimitSec = 4;
        p.cancelLimitSec = 1;
        // The task is parented to the test object and watched through a QPointer, so the delete at
        // the end is harmless even if it is already gone.
        QPointer<DbTask> task = DbTask::backup(p, "Muhasebe", dir_.filePath("asili"), this);
        QSignalSpy finished(task.data(), &DbTask::finished);
        QVERIFY(finished.wait(60000));
        // The finished signal's first argument carries the DbResult.
        const auto r = finished.first().first().value<DbResult>();
        QVERIFY(!r.ok);
        QVERIFY(!r.cancelled);
        QVERIFY2(r.errorText().startsWith("Sunucunun çalıştığını") &&
                     r.errorText().contains("4 saniyedir hiçbir şey göndermedi, iptal isteğine de "
                                            "1 saniyedir yanıt vermedi"),
                 qPrintable(r.errorText()));
        QVERIFY(hung.log().contains("BACKUP silent at"));
        delete task;
    }

    // What a user reads when a common thing goes wrong: one Turkish sentence
    // on what to do, and the server's (or the driver's) own words beside it.
    void serverErrorsInTheUsersWords_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("serverWords");
        // Each row gives the Turkish sentence that must appear in errorText, and then the server's
        // or driver's words that must come after it.
        QTest::newRow("login failed") << "password" << "kullanıcı adı ya da şifre yanlış"
                                      << "18456: Login failed for user 'sa'";
        QTest::newRow("no such database") << "database" << "bu adda bir database yok" << "911: ";
        QTest::newRow("folder not on the server's machine")
            << "folder" << "SQL Server'ın çalıştığı bilgisayarda yok" << "Operating system error 3";
        QTest::newRow("disk full") << "full" << "yer kalmadı" << "3202: ";
        QTest::newRow("no right to back up") << "rights" << "izni yok" << "262: ";
        QTest::newRow("damaged backup file") << "damaged" << "Yedek dosyası bozuk" << "3241: ";
        QTest::newRow("server unreachable") << "closed" << "Sunucuya ulaşılamadı" << "20009";
        QTest::newRow("unknown host") << "host" << "Server adı bulunamadı" << "Unknown host";
        QTest::newRow("server's account may not write")
            << "account" << "hizmet hesabı bu klasöre yazamıyor" << "Operating system error 5";
    }
    void serverErrorsInTheUsersWords() {
        QFETCH(QString, how);
        QFETCH(QString, sentence);
        QFETCH(QString, serverWords);
        StandIn s;
        QTemporaryDir dir;
        QStringList options;
        // Most cases need only a server option. The password, host, closed and damaged cases set
        // themselves up below.
        if (how == "full") options << "--fail-after-percent" << "40";
        if (how == "rights") options << "--no-backup-rights";
        if (how == "account") {
            // Playing the server's own account needs root, so without root this row is skipped
            // rather than failed.
            if (::geteuid() != 0) QSKIP("the server's own account needs root to be played");
            QVERIFY(s.setAccount(QStringLiteral("mssql"), 027));
            // A folder only its owner may enter, as a home folder is.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ExeOwner));
        }
        QVERIFY2(s.start(options), qPrintable(s.error()));
        ConnectionParams p = s.params();
        DbResult r;
        if (how == "password") {
            p.password = QStringLiteral("yanlış");
            r = listDatabases(p, nullptr);
        } else if (how == "closed" || how == "host") {
            // The ".invalid" top-level name is reserved never to resolve, so the host lookup fails
            // before any port is tried.
            if (how == "host") p.server = QStringLiteral("yok-boyle-bir-sunucu.invalid");
            QVERIFY2(s.stopHoldingPort(), qPrintable(s.error()));
            r = listDatabases(p, nullptr);
        } else if (how == "damaged") {
            QVERIFY(writeFile(dir.filePath("bozuk"), "STANDIN BACKUP SET\nbu bir yedek değil\n"));
            r = runStatement(p, verifyStatement(dir.filePath("bozuk")), {}, true);
        } else {
            const QString folder = how == "folder" ? dir.filePath("yok/yok") : dir.path();
            r = backupDatabase(p, how == "database" ? "Yok" : "Muhasebe", folder + "/Muhasebe", {});
        }
        QVERIFY(!r.ok);
        const QString text = r.errorText();
        QVERIFY2(text.contains(sentence), qPrintable(text));
        QVERIFY2(text.contains(serverWords), qPrintable(text + "\n" + describe(r)));
        // Both texts are already known to be present, so indexOf cannot return -1 here, and the
        // check enforces sentence first, server's words second.
        QVERIFY(text.indexOf(sentence) < text.indexOf(serverWords));
    }

    // A server that encrypts as a real one does (a self-signed certificate):
    // the login only, the whole session, a server that requires it, and a
    // client that checks the certificate.
    void encryptionAsARealServerDoesIt_data() {
        // The enums go through QTest data as ints and are cast back in the test.
        QTest::addColumn<int>("server");  // StandIn::Encryption
        QTest::addColumn<int>("client");  // ConnectionParams::Encryption
        QTest::addColumn<bool>("trust");
        QTest::addColumn<QString>("outcome");  // in the server's log, or the reason's words
        using E = ConnectionParams::Encryption;
        const int available = int(StandIn::Encryption::Available);
        const int forced = int(StandIn::Encryption::Forced);
        QTest::newRow("login only (the default)") << available << int(E::Request) << true
                                                   << "for the login only";
        QTest::newRow("whole session, asked") << available << int(E::Require) << true
                                              << "for the whole session";
        // When the server forces encryption, a client that only requests it still ends up
        // encrypting the whole session.
        QTest::newRow("whole session, required by the server") << forced << int(E::Request) << true
                                                                << "for the whole session";
        QTest::newRow("server requires, client will not") << forced << int(E::Off) << true
                                                           << "şifreleme ayarları uyuşmuyor";
        QTest::newRow("certificate not trusted") << available << int(E::Request) << false
                                                 << "sertifikasına güvenilmiyor";
    }
    void encryptionAsARealServerDoesIt() {
        QFETCH(int, server);
        QFETCH(int, client);
        QFETCH(bool, trust);
        QFETCH(QString, outcome);
        StandIn s;
        s.setEncryption(StandIn::Encryption(server));
        QVERIFY2(s.start(), qPrintable(s.error()));
        ConnectionParams p = s.params();
        p.encryption = ConnectionParams::Encryption(client);
        p.trustServerCertificate = trust;
        QList<DatabaseRow> rows;
        const DbResult r = listDatabases(p, &rows);
        const bool works = outcome.startsWith("for the");
        QCOMPARE(r.ok, works);
        if (works) {
            QCOMPARE(rows.size(), 9);
            QVERIFY2(s.log().contains(outcome), qPrintable(s.log()));
        } else {
            QVERIFY2(r.errorText().contains(outcome), qPrintable(r.errorText() + "\n" + describe(r)));
            // No BATCH in the log shows that nothing was run after a refused connection.
            QVERIFY(!s.log().contains("BATCH"));
        }
    }

    // A checked certificate needs a freetds.conf section: a value FreeTDS would
    // read otherwise than written (a line of its own, a cut at ';'), or
    // certificate authorities that are not there, stop the connection before
    // it starts, with the reason.
    void certificateCheckRefusesWhatItCannotWrite_data() {
        QTest::addColumn<QString>("server");  // %1: the stand-in's port
        QTest::addColumn<QString>("caFile");  // SSL_CERT_FILE; %1: a file that is there
        QTest::addColumn<QString>("reason");
        QTest::newRow("server name with a line of its own") << "127.0.0.1\n\tca file = /dev/null,%1"
                                                            << ""
                                                            << "Server adını ya da SSL_CERT_FILE";
        // The file name here ends in ";x", and it is created so that only the ';' in its name can
        // make the check refuse it.
        QTest::newRow("authorities file with ';'") << "127.0.0.1,%1"
                                                   << "%1;x"
                                                   << "Server adını ya da SSL_CERT_FILE";
        QTest::newRow("authorities file missing") << "127.0.0.1,%1"
                                                  << "/yok/ca.pem"
                                                  << "SSL_CERT_FILE değişkenini";
    }
    void certificateCheckRefusesWhatItCannotWrite() {
        QFETCH(QString, server);
        QFETCH(QString, caFile);
        QFETCH(QString, reason);
        // The certificate file holds only a BEGIN line, which is enough for it to exist. Every
        // case here is refused before any handshake.
        const QString ca = dir_.filePath("ca.pem");
        QVERIFY(writeFile(ca, "-----BEGIN CERTIFICATE-----\n"));
        // A caFile pattern naming a file that is not there yet is created, so only the file's
        // name, not its absence, can cause the refusal.
        if (caFile.contains("%1") && !QFile::exists(caFile.arg(ca)))
            QVERIFY(writeFile(caFile.arg(ca), "-----BEGIN CERTIFICATE-----\n"));
        // qgetenv returns a null array for an unset variable, and that lets the code below tell
        // "unset" apart from "set but empty" when putting it back.
        const QByteArray old = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", (caFile.isEmpty() ? ca : caFile.arg(ca)).toUtf8());
        const qsizetype mark = server_.log().size();
        ConnectionParams p = server_.params();
        p.server = server.arg(server_.port());
        p.trustServerCertificate = false;
        const DbResult r = listDatabases(p, nullptr);
        // The environment is restored before any check, so a failing QVERIFY does not leave
        // SSL_CERT_FILE changed for later tests.
        if (old.isNull())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", old);
        QVERIFY(!r.ok);
        QVERIFY2(r.errorText().startsWith(reason), qPrintable(r.errorText()));
        // An empty new log section shows that the connection was stopped before anything reached
        // the server.
        QVERIFY2(server_.log().mid(mark).isEmpty(), qPrintable(server_.log().mid(mark)));
    }

    void progressIsReadByNumberNotByText() {
        StandIn turkish;
        QVERIFY(turkish.start({"--turkish"}));
        const QString path = dir_.filePath(QStringLiteral("turkce"));
        QList<int> seen;
        const DbResult r =
            backupDatabase(turkish.params(), "Muhasebe", path, [&](int pc) { seen << pc; });
        QVERIFY2(r.ok, qPrintable(describe(r)));
        // Twenty steps of 5 percent, ending at 100, as in backupOutcomes.
        QCOMPARE(seen.size(), 20);
        QCOMPARE(seen.last(), 100);
    }

    // Stopping before the server has finished leaves a truncated file, and the
    // client must never call that a success, however it stopped.
    void stoppingEarlyIsNeverSuccess_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("flag of the blocking call") << "flag";
        QTest::newRow("task cancelled") << "cancel";
        QTest::newRow("task deleted") << "delete";
    }
    void stoppingEarlyIsNeverSuccess() {
        QFETCH(QString, how);
        StandIn slow;
        // A 0.2-second delay per step leaves time to stop the backup while it is still running.
        QVERIFY(slow.start({"--step-delay", "0.2"}));
        const QString path = dir_.filePath(QStringLiteral("kesik-") + how);
        if (how == "flag") {
            std::atomic_bool stop{false};
            const DbResult r = backupDatabase(
                slow.params(), "Muhasebe", path,
                [&](int pc) {
                    // The stop flag is passed as the last argument and is set from inside the
                    // progress callback once 20 percent is reached.
                    if (pc >= 20) stop = true;
                },
                &stop);
            QVERIFY(!r.ok);
            // A stop asked for through the flag is reported as cancelled and also as not ok.
            QVERIFY(r.cancelled);
        } else {
            QPointer<DbTask> task = DbTask::backup(slow.params(), "Muhasebe", path);
            QSignalSpy finished(task.data(), &DbTask::finished);
            QSignalSpy progress(task.data(), &DbTask::progress);
            // Waiting for the first progress signal ensures the backup is under way before it is
            // cancelled or deleted.
            QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 20000);
            if (how == "cancel") {
                task->cancel();
                QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
                const auto r = finished.first().first().value<DbResult>();
                QVERIFY(!r.ok);
                QVERIFY(r.cancelled);
                delete task;
            } else {
                // A deleted task emits nothing this test can read, so only the server's log and
                // the file are checked for this case.
                delete task;
            }
        }
        // The server notices the cancel or the closed connection and stops writing.
        QTRY_VERIFY_WITH_TIMEOUT(slow.log().contains("BACKUP cancelled"), 20000);
        // A cut file must not hold a complete set, and the server must never log that it finished.
        QCOMPARE(StandIn::completeBackupSets(path), -1);
        QVERIFY(!slow.log().contains("BACKUP done"));
    }

    void listTaskDeliversRowsOnTheCallersThread() {
        QPointer<DbTask> task = DbTask::listDatabases(server_.params(), this);
        QSignalSpy finished(task.data(), &DbTask::finished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(finished.first().first().value<DbResult>().ok);
        // The second argument of finished carries the rows.
        QCOMPARE(finished.first().at(1).value<QList<DatabaseRow>>().size(), 9);
        delete task;
    }

    // ---- a real server, when one is at hand -------------------------------------------------

    // MORVANE_TEST_SQLSERVER="server;login;password[;driver]"
    void realServerWhenConfigured() {
        // The value is split on ';', so a password containing ';' cannot be given this way.
        const QString server = qEnvironmentVariable("MORVANE_TEST_SQLSERVER");
        if (server.isEmpty()) QSKIP("MORVANE_TEST_SQLSERVER is not set: no real SQL Server tests");
        const QStringList v = server.split(QLatin1Char(';'));
        QVERIFY(v.size() >= 3);
        // A missing fourth field makes v.value(3) empty, so the driver is left unset.
        ConnectionParams p{v[0], v[1], v[2], v.value(3)};
        QList<DatabaseRow> rows;
        DbResult r = listDatabases(p, &rows);
        QVERIFY2(r.ok, qPrintable(describe(r)));
        QVERIFY(std::any_of(rows.begin(), rows.end(),
                            [](const DatabaseRow& d) { return d.name == "master"; }));
        // The password is changed in place to force a login failure, so the next backup builds its
        // parameters again from v with the right password.
        p.password += QStringLiteral("-yanlış");
        r = listDatabases(p, &rows);
        QVERIFY(!r.ok);
        QVERIFY(natives(r, true).contains(18456));
        r = backupDatabase(v.size() >= 3 ? ConnectionParams{v[0], v[1], v[2], v.value(3)} : p,
                           QStringLiteral("tempdb"), QStringLiteral("morvane-test"), {});
        QVERIFY(!r.ok);
        QVERIFY(natives(r, true).contains(3147));
    }
};

// QTEST_GUILESS_MAIN gives the tests a QCoreApplication, whose event loop the signal waits and
// timed polls above need.
QTEST_GUILESS_MAIN(TstDbClient)
#include "tst_dbclient.moc"
