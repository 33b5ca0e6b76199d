// The stand-in server checked with clients that are not ours: FreeTDS's tsql,
// and unixODBC's isql through the FreeTDS driver for connection strings.
// What our client sees is only worth something if the server is right.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/standin.h"

using namespace morvane;

namespace {

// One client process run, filled by both tsql and isql. started stays false if the process could
// not start or the config file could not be written. exitCode stays -1 until the process has
// started. out holds standard output and errors merged.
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
    // Starts from the real environment, so PATH still finds the client.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Fixes the TDS protocol version for direct -H/-p connections. The config file below sets the
    // same version for its section.
    env.insert("TDSVER", "7.4");
    // A UTF-8 locale makes tsql print names such as Şirket_Arşiv as UTF-8, which fromUtf8 below
    // reads back.
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    // Connects straight to the server's port unless a config file is given.
    QStringList where{"-H", "127.0.0.1", "-p", QString::number(s.port())};
    // The directory lives until the function returns, so the file stays on disk while tsql runs.
    QTemporaryDir confDir;
    if (!conf.isEmpty()) {
        const QString file = confDir.filePath("freetds.conf");
        QFile f(file);
        // A failed write returns with started still false, which the callers check.
        if (!f.open(QIODevice::WriteOnly)) return r;
        f.write(QStringLiteral("[standin]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n")
                    .arg(s.port())
                    .toUtf8());
        // Each extra line is tab-indented into the same [standin] section.
        for (const QString& line : conf) f.write("\t" + line.toUtf8() + "\n");
        f.close();
        // FREETDSCONF makes tsql read this file, and the section is then chosen with -S.
        env.insert("FREETDSCONF", file);
        where = {"-S", "standin"};
    }
    p.setProcessEnvironment(env);
    // Merged channels keep the Msg lines in order with the result rows, which messageNumbers
    // depends on.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("tsql", where + QStringList{"-U", StandIn::kLogin, "-P", password});
    // Waits up to 10 seconds to start and up to 60 to finish.
    if (!p.waitForStarted(10000)) return r;
    r.started = true;
    // The script goes to standard input. Closing the channel gives tsql end of input even if a
    // script lacked "exit".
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
    // -k takes the argument as a whole connection string rather than a DSN name. -v prints the
    // driver's error messages, which the ODBC test matches. -b runs without interactive prompting.
    p.start("isql", {"-3", "-b", "-e", "-v", "-k", connectionString});
    if (!p.waitForStarted(10000)) return r;
    r.started = true;
    // isql reads one statement per line, so the statement is ended with a newline.
    p.write(sql.toUtf8() + "\n");
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

// The numbers of the messages tsql printed, in order.
QList<int> messageNumbers(const QString& out) {
    // Captures only the number in "Msg N (severity", so message text does not matter. Order and
    // repeats are kept: two progress messages and a success give {3211, 3211, 3262}.
    static const QRegularExpression msg(QStringLiteral("Msg (\\d+) \\(severity"));
    QList<int> numbers;
    for (auto it = msg.globalMatch(out); it.hasNext();) numbers << it.next().captured(1).toInt();
    return numbers;
}

// The databases sp_databases lists, from a new connection.
QStringList databaseNames(const StandIn& s) {
    QStringList names;
    // A new connection each time, so the list is the server's shared one and not one session's
    // view.
    const QString out = tsql(s, StandIn::defaultPassword(), "sp_databases\ngo\nexit\n").out;
    for (const QString& line : out.split('\n')) {
        const QStringList cells = line.split('\t');
        // tsql prefixes output with prompts such as "1> 2> ". Taking the part after the last "> "
        // strips them, and a line without one comes back whole.
        const QString name = cells[0].section("> ", -1);  // after tsql's prompts
        // Only rows of exactly three cells (name, size, remarks) count, and the header row is
        // dropped. "Muhasebe\t1234567\tNULL" gives Muhasebe.
        if (cells.size() == 3 && name != "DATABASE_NAME") names << name;
    }
    return names;
}

// Writes `data` to `path`, replacing it.
bool writeBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    // True only if the file opened and every byte was written. Empty data writes 0 of 0 and leaves
    // an empty file, which the "empty" verify row uses.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // An unreadable file gives empty bytes, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    // Scans forward from just after the previous match, so each wanted text must be on a later
    // line than the one before it. Two wanted texts on one line do not both match. An empty want
    // list is true.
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
    // Re-reads the log on every poll while qWaitFor processes events, and stops as soon as the
    // order holds or after 10 seconds.
    return QTest::qWaitFor([&] { return inOrder(sessionLines(s.log(), spid), want); }, 10000);
}

}  // namespace

// What these checks look at does not depend on how long a step takes.
const QStringList kQuick{"--step-delay", "0"};

// server_ is shared by the checks that leave its databases as they were. Checks that change
// databases, or need other start options, start a StandIn of their own.
class TstStandIn : public QObject {
    Q_OBJECT
    StandIn server_;
    // One temporary directory for the whole object. Checks use distinct file names, often with the
    // data tag appended, so rows do not overwrite each other.
    QTemporaryDir dir_;

    // A file with two backup sets, Muhasebe's and model's, made once.
    QByteArray twoSets() {
        // Static, so the two-set file is made once per process. If the backups fail, data stays
        // empty and the next call tries again; callers that check isEmpty see the failure.
        static QByteArray data;
        if (data.isEmpty()) {
            const QString path = dir_.filePath("iki-set");
            tsql(server_, StandIn::defaultPassword(),
                 "BACKUP DATABASE Muhasebe TO DISK = N'" + path +
                     "' WITH INIT\ngo\nBACKUP DATABASE model TO DISK = N'" + path +
                     "'\ngo\nexit\n");
            // Kept only when the file holds exactly two complete sets.
            if (StandIn::completeBackupSets(path) == 2) data = readBytes(path);
        }
        return data;
    }

    // A CA certificate that did not sign the server's.
    QString otherCa() {
        // The static directory keeps the certificate and key files on disk for the rest of the
        // run.
        static QTemporaryDir d;
        static QString cert, key;
        if (cert.isEmpty()) {
            const QString e = StandIn::makeCertificate(d.path(), "Morvane Test CA", &cert, &key);
            // qFatal ends the whole run, since the checks that want this certificate cannot go on
            // without it.
            if (!e.isEmpty()) qFatal("%s", qPrintable(e));
        }
        return cert;
    }

private slots:
    void initTestCase() {
        // Without tsql every check in the class is skipped, not failed.
        if (QStandardPaths::findExecutable("tsql").isEmpty())
            QSKIP("tsql (freetds-bin) is not installed");
        // kQuick starts the server with --step-delay 0.
        QVERIFY2(server_.start(kQuick), qPrintable(server_.error()));
    }

