// The stand-in server checked with a client that is not ours: FreeTDS's tsql.
// What our client sees is only worth something if the server is right.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/standin.h"

using namespace morvane;

namespace {

struct TsqlRun {
    bool started = false;
    int exitCode = -1;
    QString out;
};

// With `conf`, tsql reads a freetds.conf of its own: a [standin] section with
// the server's address and these extra lines.
TsqlRun tsql(const StandIn& s, const QString& password, const QString& script,
             const QStringList& conf = {}) {
    TsqlRun r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TDSVER", "7.4");
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    QStringList where{"-H", "127.0.0.1", "-p", QString::number(s.port())};
    QTemporaryDir confDir;
    if (!conf.isEmpty()) {
        const QString file = confDir.filePath("freetds.conf");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return r;
        f.write(QStringLiteral("[standin]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n")
                    .arg(s.port())
                    .toUtf8());
        for (const QString& line : conf) f.write("\t" + line.toUtf8() + "\n");
        f.close();
        env.insert("FREETDSCONF", file);
        where = {"-S", "standin"};
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("tsql", where + QStringList{"-U", StandIn::kLogin, "-P", password});
    if (!p.waitForStarted(10000)) return r;
    r.started = true;
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

// unixODBC's isql through the FreeTDS driver, with a connection string of our
// own (narrow API: keep the password ASCII).
TsqlRun isql(const QString& connectionString, const QString& sql, const QString& freetdsConf = {}) {
    TsqlRun r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!freetdsConf.isEmpty()) env.insert("FREETDSCONF", freetdsConf);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("isql", {"-3", "-b", "-e", "-v", "-k", connectionString});
    if (!p.waitForStarted(10000)) return r;
    r.started = true;
    p.write(sql.toUtf8() + "\n");
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

// The log lines of one connection (its spid is the first word of each).
QStringList sessionLines(const QString& log, const QString& spid) {
    QStringList out;
    for (const QString& line : log.split('\n'))
        if (line.startsWith(spid + ' ')) out << line.mid(spid.size() + 1);
    return out;
}

// Whether `lines` has lines containing each of `want`, in that order.
bool inOrder(const QStringList& lines, const QStringList& want) {
    qsizetype at = 0;
    for (const QString& w : want) {
        while (at < lines.size() && !lines[at].contains(w)) ++at;
        if (at++ >= lines.size()) return false;
    }
    return true;
}

// The server may still be writing the end of a connection the client has
// already given up: wait for it, within bounds.
bool logShows(const StandIn& s, const QString& spid, const QStringList& want) {
    return QTest::qWaitFor([&] { return inOrder(sessionLines(s.log(), spid), want); }, 10000);
}

}  // namespace

class TstStandIn : public QObject {
    Q_OBJECT
    StandIn server_;
    QTemporaryDir dir_;

    // A CA certificate that did not sign the server's.
    QString otherCa() {
        static QTemporaryDir d;
        static QString cert, key;
        if (cert.isEmpty()) {
            const QString e = StandIn::makeCertificate(d.path(), "Morvane Test CA", &cert, &key);
            if (!e.isEmpty()) qFatal("%s", qPrintable(e));
        }
        return cert;
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("tsql").isEmpty())
            QSKIP("tsql (freetds-bin) is not installed");
        QVERIFY2(server_.start(), qPrintable(server_.error()));
    }

    void listsDatabasesToTsql() {
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), "sp_databases\ngo\nexit\n");
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("DATABASE_NAME\tDATABASE_SIZE\tREMARKS"), qPrintable(r.out));
        for (const char* line :
             {"Muhasebe\t1234567\tNULL", "Şirket_Arşiv\t2048\tNULL", "Stok[2024]\t10240\tNULL",
              "Ahmet'in Dükkânı\t5120\tNULL", "Büyük Arşiv\tNULL\tNULL", "(9 rows affected)",
              "(return status = 0)"})
            QVERIFY2(r.out.contains(QString::fromUtf8(line)), line);
    }

    void backsUpForTsql_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("want");
        QTest::addColumn<int>(
            "sets");  // complete backup sets in the file afterwards, -1 none/truncated
        QTest::newRow("brackets")
            << "BACKUP DATABASE [Stok[2024]]] TO DISK = N'%DIR%/Stok[2024]' WITH NOINIT,NOUNLOAD, "
               "Name = N'%DIR%/Stok[2024]',NOSKIP, STATS = 10"
            << "Stok[2024]"
            << QStringList{"Msg 3211", "\"10 percent processed.\"", "\"90 percent processed.\"",
                           "Msg 3014"}
            << 1;
        QTest::newRow("apostrophe")
            << "BACKUP DATABASE [Ahmet'in Dükkânı] TO DISK = '%DIR%/Ahmet''in Dükkânı' WITH STATS "
               "= 50"
            << "Ahmet'in Dükkânı" << QStringList{"\"50 percent processed.\"", "Msg 3014"} << 1;
        QTest::newRow("unknown database")
            << "BACKUP DATABASE Yok TO DISK = '%DIR%/Yok'"
            << "Yok" << QStringList{"Msg 911 (severity 16", "Msg 3013 (severity 16"} << -1;
        QTest::newRow("missing folder")
            << "BACKUP DATABASE [Muhasebe] TO DISK = '%DIR%/yok/Muhasebe'"
            << "yok/Muhasebe" << QStringList{"Msg 3201 (severity 16", "Msg 3013"} << -1;
        QTest::newRow("unclosed quote") << "BACKUP DATABASE [Muhasebe] TO DISK = '%DIR%/x"
                                        << "x" << QStringList{"Msg 105 (severity 15"} << -1;
    }
    void backsUpForTsql() {
        QFETCH(QString, statement);
        QFETCH(QString, file);
        QFETCH(QStringList, want);
        QFETCH(int, sets);
        statement.replace("%DIR%", dir_.path());
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), statement + "\ngo\nexit\n");
        QVERIFY(r.started);
        for (const QString& w : want) QVERIFY2(r.out.contains(w), qPrintable(w + "\n" + r.out));
        QCOMPARE(StandIn::completeBackupSets(dir_.filePath(file)), sets);
    }

    // The same statement run twice against one file: INIT and FORMAT
    // overwrite, NOINIT appends, and every option the server accepts is logged.
    void backupOptions_data() {
        QTest::addColumn<QString>("with");
        QTest::addColumn<int>("sets");  // after two runs; -1 none
        QTest::addColumn<QStringList>("want");
        QTest::newRow("NOINIT appends")
            << "NOINIT" << 2 << QStringList{"on file 1.", "on file 2.", "options=NOINIT"};
        QTest::newRow("no option appends") << "" << 2 << QStringList{"on file 2.", "options=-"};
        QTest::newRow("INIT overwrites") << "INIT" << 1 << QStringList{"Msg 3014"};
        QTest::newRow("FORMAT overwrites")
            << "FORMAT, CHECKSUM" << 1 << QStringList{"options=CHECKSUM,FORMAT"};
        QTest::newRow("checksum and copy-only are logged")
            << "INIT, CHECKSUM, COPY_ONLY, STATS" << 1
            << QStringList{"options=CHECKSUM,COPY_ONLY,INIT", "\"100 percent processed.\""};
        QTest::newRow("conflicting options")
            << "INIT, NOINIT" << -1
            << QStringList{"Msg 3031 (severity 16", "'NOINIT' conflicts with option(s) 'INIT'"};
        QTest::newRow("unknown option")
            << "INIT, RESTART" << -1
            << QStringList{"Msg 155", "'RESTART' is not a recognized BACKUP option."};
        QTest::newRow("option without its value") << "NAME" << -1 << QStringList{"Msg 102"};
    }
    void backupOptions() {
        QFETCH(QString, with);
        QFETCH(int, sets);
        QFETCH(QStringList, want);
        const QString path = dir_.filePath(QStringLiteral("secenek-") + QTest::currentDataTag());
        const QString statement = "BACKUP DATABASE Muhasebe TO DISK = N'" + path + "'" +
                                  (with.isEmpty() ? QString() : " WITH " + with) + "\ngo\n";
        const TsqlRun r =
            tsql(server_, StandIn::defaultPassword(), statement + statement + "exit\n");
        const QString seen = r.out + server_.log();
        for (const QString& w : want) QVERIFY2(seen.contains(w), qPrintable(w + "\n" + r.out));
        QCOMPARE(StandIn::completeBackupSets(path), sets);
        if (sets > 0) QCOMPARE(StandIn::setsVerify(path), QList<bool>(sets, true));
    }

    // Each set carries a checksum of itself: a changed byte anywhere in it, or
    // a cut-off end, is seen.
    void damagedSetsAreRecognised() {
        const QString path = dir_.filePath("saglam");
        const TsqlRun r =
            tsql(server_, StandIn::defaultPassword(),
                 "BACKUP DATABASE Muhasebe TO DISK = N'" + path +
                     "'\ngo\nBACKUP DATABASE model TO DISK = N'" + path + "'\ngo\nexit\n");
        QVERIFY2(r.out.count("Msg 3014") == 2, qPrintable(r.out));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        const qsizetype second = good.indexOf("STANDIN BACKUP SET\n", 1);
        QVERIFY(second > 0);
        struct Case {
            const char* name;
            QByteArray data;
            int complete;
            QList<bool> verify;
        };
        auto flipped = [&](qsizetype at) {
            QByteArray d = good;
            d[at] = char(d[at] ^ 0x01);
            return d;
        };
        const QList<Case> cases{
            {"intact", good, 2, {true, true}},
            {"first body byte changed", flipped(second / 2), -1, {false, true}},
            {"name of the second changed", flipped(second + 19), -1, {true, false}},
            {"second cut off", good.left(good.size() - 10), -1, {true, false}},
            {"garbage after the sets", good + "x", -1, {true, true}},
            {"not a backup", QByteArray("MZ") + good, -1, {}},
        };
        for (const Case& c : cases) {
            const QString copy = dir_.filePath(QStringLiteral("hasarli"));
            QFile out(copy);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(c.data);
            out.close();
            QVERIFY2(StandIn::completeBackupSets(copy) == c.complete, c.name);
            QVERIFY2(StandIn::setsVerify(copy) == c.verify, c.name);
        }
    }

    // The body is --backup-bytes of filler by default, or a file's own bytes
    // (even ones that look like the set's markers: the header frames the body).
    void backupBodyComesFromOptions() {
        QTemporaryDir d;
        QByteArray body = "gerçek veri\nSTANDIN BACKUP END \n";
        for (int i = 0; i < 70000; ++i) body += char(i * 7 % 256);
        QFile source(d.filePath("kaynak.mdf"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(body);
        source.close();
        struct Case {
            QStringList options;
            qint64 bytes;
        };
        for (const Case& c : {Case{{"--backup-bytes", "1000"}, 1000},
                              Case{{"--set-file", source.fileName()}, body.size()}}) {
            StandIn s;
            QVERIFY2(s.start(c.options), qPrintable(s.error()));
            const QString path = d.filePath("yedek");
            const TsqlRun r =
                tsql(s, StandIn::defaultPassword(),
                     "BACKUP DATABASE Muhasebe TO DISK = N'" + path + "' WITH INIT\ngo\nexit\n");
            QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out));
            QCOMPARE(StandIn::completeBackupSets(path, c.bytes), 1);
            QCOMPARE(StandIn::completeBackupSets(path), c.bytes == StandIn::kBackupBytes ? 1 : -1);
            if (c.options.first() == "--set-file") {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY(f.readAll().contains(body));
            }
        }
    }

    // A real server does not append to a file whose last set was cut off (a
    // backup that was interrupted): only INIT or FORMAT start it anew.
    void appendingToADamagedFileFails() {
        StandIn s;
        QVERIFY2(s.start({"--strict-append", "--fail-after-percent", "50"}), qPrintable(s.error()));
        const QString path = dir_.filePath("yarim-kalan");
        const QString backup = "BACKUP DATABASE Muhasebe TO DISK = N'" + path + "'";
        TsqlRun r = tsql(s, StandIn::defaultPassword(), backup + "\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3202"), qPrintable(r.out));
        StandIn working;
        QVERIFY2(working.start({"--strict-append"}), qPrintable(working.error()));
        r = tsql(working, StandIn::defaultPassword(),
                 backup + " WITH NOINIT\ngo\n" + backup + " WITH INIT\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3266 (severity 16") && r.out.contains("Msg 3013"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("The backup data at the end of \"" + path +
                                "\" is incorrectly formatted."),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out));
        QCOMPARE(StandIn::completeBackupSets(path), 1);
    }

    // What each side agrees on in PRELOGIN, as a real server decides it, seen
    // from FreeTDS's own freetds.conf settings. A connection that works end to
    // end proves both sides switched encryption on and off at the same packet.
    void encryptsAsARealServer_data() {
        QTest::addColumn<int>("server");  // StandIn::Encryption
        QTest::addColumn<QStringList>("conf");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("log");  // in this order, for the one connection
        const int none = int(StandIn::Encryption::None),
                  available = int(StandIn::Encryption::Available),
                  forced = int(StandIn::Encryption::Forced);
        QTest::newRow("client without encryption, default server")
            << available << QStringList{"encryption = off"} << true
            << QStringList{"client=NOT_SUP reply=NOT_SUP", "LOGIN7 in clear"};
        QTest::newRow("login only")
            << available << QStringList{"encryption = request"} << true
            << QStringList{"client=OFF reply=OFF", "for the login only", "LOGIN7 encrypted"};
        QTest::newRow("whole session on request")
            << available << QStringList{"encryption = require"} << true
            << QStringList{"client=ON reply=ON", "for the whole session", "LOGIN7 encrypted"};
        QTest::newRow("forced: whole session")
            << forced << QStringList{"encryption = request"} << true
            << QStringList{"client=OFF reply=REQ", "for the whole session", "LOGIN7 encrypted"};
        QTest::newRow("forced: client without encryption refused")
            << forced << QStringList{"encryption = off"} << false
            << QStringList{"client=NOT_SUP reply=REQ", "PRELOGIN refused"};
        QTest::newRow("no certificate: plain")
            << none << QStringList{"encryption = request"} << true
            << QStringList{"client=OFF reply=NOT_SUP", "LOGIN7 in clear"};
        QTest::newRow("no certificate: client requiring it refused")
            << none << QStringList{"encryption = require"} << false
            << QStringList{"client=ON reply=NOT_SUP", "PRELOGIN refused"};
        // A client that checks certificates refuses the self-signed one...
        QTest::newRow("certificate checked against another CA")
            << available << QStringList{"ca file = %OTHER%"} << false
            << QStringList{"client=OFF reply=OFF", "TLS handshake failed"};
        // ...even when it trusts it, since its name is not the host's...
        QTest::newRow("certificate trusted, name checked")
            << available << QStringList{"ca file = %OWN%"} << false
            << QStringList{"client=OFF reply=OFF", "TLS handshake failed"};
        // ...and takes it only when told to trust it and not to check the name.
        QTest::newRow("certificate trusted, name not checked")
            << available << QStringList{"ca file = %OWN%", "check certificate hostname = no"}
            << true << QStringList{"for the login only", "LOGIN7 encrypted"};
    }
    void encryptsAsARealServer() {
        QFETCH(int, server);
        QFETCH(QStringList, conf);
        QFETCH(bool, ok);
        QFETCH(QStringList, log);
        conf.replaceInStrings("%OWN%", StandIn::certificate().cert);
        conf.replaceInStrings("%OTHER%", otherCa());
        StandIn s;
        s.setEncryption(StandIn::Encryption(server));
        QVERIFY2(s.start(), qPrintable(s.error()));
        const TsqlRun r = tsql(s, StandIn::defaultPassword(), "select @@spid\ngo\nexit\n", conf);
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("(1 row affected)") == ok, qPrintable(r.out + s.log()));
        if (!ok) QVERIFY2(r.out.contains("Adaptive Server connection failed"), qPrintable(r.out));
        QVERIFY2(logShows(s, "51", log), qPrintable(s.log()));
        QCOMPARE(s.log().contains("LOGIN user=sa"), ok);
    }

    // The same through the ODBC driver, with the keywords it really reads from
    // a connection string: Encryption=off|request|require. It has none for a
    // CA file; certificates are checked only through a freetds.conf section
    // named by Servername=.
    void encryptsForTheOdbcDriver_data() {
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("want");  // in isql's output
        QTest::addColumn<QString>("log");   // in the server's log; empty: nothing arrived
        const int available = int(StandIn::Encryption::Available),
                  forced = int(StandIn::Encryption::Forced);
        QTest::newRow("Encryption=require") << available << "Encryption=require"
                                            << "rows fetched"
                                            << "for the whole session";
        QTest::newRow("Encryption=request") << available << "Encryption=request"
                                            << "rows fetched"
                                            << "for the login only";
        QTest::newRow("Encryption=off, forced server")
            << forced << "Encryption=off"
            << "[08001][FreeTDS][SQL Server]Unable to connect to data source"
            << "PRELOGIN refused";
        // Later FreeTDS releases know "strict"; this one refuses it before connecting.
        QTest::newRow("Encryption=strict unknown") << available << "Encryption=strict"
                                                   << "Local configuration error"
                                                   << "";
        QTest::newRow("CA through a freetds.conf section") << available << "%SECTION%"
                                                           << "Adaptive Server connection failed"
                                                           << "TLS handshake failed";
    }
    void encryptsForTheOdbcDriver() {
        if (QStandardPaths::findExecutable("isql").isEmpty())
            QSKIP("isql (unixodbc) is not installed");
        QFETCH(int, server);
        QFETCH(QString, attributes);
        QFETCH(QString, want);
        QFETCH(QString, log);
        StandIn s;
        s.setEncryption(StandIn::Encryption(server));
        QVERIFY2(s.start({}, "odbc-test"), qPrintable(s.error()));
        QTemporaryDir confDir;
        const QString conf = confDir.filePath("freetds.conf");
        QString where = QStringLiteral("Server=127.0.0.1;Port=%1;TDS_Version=7.4").arg(s.port());
        if (attributes == "%SECTION%") {
            QFile f(conf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("[standin]\n\thost = 127.0.0.1\n\tport = %1\n"
                                   "\ttds version = 7.4\n\tca file = %2\n")
                        .arg(s.port())
                        .arg(otherCa())
                        .toUtf8());
            f.close();
            where = QStringLiteral("Servername=standin");
            attributes.clear();
        }
        const TsqlRun r = isql("Driver=FreeTDS;" + where + ";UID=sa;PWD=odbc-test;" + attributes,
                               "select @@spid", conf);
        QVERIFY(r.started);
        QVERIFY2(r.out.contains(want), qPrintable(r.out + s.log()));
        if (log.isEmpty())
            QVERIFY2(!s.log().contains("PRELOGIN"), qPrintable(s.log()));
        else
            QVERIFY2(logShows(s, "51", {log}), qPrintable(s.log()));
    }

    // The real server writes backup files as its own account (mssql, umask
    // 027): a folder that account cannot reach is "access denied", and a file
    // it writes is its own.
    void writesAsItsOwnAccount() {
        StandIn s;
        if (!s.setAccount("mssql", 027)) QSKIP(qPrintable(s.error()));
        QVERIFY2(s.start(), qPrintable(s.error()));
        QTemporaryDir home;  // 0700 and root's, like a user's home
        QVERIFY(QDir(home.path()).mkdir("yedek"));
        const QString closed = home.filePath("yedek/Muhasebe");
        TsqlRun r = tsql(s, StandIn::defaultPassword(),
                         "BACKUP DATABASE [Muhasebe] TO DISK = N'" + closed + "'\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3201") && r.out.contains("Msg 3013"), qPrintable(r.out));
        QVERIFY2(r.out.contains("Cannot open backup device '" + closed +
                                "'. Operating system error 5(Access is denied.)."),
                 qPrintable(r.out));
        QVERIFY(!QFile::exists(closed));

        QTemporaryDir open;  // the account's own folder
        QVERIFY(::chown(QFile::encodeName(open.path()).constData(), *s.accountUid(), -1) == 0);
        const QString path = open.filePath("Muhasebe");
        r = tsql(s, StandIn::defaultPassword(),
                 "BACKUP DATABASE [Muhasebe] TO DISK = N'" + path + "'\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out + s.log()));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(uint(st.st_uid), *s.accountUid());
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
        QCOMPARE(StandIn::completeBackupSets(path), 1);
    }

    void refusesAWrongPassword() {
        const TsqlRun r = tsql(server_, "yanlış", "sp_databases\ngo\nexit\n");
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("Login failed for user 'sa'"), qPrintable(r.out));
        QVERIFY(!r.out.contains("DATABASE_NAME"));
        QVERIFY(r.exitCode != 0);
    }
};

QTEST_GUILESS_MAIN(TstStandIn)
#include "tst_standin.moc"