    void listsDatabasesToTsql() {
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), "sp_databases\ngo\nexit\n");
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("DATABASE_NAME\tDATABASE_SIZE\tREMARKS"), qPrintable(r.out));
        // The expected rows include non-ASCII letters, a name holding brackets, one holding an
        // apostrophe, a NULL size, and nine rows in all.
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
        // Inside brackets, "]]" stands for one ']', so the database is Stok[2024]. STATS = 10
        // reports every ten percent.
        QTest::newRow("brackets")
            << "BACKUP DATABASE [Stok[2024]]] TO DISK = N'%DIR%/Stok[2024]' WITH NOINIT,NOUNLOAD, "
               "Name = N'%DIR%/Stok[2024]',NOSKIP, STATS = 10"
            << "Stok[2024]"
            << QStringList{"Msg 3211", "\"10 percent processed.\"", "\"90 percent processed.\"",
                           "Msg 3014"}
            << 1;
        // Inside a quoted string, "''" stands for one apostrophe, so the file is named "Ahmet'in
        // Dükkânı".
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
        // A parse error (severity 15) creates no file, so no sets are counted.
        QTest::newRow("unclosed quote") << "BACKUP DATABASE [Muhasebe] TO DISK = '%DIR%/x"
                                        << "x" << QStringList{"Msg 105 (severity 15"} << -1;
    }
    void backsUpForTsql() {
        QFETCH(QString, statement);
        QFETCH(QString, file);
        QFETCH(QStringList, want);
        QFETCH(int, sets);
        // %DIR% is replaced here, so rows can name files in the per-run directory.
        statement.replace("%DIR%", dir_.path());
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), statement + "\ngo\nexit\n");
        QVERIFY(r.started);
        for (const QString& w : want) QVERIFY2(r.out.contains(w), qPrintable(w + "\n" + r.out));
        // The column's -1 covers both a missing file and one without a complete set.
        QCOMPARE(StandIn::completeBackupSets(dir_.filePath(file)), sets);
    }

    // The same statement run twice against one file: INIT and FORMAT
    // overwrite, NOINIT appends, and every option the server accepts is logged.
    void backupOptions_data() {
        // Each statement runs twice against one file, so appending gives 2 sets and overwriting
        // gives 1. Accepted options are logged sorted and without STATS: "INIT, CHECKSUM,
        // COPY_ONLY, STATS" is logged as "options=CHECKSUM,COPY_ONLY,INIT", and no options is
        // logged as "options=-".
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
        // A refused statement writes nothing, so -1: no file at all after two runs.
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
        // The data tag in the name gives each row its own file.
        const QString path = dir_.filePath(QStringLiteral("secenek-") + QTest::currentDataTag());
        const QString statement = "BACKUP DATABASE Muhasebe TO DISK = N'" + path + "'" +
                                  (with.isEmpty() ? QString() : " WITH " + with) + "\ngo\n";
        // Both runs share one connection and one script.
        const TsqlRun r =
            tsql(server_, StandIn::defaultPassword(), statement + statement + "exit\n");
        // Msg lines come from tsql's output and options= lines from the server's log, so the
        // wanted texts are looked for in both together.
        const QString seen = r.out + server_.log();
        for (const QString& w : want) QVERIFY2(seen.contains(w), qPrintable(w + "\n" + r.out));
        QCOMPARE(StandIn::completeBackupSets(path), sets);
        // setsVerify gives one result per set, all true for undamaged files.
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
        // Two success messages mean both sets were written to the one file.
        QVERIFY2(r.out.count("Msg 3014") == 2, qPrintable(r.out));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        // The search starts at 1 to skip the first set's marker at offset 0, so it finds where the
        // second set starts.
        const qsizetype second = good.indexOf("STANDIN BACKUP SET\n", 1);
        QVERIFY(second > 0);
        struct Case {
            const char* name;
            QByteArray data;
            int complete;
            QList<bool> verify;
        };
        // XOR with 0x01 changes exactly one bit of one byte.
        auto flipped = [&](qsizetype at) {
            QByteArray d = good;
            d[at] = char(d[at] ^ 0x01);
            return d;
        };
        // A damaged set spoils the file-level count (-1), but setsVerify still checks each set on
        // its own. second / 2 lies inside the first set. second + 19 is the first byte after the
        // second marker, which is 19 characters long. Cutting 10 bytes breaks the last set. A
        // trailing byte spoils the count but neither set. A foreign prefix leaves no set to
        // verify.
        const QList<Case> cases{
            {"intact", good, 2, {true, true}},
            {"first body byte changed", flipped(second / 2), -1, {false, true}},
            {"name of the second changed", flipped(second + 19), -1, {true, false}},
            {"second cut off", good.left(good.size() - 10), -1, {true, false}},
            {"garbage after the sets", good + "x", -1, {true, true}},
            {"not a backup", QByteArray("MZ") + good, -1, {}},
        };
        for (const Case& c : cases) {
            // One copy path, truncated and rewritten for each case.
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
        // The body begins with text shaped like the end marker, to show the set is framed by the
        // header and not found by scanning for markers.
        QByteArray body = "gerçek veri\nSTANDIN BACKUP END \n";
        // i * 7 % 256 steps through all 256 byte values, since 7 and 256 share no factor.
        for (int i = 0; i < 70000; ++i) body += char(i * 7 % 256);
        QFile source(d.filePath("kaynak.mdf"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(body);
        source.close();
        struct Case {
            QStringList options;
            qint64 bytes;
        };
        // bytes is the body length each option should produce.
        for (const Case& c : {Case{{"--backup-bytes", "1000"}, 1000},
                              Case{{"--set-file", source.fileName()}, body.size()}}) {
            // A new server per case, since the body is chosen by start options.
            StandIn s;
            QVERIFY2(s.start(kQuick + c.options), qPrintable(s.error()));
            const QString path = d.filePath("yedek");
            const TsqlRun r =
                tsql(s, StandIn::defaultPassword(),
                     "BACKUP DATABASE Muhasebe TO DISK = N'" + path + "' WITH INIT\ngo\nexit\n");
            QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out));
            // Told the body length, the file reads as one complete set.
            QCOMPARE(StandIn::completeBackupSets(path, c.bytes), 1);
            // Without a length, kBackupBytes is assumed, so the count is 1 only when the case's
            // length equals it.
            QCOMPARE(StandIn::completeBackupSets(path), c.bytes == StandIn::kBackupBytes ? 1 : -1);
            if (c.options.first() == "--set-file") {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                // The source file's bytes appear unchanged in the set.
                QVERIFY(f.readAll().contains(body));
            }
        }
    }

    // A real server does not append to a file whose last set was cut off (a
    // backup that was interrupted): only INIT or FORMAT start it anew.
    void appendingToADamagedFileFails() {
        StandIn s;
        // This server fails its backups halfway, leaving a file whose last set is cut off.
        QVERIFY2(s.start(kQuick + QStringList{"--strict-append", "--fail-after-percent", "50"}),
                 qPrintable(s.error()));
        const QString path = dir_.filePath("yarim-kalan");
        const QString backup = "BACKUP DATABASE Muhasebe TO DISK = N'" + path + "'";
        TsqlRun r = tsql(s, StandIn::defaultPassword(), backup + "\ngo\nexit\n");
        // The failed backup reports 3202.
        QVERIFY2(r.out.contains("Msg 3202"), qPrintable(r.out));
        StandIn working;
        // A second server without the failure, but still refusing to append to a cut-off file.
        QVERIFY2(working.start(kQuick + QStringList{"--strict-append"}),
                 qPrintable(working.error()));
        // NOINIT is tried first and must fail. INIT in the same script must then succeed over the
        // same file.
        r = tsql(working, StandIn::defaultPassword(),
                 backup + " WITH NOINIT\ngo\n" + backup + " WITH INIT\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3266 (severity 16") && r.out.contains("Msg 3013"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("The backup data at the end of \"" + path +
                                "\" is incorrectly formatted."),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out));
        // After INIT the file holds only the new set.
        QCOMPARE(StandIn::completeBackupSets(path), 1);
    }

    // RESTORE VERIFYONLY reads a set whole and checks it; one damaged set does
    // not spoil the others in the file.
    void verifiesBackupSets_data() {
        // The file column names how the device is prepared in verifiesBackupSets. %F% in the text
        // is replaced by the device path.
        QTest::addColumn<QString>("file");  // what the device holds
        QTest::addColumn<QString>("with");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QString>("text");
        const QString failed = "VERIFY DATABASE is terminating abnormally.";
        const QString formed =
            "is incorrectly formed. SQL Server cannot process this media family.";
        QTest::newRow("good") << "two sets"
                              << "" << QList<int>{3262} << "The backup set on file 1 is valid.";
        QTest::newRow("good, second set") << "two sets"
                                          << " WITH CHECKSUM, FILE = 2" << QList<int>{3262}
                                          << "The backup set on file 2 is valid.";
        // STATS = 50 gives progress at 50 and 100 percent before the success message.
        QTest::newRow("progress") << "two sets"
                                  << " WITH STATS = 50" << QList<int>{3211, 3211, 3262}
                                  << "\"100 percent processed.\"";
        QTest::newRow("no such set") << "two sets"
                                     << " WITH FILE = 3" << QList<int>{4038, 3013}
                                     << "Cannot find file ID 3 on device '%F%'.";
        QTest::newRow("first damaged")
            << "first damaged"
            << " WITH CHECKSUM" << QList<int>{3241, 3013} << "device '%F%' " + formed;
        // Damage in the first set does not stop FILE = 2 from reading the second.
        QTest::newRow("first damaged, second read")
            << "first damaged"
            << " WITH FILE = 2" << QList<int>{3262} << "on file 2 is valid.";
        QTest::newRow("second cut off") << "second cut off"
                                        << " WITH FILE = 2" << QList<int>{3241, 3013} << failed;
        QTest::newRow("second cut off, first read")
            << "second cut off"
            << "" << QList<int>{3262} << "on file 1 is valid.";
        QTest::newRow("not a backup") << "text"
                                      << "" << QList<int>{3241, 3013} << formed;
        QTest::newRow("empty file") << "empty"
                                    << "" << QList<int>{3241, 3013} << formed;
        // Missing files and folders are reported with the operating-system error texts that the
        // real server prints.
        QTest::newRow("missing file")
            << "missing"
            << "" << QList<int>{3201, 3013}
            << "Cannot open backup device '%F%'. Operating system error 2(The system cannot find "
               "the file specified.).";
        QTest::newRow("missing folder")
            << "missing folder"
            << "" << QList<int>{3201, 3013}
            << "Operating system error 3(The system cannot find the path specified.).";
    }
    void verifiesBackupSets() {
        QFETCH(QString, file);
        QFETCH(QString, with);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, text);
        // twoSets is made by server_, so this row depends on initTestCase having started it.
        const QByteArray good = twoSets();
        QVERIFY(!good.isEmpty());
        const qsizetype second = good.indexOf("STANDIN BACKUP SET\n", 1);
        QByteArray data = good;
        // XOR 0x40 at second / 2 changes a byte inside the first set only.
        if (file == "first damaged") data[second / 2] = char(data[second / 2] ^ 0x40);
        // Cutting 100 bytes takes the end off the last set, the second.
        if (file == "second cut off") data.chop(100);
        if (file == "text") data = "bu bir yedek değil\n";
        if (file == "empty") data.clear();
        QString path = dir_.filePath("dogrula");
        if (file == "missing") path = dir_.filePath("yok.bak");
        if (file == "missing folder") path = dir_.filePath("yok/yok.bak");
        // The missing cases must not create the file or folder.
        if (!file.startsWith("missing")) QVERIFY(writeBytes(path, data));
        const TsqlRun r =
            tsql(server_, StandIn::defaultPassword(),
                 "RESTORE VERIFYONLY FROM DISK = N'" + path + "'" + with + "\ngo\nexit\n");
        QCOMPARE(messageNumbers(r.out), numbers);
        text.replace("%F%", path);
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
    }

    // FILELISTONLY lists the set's database files, its columns beginning as the
    // real server's do.
    void listsTheFilesOfABackupSet() {
        // FILE = 2 picks the second set, model's, so the rows are model's files.
        const QString path = dir_.filePath("dosyalar");
        QVERIFY(writeBytes(path, twoSets()));
        const TsqlRun r =
            tsql(server_, StandIn::defaultPassword(),
                 "RESTORE FILELISTONLY FROM DISK = N'" + path + "' WITH FILE = 2\ngo\nexit\n");
        const QStringList lines = r.out.split('\n');
        // The optional "…> " prefix lets the header line carry tsql's prompts.
        const qsizetype head =
            lines.indexOf(QRegularExpression("(.*> )?LogicalName\tPhysicalName\tType\t"
                                             "FileGroupName\tSize\tMaxSize\tFileId"));
        QVERIFY2(head >= 0, qPrintable(r.out));
        // The three lines after the header are compared whole: both files with all their cells,
        // then the row count.
        QCOMPARE(lines.mid(head + 1, 3),
                 (QStringList{"modeldev\t/var/opt/mssql/data/model.mdf\tD\tPRIMARY\t14680064\t"
                              "35184372080640\t1",
                              "modellog\t/var/opt/mssql/data/modellog.ldf\tL\tNULL\t2097152\t"
                              "2199023255552\t2",
                              "(2 rows affected)"}));
    }

    // RESTORE DATABASE plans as the real server does: an existing database
    // needs REPLACE unless it is in the SIMPLE recovery model and the set is
    // its own, and files in use by another database need MOVE; a restored
    // database is in everyone's sp_databases.
    void restoresAsARealServer_data() {
        // before holds setup statements, one per line, each run in its own connection. The line
        // %DAMAGE% instead flips a byte of the backup file. A successful restore reports two page
        // counts (data file and log file) and then success, which is the done list.
        QTest::addColumn<QString>("before");  // statements, each in its own connection
        QTest::addColumn<QString>("restore");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("unlisted");
        const QString from = " FROM DISK = N'%F%'";
        const QString move =
            ", MOVE N'Muhasebe' TO N'/var/opt/mssql/data/Kopya.mdf', MOVE "
            "N'Muhasebe_log' TO N'/var/opt/mssql/data/Kopya_log.ldf'";
        const QList<int> done{4035, 4035, 3014};
        QTest::newRow("over itself") << ""
                                     << "RESTORE DATABASE Muhasebe" + from << QList<int>{3159, 3013}
                                     << "The tail of the log for the database \"Muhasebe\" has "
                                        "not been backed up."
                                     << QStringList{"Muhasebe"} << QStringList{};
        // With the SIMPLE recovery model and the set being its own, no REPLACE is needed.
        QTest::newRow("over itself, SIMPLE: overwritten")
            << "ALTER DATABASE Muhasebe SET RECOVERY SIMPLE"
            << "RESTORE DATABASE Muhasebe" + from << done
            << "RESTORE DATABASE successfully processed" << QStringList{"Muhasebe"}
            << QStringList{};
        // BULK_LOGGED is refused like FULL.
        QTest::newRow("over itself, BULK_LOGGED")
            << "ALTER DATABASE Muhasebe SET RECOVERY BULK_LOGGED"
            << "RESTORE DATABASE Muhasebe" + from << QList<int>{3159, 3013} << "The tail of the log"
            << QStringList{"Muhasebe"} << QStringList{};
        // SIMPLE does not help when the set belongs to a different database.
        QTest::newRow("over another, SIMPLE")
            << "ALTER DATABASE [Stok[2024]]] SET RECOVERY SIMPLE"
            << "RESTORE DATABASE [Stok[2024]]]" + from << QList<int>{3154, 3013}
            << "other than the existing 'Stok[2024]' database." << QStringList{"Stok[2024]"}
            << QStringList{};
        QTest::newRow("over another")
            << ""
            << "RESTORE DATABASE [Stok[2024]]]" + from << QList<int>{3154, 3013}
            << "The backup set holds a backup of a database other than "
               "the existing 'Stok[2024]' database."
            << QStringList{"Stok[2024]"} << QStringList{};
        // A new database of the same name is not the one the set came from, so it is refused like
        // another database.
        QTest::newRow("over a new one of the same name")
            << "DROP DATABASE Muhasebe\nCREATE DATABASE Muhasebe"
            << "RESTORE DATABASE Muhasebe" + from << QList<int>{3154, 3013}
            << "RESTORE DATABASE is terminating abnormally." << QStringList{"Muhasebe"}
            << QStringList{};
        // Both files are in use by Muhasebe, so 1834 and 3156 come once per file before the plan
        // is refused.
        QTest::newRow("new name, files in use")
            << ""
            << "RESTORE DATABASE [Muhasebe Kopya]" + from
            << QList<int>{1834, 3156, 1834, 3156, 3119, 3013}
            << "The file '/var/opt/mssql/data/Muhasebe_log.ldf' cannot be overwritten. It is being "
               "used by database 'Muhasebe'."
            << QStringList{} << QStringList{"Muhasebe Kopya"};
        QTest::newRow("new name, moved")
            << ""
            << "RESTORE DATABASE [Muhasebe Kopya]" + from + " WITH STATS = 50" + move
            << QList<int>{3211, 3211} + done
            << "Processed 32 pages for database 'Muhasebe Kopya', file 'Muhasebe' on file 1."
            << QStringList{"Muhasebe", "Muhasebe Kopya"} << QStringList{};
        // "[Kopya]]'1]" names the database Kopya]'1, and move adds an apostrophe-free path list.
        QTest::newRow("quoted name and path")
            << ""
            << "RESTORE DATABASE [Kopya]]'1]" + from + " WITH RECOVERY" + move << done
            << "RESTORE DATABASE successfully processed 34 pages" << QStringList{"Kopya]'1"}
            << QStringList{};
        QTest::newRow("REPLACE over itself")
            << ""
            << "RESTORE DATABASE Muhasebe" + from + " WITH REPLACE" << done << ""
            << QStringList{"Muhasebe"} << QStringList{};
        QTest::newRow("REPLACE over another, files in use")
            << ""
            << "RESTORE DATABASE [Stok[2024]]]" + from + " WITH REPLACE"
            << QList<int>{1834, 3156, 1834, 3156, 3119, 3013} << "Use WITH MOVE"
            << QStringList{"Stok[2024]"} << QStringList{};
        // With the original dropped, its files are free and no REPLACE is needed.
        QTest::newRow("after the original was dropped")
            << "DROP DATABASE Muhasebe"
            << "RESTORE DATABASE Muhasebe" + from << done << "" << QStringList{"Muhasebe"}
            << QStringList{};
        // NORECOVERY leaves the copy restoring, so sp_databases does not list it.
        QTest::newRow("NORECOVERY: still restoring")
            << ""
            << "RESTORE DATABASE Kopya" + from + " WITH NORECOVERY" + move << done << ""
            << QStringList{} << QStringList{"Kopya"};
        QTest::newRow("moved onto another database's file")
            << ""
            << "RESTORE DATABASE Kopya" + from +
                   " WITH MOVE 'Muhasebe' TO '/var/opt/mssql/data/master.mdf', MOVE "
                   "'Muhasebe_log' TO '/var/opt/mssql/data/Kopya_log.ldf'"
            << QList<int>{1834, 3156, 3119, 3013} << "It is being used by database 'master'."
            << QStringList{} << QStringList{"Kopya"};
        // Two logical files moved to one path are refused with both names and file ids.
        QTest::newRow("two files moved to one")
            << ""
            << "RESTORE DATABASE Kopya" + from +
                   " WITH MOVE 'Muhasebe' TO '/k.mdf', MOVE 'Muhasebe_log' TO '/k.mdf'"
            << QList<int>{3176, 3119, 3013}
            << "File '/k.mdf' is claimed by 'Muhasebe'(1) and 'Muhasebe_log'(2)." << QStringList{}
            << QStringList{"Kopya"};
        QTest::newRow("unknown logical name")
            << ""
            << "RESTORE DATABASE Kopya" + from + " WITH MOVE 'Muhasebe_Data' TO '/k.mdf'"
            << QList<int>{3234, 3013}
            << "Logical file 'Muhasebe_Data' is not part of database 'Muhasebe'." << QStringList{}
            << QStringList{"Kopya"};
        QTest::newRow("damaged set")
            << "%DAMAGE%"
            << "RESTORE DATABASE Kopya" + from + " WITH CHECKSUM" + move << QList<int>{3241, 3013}
            << "incorrectly formed" << QStringList{} << QStringList{"Kopya"};
        QTest::newRow("no such set")
            << ""
            << "RESTORE DATABASE Kopya" + from + " WITH FILE = 2" << QList<int>{4038, 3013}
            << "Cannot find file ID 2" << QStringList{} << QStringList{"Kopya"};
        QTest::newRow("tempdb") << ""
                                << "RESTORE DATABASE tempdb" + from << QList<int>{3147, 3013} << ""
                                << QStringList{"tempdb"} << QStringList{};
    }
    void restoresAsARealServer() {
        QFETCH(QString, before);
        QFETCH(QString, restore);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, text);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, unlisted);
        // The server is started with kQuick.
        StandIn s;  // a server of its own: the restore changes its databases
        QVERIFY2(s.start(kQuick), qPrintable(s.error()));
        // The data tag makes each row's backup file its own.
        const QString path = dir_.filePath("geri-") + QTest::currentDataTag();
        // Doubling each apostrophe keeps the path a valid N'…' literal whatever the directory and
        // tag contain.
        const QString quoted = QString(path).replace("'", "''");
        TsqlRun r =
            tsql(s, StandIn::defaultPassword(),
                 "BACKUP DATABASE Muhasebe TO DISK = N'" + quoted + "' WITH INIT\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out));
        // SkipEmptyParts makes an empty before run nothing. Each line becomes its own tsql
        // connection.
        for (const QString& statement : before.split('\n', Qt::SkipEmptyParts)) {
            if (statement == "%DAMAGE%") {
                QByteArray d = readBytes(path);
                // Flips one bit in the middle of the only set.
                d[d.size() / 2] = char(d[d.size() / 2] ^ 0x01);
                QVERIFY(writeBytes(path, d));
                continue;
            }
            r = tsql(s, StandIn::defaultPassword(), statement + "\ngo\nexit\n");
            // Setup statements must run without any message, or the row's premise does not hold.
            QVERIFY2(messageNumbers(r.out).isEmpty(), qPrintable(statement + "\n" + r.out));
        }
        r = tsql(s, StandIn::defaultPassword(),
                 QString(restore).replace("%F%", quoted) + "\ngo\nexit\n");
        QVERIFY2(messageNumbers(r.out) == numbers, qPrintable(r.out));
        // An empty text is contained in any output, so those rows check only the numbers and the
        // names.
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
        const QStringList names = databaseNames(s);
        for (const QString& n : listed) QVERIFY2(names.contains(n), qPrintable(n));
        for (const QString& n : unlisted) QVERIFY2(!names.contains(n), qPrintable(n));
        // Whatever the row does, the list must end with exactly one Muhasebe.
        QCOMPARE(names.count("Muhasebe"), 1);  // never lost, never twice
    }

    // A restore cut short leaves its database in the middle of the restore, as
    // on the real server: not listed, not usable, and restorable again.
    void restoreCutShortLeavesTheDatabaseRestoring() {
        const QString path = dir_.filePath("kesilen");
        QVERIFY(writeBytes(path, twoSets()));
        StandIn s;
        // The server drops the connection partway through a restore or verify.
        QVERIFY2(s.start(kQuick + QStringList{"--drop-at-percent", "40"}), qPrintable(s.error()));
        const QString restore = "RESTORE DATABASE Yeni FROM DISK = N'" + path +
                                "' WITH STATS = 10, MOVE 'Muhasebe' TO '/y.mdf', MOVE "
                                "'Muhasebe_log' TO '/y.ldf'\ngo\n";
        TsqlRun r = tsql(s, StandIn::defaultPassword(), restore + "exit\n");
        // A dropped connection never reports the success message.
        QVERIFY2(!r.out.contains("Msg 3014"), qPrintable(r.out));
        QVERIFY2(s.log().contains("RESTORE dropped at 45%"), qPrintable(s.log()));
        QVERIFY(!databaseNames(s).contains("Yeni"));
        // The half-restored database exists but cannot be used: 927.
        r = tsql(s, StandIn::defaultPassword(), "USE Yeni\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 927") && r.out.contains("in the middle of a restore"),
                 qPrintable(r.out));
        // RESTORE VERIFYONLY is dropped the same way, as the log shows.
        r = tsql(s, StandIn::defaultPassword(),
                 "RESTORE VERIFYONLY FROM DISK = N'" + path + "'\ngo\nexit\n");
        QVERIFY2(s.log().contains("VERIFY dropped at 45%"), qPrintable(s.log()));
    }

    // CREATE and DROP change the one list every connection sees.
    void createsAndDropsDatabases() {
        StandIn s;
        // Started with the default step delay, unlike the kQuick servers.
        QVERIFY2(s.start(), qPrintable(s.error()));
        struct Step {
            QString sql;
            QList<int> numbers;
        };
        // Names compare without case: [yeni]]veri] already exists (1801), and [gecici] with a
        // trailing ';' drops Gecici. USE then DROP in one connection is refused while in use
        // (3702). IF EXISTS silences the missing-database error. A system database (3708), an
        // empty name (1038), unsupported clauses and a missing name (102), and an open implicit
        // transaction (226) are each refused.
        const QList<Step> steps{
            {"CREATE DATABASE [Yeni]]Veri]", {}},
            {"CREATE DATABASE [yeni]]veri]", {1801}},
            {"USE [Yeni]]Veri]\ngo\nDROP DATABASE [Yeni]]Veri]", {3702}},  // its own connection
            {"DROP DATABASE Yok", {3701}},
            {"DROP DATABASE IF EXISTS Yok", {}},
            {"DROP DATABASE msdb", {3708}},
            {"CREATE DATABASE []", {1038}},
            {"CREATE DATABASE Yok ON PRIMARY", {102}},
            {"DROP DATABASE", {102}},
            {"CREATE DATABASE Gecici", {}},
            {"DROP DATABASE [gecici];", {}},
            {"SET IMPLICIT_TRANSACTIONS ON\ngo\nCREATE DATABASE Islem", {226}},
        };
        for (const Step& step : steps) {
            const TsqlRun r = tsql(s, StandIn::defaultPassword(), step.sql + "\ngo\nexit\n");
            QVERIFY2(messageNumbers(r.out) == step.numbers, qPrintable(step.sql + "\n" + r.out));
        }
        const QStringList names = databaseNames(s);
        QVERIFY(names.contains("Yeni]Veri"));
        QVERIFY(!names.contains("Gecici") && !names.contains("Islem"));
        // Ten names: the nine that sp_databases lists from the start in listsDatabasesToTsql, plus
        // Yeni]Veri.
        QVERIFY2(names.size() == 10, qPrintable(names.join(',')));
    }

    // sys.databases answers which databases exist, whatever their state, in
    // the server's way of comparing names; ALTER DATABASE sets the recovery
    // model, which a new database takes from model and a restored one from
    // its set, and takes a database offline and back.
    void answersForItsDatabases() {
        StandIn s;
        // --simple starts Stok[2024] in the SIMPLE recovery model, as the third step shows.
        QVERIFY2(s.start(kQuick + QStringList{"--simple", "Stok[2024]"}), qPrintable(s.error()));
        const QString path = dir_.filePath("katalog");
        const QString lookup =
            "SELECT name, state_desc, recovery_model_desc FROM sys.databases WHERE name = ";
        struct Step {
            QString sql;
            QList<int> numbers;
            // What tsql's output holds (rows as tab-separated cells), or with
            // "!" first, what it does not.
            QStringList shown;
        };
        // Name lookups ignore case ('muhasebe' finds Muhasebe). A lookup with no match prints the
        // header and no row count. Unknown columns (207) and objects (208) and a dangling WHERE
        // (102) are refused. ALTER on an unknown database (5011, 5069) or a system database (5058,
        // 5069) is refused, as is any option other than RECOVERY SIMPLE, BULK_LOGGED or FULL,
        // OFFLINE and ONLINE. An offline database refuses backups (942) and ALTER of its recovery
        // model. Setting model to SIMPLE makes the next new database SIMPLE.
        const QList<Step> steps{
            {lookup + "N'muhasebe'", {}, {"Muhasebe\tONLINE\tFULL", "(1 row affected)"}},
            {lookup + "N'Ahmet''in Dükkânı'", {}, {"Ahmet'in Dükkânı\tONLINE\tFULL"}},
            {lookup + "'Stok[2024]'", {}, {"Stok[2024]\tONLINE\tSIMPLE"}},
            {lookup + "N'Yok'", {}, {"name\tstate_desc\trecovery_model_desc", "!affected"}},
            {"SELECT name, recovery_model_desc FROM master.sys.databases WHERE name = 'msdb'",
             {},
             {"msdb\tSIMPLE"}},
            {"SELECT nam FROM sys.databases", {207}, {"Invalid column name 'nam'."}},
            {"SELECT name FROM sys.tables", {208}, {"Invalid object name 'sys.tables'."}},
            {lookup, {102}, {}},
            {"ALTER DATABASE Muhasebe SET RECOVERY SIMPLE", {}, {}},
            {lookup + "N'Muhasebe'", {}, {"Muhasebe\tONLINE\tSIMPLE"}},
            {"ALTER DATABASE Yok SET RECOVERY SIMPLE", {5011, 5069}, {}},
            {"ALTER DATABASE tempdb SET RECOVERY FULL", {5058, 5069}, {}},
            {"ALTER DATABASE Muhasebe SET RECOVERY PARTIAL", {102}, {}},
            {"ALTER DATABASE Muhasebe SET READ_ONLY", {102}, {}},
            // Offline: still in sys.databases, gone from sp_databases, no backup.
            {"ALTER DATABASE Muhasebe SET OFFLINE WITH ROLLBACK IMMEDIATE", {}, {}},
            {lookup + "N'Muhasebe'", {}, {"Muhasebe\tOFFLINE\tSIMPLE"}},
            {"sp_databases", {}, {"Stok[2024]", "!Muhasebe"}},
            {"BACKUP DATABASE Muhasebe TO DISK = N'" + path + "'", {942, 3013}, {"offline"}},
            {"ALTER DATABASE Muhasebe SET RECOVERY FULL", {5011, 5069}, {}},
            {"ALTER DATABASE Muhasebe SET ONLINE", {}, {}},
            {"ALTER DATABASE master SET OFFLINE", {5058, 5069}, {}},
            {lookup + "N'Muhasebe'", {}, {"Muhasebe\tONLINE\tSIMPLE"}},
            {"SET IMPLICIT_TRANSACTIONS ON\ngo\nALTER DATABASE Muhasebe SET RECOVERY FULL",
             {226},
             {}},
            {"ALTER DATABASE model SET RECOVERY SIMPLE\ngo\nCREATE DATABASE Yeni", {}, {}},
            {lookup + "N'Yeni'", {}, {"Yeni\tONLINE\tSIMPLE"}},
            // The set remembers the model it was made in; the copy is in the
            // middle of its restore.
            {"BACKUP DATABASE Muhasebe TO DISK = N'" + path +
                 "' WITH INIT\ngo\nALTER DATABASE Muhasebe SET RECOVERY FULL\ngo\n"
                 "RESTORE DATABASE Muhasebe FROM DISK = N'" +
                 path + "' WITH REPLACE\ngo\nRESTORE DATABASE Kopya FROM DISK = N'" + path +
                 "' WITH NORECOVERY, MOVE 'Muhasebe' TO '/k.mdf', MOVE 'Muhasebe_log' TO "
                 "'/k.ldf'",
             {4035, 4035, 3014, 4035, 4035, 3014, 4035, 4035, 3014},
             {}},
            {"SELECT name, state_desc, recovery_model_desc FROM sys.databases",
             {},
             {"Muhasebe\tONLINE\tSIMPLE", "Kopya\tRESTORING\tSIMPLE", "master\tONLINE\tSIMPLE",
              "(11 rows affected)"}},
        };
        for (const Step& step : steps) {
            const TsqlRun r = tsql(s, StandIn::defaultPassword(), step.sql + "\ngo\nexit\n");
            const QString what = step.sql + "\n" + r.out;
            QVERIFY2(messageNumbers(r.out) == step.numbers, qPrintable(what));
            // A leading "!" turns the text into one that must be absent.
            for (const QString& part : step.shown)
                QVERIFY2(part.startsWith('!') ? !r.out.contains(part.mid(1)) : r.out.contains(part),
                         qPrintable(what));
        }
    }

    // Statements the server does not know, or writes it would not accept, are
    // refused with its own numbers; nothing runs.
    void refusesWhatItDoesNotKnow_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        // Each row expects exactly one message number and no other.
        QTest::newRow("unclosed bracket")
            << "RESTORE DATABASE [Muhasebe FROM DISK = 'x'" << 105 << "Unclosed quotation mark";
        // A double-quoted text is a name, not a string, so the path is a syntax error.
        QTest::newRow("double quotes are a name")
            << "RESTORE VERIFYONLY FROM DISK = \"/x\"" << 102 << "near '/x'";
        QTest::newRow("tape") << "RESTORE DATABASE x FROM TAPE = 'x'" << 102 << "near 'TAPE'";
        QTest::newRow("striped") << "RESTORE DATABASE x FROM DISK = 'a', DISK = 'b'" << 102
                                 << "near ','";
        QTest::newRow("file as text")
            << "RESTORE DATABASE x FROM DISK = 'a' WITH FILE = '1'" << 102 << "near '1'";
        QTest::newRow("move without TO")
            << "RESTORE DATABASE x FROM DISK = 'a' WITH MOVE 'a' 'b'" << 102 << "near 'b'";
        QTest::newRow("contradicting")
            << "RESTORE VERIFYONLY FROM DISK = N'a' WITH CHECKSUM, NO_CHECKSUM" << 3031
            << "'NO_CHECKSUM' conflicts with option(s) 'CHECKSUM'";
        QTest::newRow("log restore") << "RESTORE LOG x FROM DISK = 'a'" << 102 << "near 'LOG'";
        QTest::newRow("unknown option") << "RESTORE DATABASE x FROM DISK = 'a' WITH PARTIAL" << 155
                                        << "'PARTIAL' is not a recognized RESTORE option.";
        // 129 characters is one past the limit of 128.
        QTest::newRow("name too long")
            << "CREATE DATABASE " + QString(129, 'a') << 103 << "Maximum length is 128.";
        QTest::newRow("statement cut short") << "BACKUP DATABASE Muhasebe TO" << 102 << "near 'TO'";
    }
    void refusesWhatItDoesNotKnow() {
        QFETCH(QString, sql);
        QFETCH(int, number);
        QFETCH(QString, text);
        // Runs on the shared server_, since a refused statement changes no database.
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), sql + "\ngo\nexit\n");
        QCOMPARE(messageNumbers(r.out), QList<int>{number});
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
    }

    // A login that may log in but holds no backup rights.
    void loginWithoutBackupRights() {
        StandIn s;
        // Started without kQuick. Logging in still works for this login.
        QVERIFY2(s.start({"--no-backup-rights"}), qPrintable(s.error()));
        const QString path = dir_.filePath("yetkisiz");
        // The set file is made by server_, because this server cannot back up.
        QVERIFY(writeBytes(path, twoSets()));
        struct Step {
            QString sql;
            QList<int> numbers;
            QString text;
        };
        // A missing database gives 911 rather than a permission error. Verifying needs CREATE
        // DATABASE rights in master. Dropping gives 3701, the same number as for a missing
        // database. The list of nine stays the same.
        const QList<Step> steps{
            {"BACKUP DATABASE [Şirket_Arşiv] TO DISK = N'" + dir_.filePath("y2") + "'",
             {262, 3013},
             "BACKUP DATABASE permission denied in database 'Şirket_Arşiv'."},
            {"BACKUP DATABASE Yok TO DISK = N'" + dir_.filePath("y2") + "'", {911, 3013}, ""},
            {"RESTORE VERIFYONLY FROM DISK = N'" + path + "'",
             {262, 3013},
             "CREATE DATABASE permission denied in database 'master'."},
            {"RESTORE DATABASE Kopya FROM DISK = N'" + path + "'", {262, 3013}, ""},
            {"CREATE DATABASE Kopya", {262}, ""},
            {"DROP DATABASE Muhasebe", {3701}, ""},
            {"sp_databases", {}, "(9 rows affected)"},
        };
        for (const Step& step : steps) {
            const TsqlRun r = tsql(s, StandIn::defaultPassword(), step.sql + "\ngo\nexit\n");
            QVERIFY2(messageNumbers(r.out) == step.numbers && r.out.contains(step.text),
                     qPrintable(step.sql + "\n" + r.out));
        }
        // The refused backups leave no file behind.
        QVERIFY(!QFile::exists(dir_.filePath("y2")));
    }

    // What each side agrees on in PRELOGIN, as a real server decides it, seen
    // from FreeTDS's own freetds.conf settings. A connection that works end to
    // end proves both sides switched encryption on and off at the same packet.
    void encryptsAsARealServer_data() {
        // server is a StandIn::Encryption value as an int, so it can be a data column. client= and
        // reply= are the encryption values sent each way in PRELOGIN. A forced server answers REQ,
        // and a server without a certificate answers NOT_SUP.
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
        // %OWN% becomes the server's own certificate used as the CA file, and %OTHER% a CA that
        // did not sign it.
        conf.replaceInStrings("%OWN%", StandIn::certificate().cert);
        conf.replaceInStrings("%OTHER%", otherCa());
        StandIn s;
        s.setEncryption(StandIn::Encryption(server));
        QVERIFY2(s.start(kQuick), qPrintable(s.error()));
        // A backup's progress comes in many partial replies: each must survive
        // the encryption, whichever part of the session it covers.
        const QString path =
            dir_.filePath("sifreli-") + QString::number(QTest::currentDataTag()[0]);
        // The file name uses the numeric code of the data tag's first character, so rows starting
        // with the same letter share a file, which INIT overwrites. STATS = 5 gives 20 progress
        // messages, 5 to 100.
        const TsqlRun r = tsql(s, StandIn::defaultPassword(),
                               "select @@spid\ngo\nBACKUP DATABASE model TO DISK = N'" + path +
                                   "' WITH INIT, STATS = 5\ngo\nexit\n",
                               conf);
        QVERIFY(r.started);
        // "(1 row affected)" comes from select @@spid, so it shows whether the connection got as
        // far as a query.
        QVERIFY2(r.out.contains("(1 row affected)") == ok, qPrintable(r.out + s.log()));
        // This is the text tsql prints when a connection fails.
        if (!ok) QVERIFY2(r.out.contains("Adaptive Server connection failed"), qPrintable(r.out));
        if (ok) {
            QCOMPARE(r.out.count(" percent processed."), 20);
            QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out));
            QCOMPARE(StandIn::completeBackupSets(path), 1);
        }
        // The one connection of this new server is logged under spid 51.
        QVERIFY2(logShows(s, "51", log), qPrintable(s.log()));
        // A refused PRELOGIN or failed handshake never reaches LOGIN.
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
        // attributes is appended to the connection string as it stands. %SECTION% makes the test
        // write a freetds.conf section with another CA instead.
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
        // The second argument is the password, matching PWD=odbc-test below and kept ASCII for
        // isql.
        QVERIFY2(s.start({}, "odbc-test"), qPrintable(s.error()));
        QTemporaryDir confDir;
        const QString conf = confDir.filePath("freetds.conf");
        // Host, port and TDS version go straight in the connection string unless a section is
        // used.
        QString where = QStringLiteral("Server=127.0.0.1;Port=%1;TDS_Version=7.4").arg(s.port());
        if (attributes == "%SECTION%") {
            QFile f(conf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The section points the driver at a CA that did not sign the server's certificate, so
            // the handshake must fail.
            f.write(QStringLiteral("[standin]\n\thost = 127.0.0.1\n\tport = %1\n"
                                   "\ttds version = 7.4\n\tca file = %2\n")
                        .arg(s.port())
                        .arg(otherCa())
                        .toUtf8());
            f.close();
            where = QStringLiteral("Servername=standin");
            // %SECTION% is not a keyword, so it is cleared before the connection string is built.
            attributes.clear();
        }
        // The config path is passed even when no file was written there.
        const TsqlRun r = isql("DRIVER=FreeTDS;" + where + ";UID=sa;PWD=odbc-test;" + attributes,
                               "select @@spid", conf);
        QVERIFY(r.started);
        QVERIFY2(r.out.contains(want), qPrintable(r.out + s.log()));
        // An empty log column means the driver refused the string before connecting, so the server
        // must have seen no PRELOGIN at all.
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
        // setAccount reports failure where the account cannot be used here, and the check is then
        // skipped with that reason.
        if (!s.setAccount("mssql", 027)) QSKIP(qPrintable(s.error()));
        QVERIFY2(s.start(), qPrintable(s.error()));
        QTemporaryDir home;  // 0700 and root's, like a user's home
        QVERIFY(QDir(home.path()).mkdir("yedek"));
        const QString closed = home.filePath("yedek/Muhasebe");
        TsqlRun r = tsql(s, StandIn::defaultPassword(),
                         "BACKUP DATABASE [Muhasebe] TO DISK = N'" + closed + "'\ngo\nexit\n");
        // Access denied maps to operating-system error 5 in the real server's wording.
        QVERIFY2(r.out.contains("Msg 3201") && r.out.contains("Msg 3013"), qPrintable(r.out));
        QVERIFY2(r.out.contains("Cannot open backup device '" + closed +
                                "'. Operating system error 5(Access is denied.)."),
                 qPrintable(r.out));
        QVERIFY(!QFile::exists(closed));

        QTemporaryDir open;  // the account's own folder
        // Giving the folder to the account lets it create files there. -1 leaves the group
        // unchanged.
        QVERIFY(::chown(QFile::encodeName(open.path()).constData(), *s.accountUid(), -1) == 0);
        const QString path = open.filePath("Muhasebe");
        r = tsql(s, StandIn::defaultPassword(),
                 "BACKUP DATABASE [Muhasebe] TO DISK = N'" + path + "'\ngo\nexit\n");
        QVERIFY2(r.out.contains("Msg 3014"), qPrintable(r.out + s.log()));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(uint(st.st_uid), *s.accountUid());
        // 0666 with umask 027 removed is 0640: owner read-write, group read, others nothing.
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
        QCOMPARE(StandIn::completeBackupSets(path), 1);

        // And it cannot read a backup that only root may read.
        const QString privateCopy = open.filePath("root-only");
        // The copy is made by the test process and narrowed to owner-only, so the account cannot
        // open it.
        QVERIFY(QFile::copy(path, privateCopy));
        QVERIFY(QFile::setPermissions(privateCopy, QFile::ReadOwner | QFile::WriteOwner));
        r = tsql(s, StandIn::defaultPassword(),
                 "RESTORE VERIFYONLY FROM DISK = N'" + privateCopy + "'\ngo\nexit\n");
        QCOMPARE(messageNumbers(r.out), (QList<int>{3201, 3013}));
        QVERIFY2(r.out.contains("Operating system error 5(Access is denied.)."), qPrintable(r.out));
    }

    void refusesAWrongPassword() {
        // Uses the shared server_, since a failed login changes nothing.
        const TsqlRun r = tsql(server_, "yanlış", "sp_databases\ngo\nexit\n");
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("Login failed for user 'sa'"), qPrintable(r.out));
        QVERIFY(!r.out.contains("DATABASE_NAME"));
        // tsql exits non-zero when the login fails.
        QVERIFY(r.exitCode != 0);
    }
};

// No widgets here, so the guiless main is enough.
QTEST_GUILESS_MAIN(TstStandIn)
#include "tst_standin.moc"
