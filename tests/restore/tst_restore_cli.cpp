// The restore program's command line, run as a script runs it: no display,
// no session bus, the exit status and the reason on standard error; what the
// server saw comes from its own log.
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "crypto/age.h"
#include "restore/handoff.h"
#include "restore/restorefixture.h"
#include "support/agetool.h"

using namespace morvane;
using namespace morvane::testing;

class TstRestoreCli : public QObject {
    Q_OBJECT
    RestoreServer s_;
    // Holds the archive made once in initTestCase; it lives as long as the test object so that
    // every row can copy from archive_.
    QTemporaryDir made_;
    // Path of the plain archive that backUp returned; it is empty when the backup failed.
    QString archive_;
    // Reason from a failed server start or from backUp; every test that needs the server calls
    // QSKIP while it is non-empty.
    QString skip_;

    // status stays -1 when the program did not finish in time or did not exit normally; out and
    // err hold the decoded UTF-8 output.
    struct Ran {
        int status = -1;
        QString out, err;
    };

    // The program in a home of its own, without a display or a session bus.
    static Ran runProgram(const QString& home, const QStringList& args,
                          const QStringList& extraEnv = {}, const QByteArray& input = {}) {
        // Starts from the caller's environment and removes anything that would give the program a
        // display, a session bus, or outside FreeTDS, certificate or program-folder settings, so
        // it runs as it would from a script.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* k :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
              "MORVANE_PROGRAM_DIR", "FREETDSCONF", "SSL_CERT_FILE"})
            env.remove(QString::fromLatin1(k));
        // Each extra entry is "NAME=value", split at the first '=' only: "SSL_CERT_FILE=/a=b" sets
        // SSL_CERT_FILE to "/a=b". These are inserted before HOME and the XDG folders, so those
        // four fixed entries always win.
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        // HOME and the XDG folders point into the test's home, so the settings file and the
        // private files are read only from there.
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        // The hand-off list and the detail log are looked for here; the tests write
        // program/ortakliste.ini and read program/yedekleme-ayrinti.log.
        env.insert("MORVANE_PROGRAM_DIR", home + "/program");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MORVANE_RESTORE_PATH), args);
        // Writing before the process has started is buffered by QProcess. Closing the write
        // channel gives the program end-of-input, so --passphrase-stdin sees an empty input as
        // empty rather than waiting.
        p.write(input);
        p.closeWriteChannel();
        Ran r;
        // After two minutes the process is killed and reaped, and the result keeps status -1 with
        // this text in err.
        if (!p.waitForStarted() || !p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.err = "did not run to its end";
            return r;
        }
        // A crash is reported as -1, so it can never match an expected status of 0 or 1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The settings of `home`, group "Ayarlar".
    static void store(const QString& home, const std::map<QString, QString>& values) {
        // Same path the program reads through XDG_CONFIG_HOME=home/.config; QSettings writes the
        // values out when conf is destroyed at the end of this function.
        QSettings conf(home + "/.config/Morvane/Morvane Backup.conf", QSettings::IniFormat);
        conf.beginGroup("Ayarlar");
        for (const auto& [k, v] : values) conf.setValue(k, v);
    }

    // The settings and the password's private file for a restore from `server`.
    static void storeLogin(const QString& home, const ConnectionParams& p) {
        // Server and user go into the settings; the password is kept apart in its own file below.
        store(home, {{"Server Adi", p.server}, {"Kullanici Adi", p.user}});
        const QString dir = home + "/.local/share/Morvane/Morvane Backup";
        // A failing QVERIFY in this helper records the failure and returns from the helper only,
        // not from the calling test.
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFile(dir + "/sifre", p.password.toUtf8()));
        // Leaves the password file readable and writable by its owner only.
        QFile::setPermissions(dir + "/sifre", QFile::ReadOwner | QFile::WriteOwner);
    }

private slots:
    // Runs once before all rows: it starts the shared server and makes the one archive every test
    // copies.
    void initTestCase() {
        // Muhasebe in the SIMPLE recovery model: the server itself would
        // overwrite it with its own backup, REPLACE or not.
        if (!s_.start({"--simple", "Muhasebe"})) {
            // With the server down, no archive is made and every server test skips with this
            // reason.
            skip_ = s_.error();
            return;
        }
        // The archive lands in made_/MorvaneBackup/20050330/. On failure skip_ gets the run's
        // reason, or "no end" after the two-minute wait.
        archive_ = backUp(s_, made_.path(), QStringLiteral("Muhasebe"), &skip_);
    }

    // Needs no server, so it does not check skip_; an empty home is enough.
    void helpIsTurkishAndNeedsNoServer() {
        QTemporaryDir home;
        const Ran r = runProgram(home.path(), {"--help"});
        QCOMPARE(r.status, 0);
        for (const char* part : {"Kullanım:", "Seçenekler:", "--archive <DOSYA>", "--database <AD>",
                                 "--replace <AD>", "bağlantı", "Bu yardımı gösterir."})
            QVERIFY2(r.out.contains(QString::fromUtf8(part)), qPrintable(r.out));
        // English texts from Qt's default help would mean the Turkish option texts were not used.
        QVERIFY2(!r.out.contains("Usage") && !r.out.contains("Displays"), qPrintable(r.out));
    }

    void restores_data() {
        // In restores() "$C-wrong", "$C" and "$A" are replaced before the program is run.
        QTest::addColumn<QStringList>("args");  // $C the connection text, $A the archive
        QTest::addColumn<QString>("setup");     // what the home holds besides the archive
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");  // on standard output (0) or error (1)
        // "none": not contacted; "asked": asked whether the target exists, and
        // no RESTORE; else what it ran
        QTest::addColumn<QString>("server");
        // The connection text is the first positional argument; the second row shows that options
        // may also come before it.
        const QStringList base{"$C", "--archive", "$A"};
        QTest::newRow("a new database") << base + QStringList{"--database", "Muhasebe_Yeni"} << ""
                                        << 0 << "GERİ YÜKLEME İŞLEMİ BAŞARIYLA BİTTİ"
                                        << "restore";
        QTest::newRow("options first, the text last")
            << QStringList{"--database=Muhasebe_Yeni2", "--archive", "$A", "$C"} << "" << 0
            << "BAŞARIYLA"
            << "restore";
        // The hand-off list names Muhasebe, so the program refuses locally without ever
        // connecting, and its error names the exact --replace option to add.
        QTest::newRow("existing, not confirmed") << base + QStringList{"--database", "Muhasebe"}
                                                 << "handoff" << 1 << "--replace \"Muhasebe\""
                                                 << "none";
        // --replace must equal the target name exactly: "muhasebe" against "Muhasebe" is refused.
        QTest::newRow("confirmed with another name")
            << base + QStringList{"--database", "Muhasebe", "--replace", "muhasebe"} << "handoff"
            << 1 << "aynı değil"
            << "none";
        // Only a confirmed overwrite may reach the server with options=REPLACE.
        QTest::newRow("confirmed overwrite")
            << base + QStringList{"--database", "Muhasebe", "--replace", "Muhasebe"} << "handoff"
            << 0 << "BAŞARIYLA"
            << "replace";
        // Without the hand-off list only the server knows the database.
        QTest::newRow("existing, unknown here, not confirmed")
            << base + QStringList{"--database", "Muhasebe"} << "" << 1 << "--replace \"Muhasebe\""
            << "asked";
        // With no hand-off list, the existence check happens on the server, and an exact
        // confirmation lets the restore run with REPLACE.
        QTest::newRow("existing, unknown here, confirmed")
            << base + QStringList{"--database", "Muhasebe", "--replace", "Muhasebe"} << "" << 0
            << "BAŞARIYLA"
            << "replace";
        // The names differ, so the program refuses before asking the server.
        QTest::newRow("existing, unknown here, confirmed with another name")
            << base + QStringList{"--database", "Muhasebe", "--replace", "Muhasebe_Yeni"} << "" << 1
            << "aynı değil"
            << "none";
        // The manifest holds the checksum of the intact archive, so the flipped bit is caught by
        // SHA-256 before the server is contacted.
        QTest::newRow("damaged archive")
            << base + QStringList{"--database", "Muhasebe_Yeni3"} << "damaged" << 1 << "SHA-256"
            << "none";
        // The server sees the login and refuses it; the program reports that refusal.
        QTest::newRow("wrong password")
            << QStringList{"$C-wrong", "--archive", "$A", "--database", "Muhasebe_Yeni4"} << "" << 1
            << "Sunucuya bağlanılamadı: Sunucu girişi reddetti"
            << "login";
        // No connection text is given, so server, user and password come from what storeLogin
        // wrote.
        QTest::newRow("password from the private file")
            << QStringList{"--archive", "$A", "--database", "Muhasebe_Yeni5"} << "settings" << 0
            << "BAŞARIYLA"
            << "restore";
        // The quote before abc is never closed, so the text cannot be parsed and nothing is sent.
        QTest::newRow("unreadable connection text")
            << QStringList{"User ID=sa;pwd=\"abc;Data Source=x", "--archive", "$A", "--database",
                           "X"}
            << "" << 1 << "Bağlantı metni okunamadı"
            << "none";
        QTest::newRow("no archive given")
            << QStringList{"$C", "--database", "X"} << "" << 1 << "--archive DOSYA"
            << "none";
        QTest::newRow("archive not there")
            << QStringList{"$C", "--archive", "/yok/Muhasebe.z", "--database", "X"} << "" << 1
            << "Arşiv bulunamadı"
            << "none";
        QTest::newRow("unknown option")
            << base + QStringList{"--database", "X", "--force"} << "" << 1 << "Bilinmeyen seçenek"
            << "none";
    }
    // Each row runs the program once and checks its status, its message, and the part of the
    // shared server's log that this run caused.
    void restores() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(QStringList, args);
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QString, said);
        QFETCH(QString, server);
        QTemporaryDir home;
        // A fresh home per row; the archive sits at home/MorvaneBackup/20050330/Muhasebe.z, where
        // the program looks for it.
        const QString archive = placeArchive(archive_, home.path(), "Muhasebe.z");
        QVERIFY(!archive.isEmpty());
        const ConnectionParams p = s_.server.params();
        const QString text = restoreConnectionText(p.user, p.password, p.server);
        // The program folder exists in every row, matching MORVANE_PROGRAM_DIR, whether or not a
        // hand-off list is written.
        QDir().mkpath(home.filePath("program"));
        // A hand-off list of three names, one with brackets, as the main program would hand over.
        if (setup == "handoff")
            QVERIFY(writeHandOffFile(home.filePath("program/ortakliste.ini"),
                                     {"master", "Muhasebe", "Stok[2024]"}, nullptr));
        // The manifest must record the checksum before the bit is flipped; the other way round it
        // would record the damaged bytes and see no mismatch.
        if (setup == "damaged") {
            QVERIFY(listInManifest(archive));
            QVERIFY(flipByte(archive));
        }
        if (setup == "settings") storeLogin(home.path(), p);
        // "$C-wrong" is replaced before "$C". Otherwise "$C" would turn it into the correct text
        // followed by "-wrong".
        for (QString& a : args) {
            a.replace("$C-wrong", restoreConnectionText(p.user, "yanlis", p.server));
            a.replace("$C", text);
            a.replace("$A", archive);
        }
        // The server is shared across rows, so only log text written after this mark belongs to
        // this run.
        const qsizetype mark = s_.mark();

        const Ran r = runProgram(home.path(), args);
        const QString log = s_.since(mark);
        QVERIFY2(r.status == status, qPrintable(r.out + r.err));
        // The expected text is looked for on standard output when the exit status is 0, and on
        // standard error otherwise.
        QVERIFY2((status == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
        // An empty log means the program never connected at all.
        if (server == "none") QVERIFY2(log.isEmpty(), qPrintable(log));
        if (server == "login") QVERIFY2(log.contains("LOGIN REFUSED"), qPrintable(log));
        // " rows=1" is the existence query finding the database; no RESTORE may follow it.
        if (server == "asked")
            QVERIFY2(log.contains(" rows=1") && !log.contains("RESTORE"), qPrintable(log));
        // The order must be: existence query, then RESTORE VERIFYONLY, then RESTORE DATABASE. A
        // missing step gives -1 from indexOf and breaks the chain of comparisons.
        if (server == "restore" || server == "replace") {
            const qsizetype asked = log.indexOf("SELECT sys.databases");
            const qsizetype verify = log.indexOf("RESTORE VERIFYONLY");
            const qsizetype restore = log.indexOf("RESTORE DATABASE");
            QVERIFY2(asked >= 0 && asked < verify && verify < restore, qPrintable(log));
            QCOMPARE(log.contains("options=REPLACE"), server == "replace");
            QVERIFY(log.contains("RESTORE done"));
        }
        // The raw file goes, whatever happened; the reason is in the detail log too.
        QCOMPARE(leftoverWork(home.path()), QStringList());
        // Every failure after contact with the server must also leave YAPILAMADI in the detail
        // log; failures that happen before the server is contacted are not checked here.
        if (status != 0 && server != "none")
            QVERIFY(
                readFile(home.filePath("program/yedekleme-ayrinti.log")).contains("YAPILAMADI"));
    }

    // An encrypted archive opens with a key file that only its owner can
    // read, the passphrase on standard input, or the passphrase kept for the
    // archives; never with a key others can read, and never without one.
    void opensEncryptedArchives_data() {
        // "key" encrypts with the external age tool for a recipient; "passphrase" encrypts
        // in-process with a passphrase.
        QTest::addColumn<QString>("encrypted");  // "key" (age -r) or "passphrase"
        QTest::addColumn<QStringList>("args");   // besides the connection, archive and database
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("said");  // on standard output when it worked, else on error
        // "$K" is replaced with the path of the key file written in each row.
        QTest::newRow("key file") << "key" << QStringList{"--identity", "$K"} << "private key"
                                  << QByteArray() << "BAŞARIYLA";
        // The key is refused, and the error tells the user to run chmod 600.
        QTest::newRow("key file others can read")
            << "key" << QStringList{"--identity", "$K"} << "readable key" << QByteArray()
            << "chmod 600";
        QTest::newRow("passphrase on standard input")
            << "passphrase" << QStringList{"--passphrase-stdin"} << "" << QByteArray("Gizli söz 1\n")
            << "BAŞARIYLA";
        QTest::newRow("kept passphrase") << "passphrase" << QStringList() << "kept passphrase"
                                         << QByteArray() << "BAŞARIYLA";
        QTest::newRow("kept passphrase others can read")
            << "passphrase" << QStringList() << "readable passphrase" << QByteArray() << "chmod 600";
        // There is no --identity, no --passphrase-stdin and no kept passphrase, so nothing can
        // open the archive.
        QTest::newRow("nothing to open it with")
            << "key" << QStringList() << "" << QByteArray() << "gizli anahtar dosyasını ya da";
        // --passphrase-stdin with nothing written gives end-of-input right away.
        QTest::newRow("empty standard input") << "passphrase" << QStringList{"--passphrase-stdin"}
                                              << "" << QByteArray() << "standart girdi boş";
    }
    // Each row encrypts the shared archive into a fresh home and restores it into its own database
    // on the shared server.
    void opensEncryptedArchives() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(QString, encrypted);
        QFETCH(QStringList, args);
        QFETCH(QString, setup);
        QFETCH(QByteArray, input);
        QFETCH(QString, said);
        QTemporaryDir home;
        // The archive is built by hand in the dated folder, as <name>.z.age.
        const QString folder = home.path() + "/MorvaneBackup/" + restoreTestDay();
        QVERIFY(QDir().mkpath(folder));
        const QString archive = folder + "/Muhasebe.z.age";
        QString why;
        // A key pair is made in every row, the passphrase rows too, because the key file below is
        // always written.
        const auto key = age::newKeyPair(&why);
        if (encrypted == "key") {
            // Encrypts archive_ for the key's recipient with the external age tool; a non-zero
            // exit fails with the tool's output.
            const AgeRun made = runAge({"-r", key->recipient(), "-o", archive, archive_});
            QVERIFY2(made.code == 0, made.output.constData());
        } else {
            age::Recipient r;
            r.passphrase = QString::fromUtf8("Gizli söz 1");
            r.workFactor = 10;
            age::Encryptor e;
            QVERIFY(e.start({r}, &why));
            // The file is the header followed by the encrypted body that update and finish append
            // to it.
            QByteArray file = e.header();
            const QByteArray plain = readFile(archive_);
            QVERIFY(e.update(plain.constData(), plain.size(), &file) && e.finish(&file));
            QVERIFY(writeFile(archive, file));
        }
        // Owner-only permissions, except that "readable key" also grants read to others.
        const QString keyFile = home.filePath("anahtar.txt");
        QVERIFY(writeFile(keyFile, age::identityFileText(*key, QDateTime::currentDateTimeUtc())));
        QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner |
                                           (setup == "readable key" ? QFile::ReadOther : QFile::Permissions()));
        // Matches "kept passphrase" and "readable passphrase"; the "readable" one also grants
        // group read to the file.
        if (setup.endsWith("passphrase")) {
            const QString dir = home.filePath(".local/share/Morvane/Morvane Backup");
            QVERIFY(QDir().mkpath(dir));
            // The kept passphrase has no trailing newline, whereas the standard input row ends in
            // "\n"; both must open the archive.
            QVERIFY(writeFile(dir + "/gizli-arsiv", "Gizli söz 1"));
            QFile::setPermissions(dir + "/gizli-arsiv",
                                  QFile::ReadOwner | QFile::WriteOwner |
                                      (setup.startsWith("readable") ? QFile::ReadGroup
                                                                    : QFile::Permissions()));
        }
        const ConnectionParams p = s_.server.params();
        // The static counter survives across rows, giving Muhasebe_Sifreli1, Muhasebe_Sifreli2 and
        // so on, so that no row collides with a database an earlier row restored on the shared
        // server.
        static int restored = 0;  // each row restores into a database of its own
        const QString target = QStringLiteral("Muhasebe_Sifreli%1").arg(++restored);
        QStringList all{restoreConnectionText(p.user, p.password, p.server), "--archive", archive,
                        "--database", target};
        // a is a copy, so replacing "$K" leaves the row's own data untouched.
        for (QString a : args) all << a.replace("$K", keyFile);
        const qsizetype mark = s_.mark();

        const Ran r = runProgram(home.path(), all, {}, input);
        const QString log = s_.since(mark);
        // Success rows are known by their expected text, which also sets the expected status of 0
        // or 1.
        const bool works = said == "BAŞARIYLA";
        QVERIFY2(r.status == (works ? 0 : 1), qPrintable(r.out + r.err));
        QVERIFY2((works ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
        if (works)
            QVERIFY2(log.contains("RESTORE DATABASE db=" + target) && log.contains("RESTORE done"),
                     qPrintable(log));
        else
            QVERIFY2(log.isEmpty(), qPrintable(log));
        // Nothing of it in the clear stays behind.
        QCOMPARE(QDir(folder).entryList({"*.z"}, QDir::Files | QDir::Hidden), QStringList());
        // No working folder or .bak file may remain anywhere in the home.
        QCOMPARE(leftoverWork(home.path()), QStringList());
    }

    // "Sifreleme" = zorunlu holds for the restore program as for the backup,
    // whether the connection is handed over or comes from the settings: the
    // whole session is encrypted, or nothing is sent at all.
    void requiredEncryptionIsNeverPlain_data() {
        QTest::addColumn<bool>("handedOver");
        // Carried as an int so it can sit in a data column; cast back to StandIn::Encryption in
        // the test.
        QTest::addColumn<int>("server");  // StandIn::Encryption
        const int none = int(StandIn::Encryption::None),
                  available = int(StandIn::Encryption::Available),
                  forced = int(StandIn::Encryption::Forced);
        // The five rows pair both ways of getting the connection with a server that has no
        // encryption or encrypts on request; only the handed-over way is also tried against a
        // server that requires encryption.
        QTest::newRow("handed over, server without encryption") << true << none;
        QTest::newRow("handed over, server encrypts on request") << true << available;
        QTest::newRow("handed over, server requires it") << true << forced;
        QTest::newRow("from the settings, server without encryption") << false << none;
        QTest::newRow("from the settings, server encrypts on request") << false << available;
    }
    // Each row starts its own server with its own encryption mode, so its whole log belongs to
    // this run.
    void requiredEncryptionIsNeverPlain() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(bool, handedOver);
        QFETCH(int, server);
        RestoreServer db;
        db.server.setEncryption(StandIn::Encryption(server));
        QVERIFY2(db.start(), qPrintable(db.error()));
        QTemporaryDir home;
        const QString archive = placeArchive(archive_, home.path(), "Muhasebe.z");
        QVERIFY(!archive.isEmpty());
        const ConnectionParams p = db.server.params();
        QStringList args{"--archive", archive, "--database", "Muhasebe_Sifreli"};
        if (handedOver)
            args.prepend(restoreConnectionText(p.user, p.password, p.server));
        else
            storeLogin(home.path(), p);
        // Written after storeLogin; opening the same group again keeps the server and user already
        // stored.
        store(home.path(), {{"Sifreleme", "zorunlu"}});

        const Ran r = runProgram(home.path(), args);
        const QString log = db.server.log();
        // In no row may the login packet travel in the clear.
        QVERIFY2(!log.contains("LOGIN7 in clear"), qPrintable(log));
        // When the server cannot encrypt, the program must refuse before sending any login.
        if (server == int(StandIn::Encryption::None)) {
            QVERIFY2(r.status == 1, qPrintable(r.out + r.err));
            QVERIFY2(r.err.contains("şifreleme ayarları uyuşmuyor"), qPrintable(r.err));
            QVERIFY2(!log.contains("LOGIN user="), qPrintable(log));
        } else {
            // Otherwise the log must show encryption for the whole session, never for the login
            // only.
            QVERIFY2(r.status == 0, qPrintable(r.out + r.err + log));
            QVERIFY2(log.contains("for the whole session"), qPrintable(log));
            QVERIFY(!log.contains("for the login only"));
        }
    }

    // "Sertifikaya Guven" = 0: the server's certificate is checked against the
    // certificate authorities (here the test's own, through SSL_CERT_FILE),
    // with the program's freetds.conf where the main program keeps it.
    void checksTheServerCertificate_data() {
        QTest::addColumn<bool>("signedByTheCa");
        QTest::newRow("certificate the authority signed") << true;
        QTest::newRow("self-signed certificate") << false;
    }
    void checksTheServerCertificate() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(bool, signedByTheCa);
        // The CA-signed certificate pair; ca.ca is the path of the authority's certificate file.
        const StandIn::SignedCertificate& ca = StandIn::signedCertificate();
        QVERIFY2(ca.error.isEmpty(), qPrintable(ca.error));
        RestoreServer db;
        // Without this call the server keeps its own self-signed certificate.
        if (signedByTheCa) db.server.setCertificate(ca.cert, ca.key);
        QVERIFY2(db.start(), qPrintable(db.error()));
        QTemporaryDir home;
        const QString archive = placeArchive(archive_, home.path(), "Muhasebe.z");
        QVERIFY(!archive.isEmpty());
        const ConnectionParams p = db.server.params();
        // With 0, the server's certificate is not trusted blindly and must check out against the
        // authorities.
        store(home.path(), {{"Sertifikaya Guven", "0"}});

        // SSL_CERT_FILE was removed by runProgram and is added back here through extraEnv,
        // pointing at the test's own authority.
        const Ran r = runProgram(home.path(),
                                 {restoreConnectionText(p.user, p.password, p.server), "--archive",
                                  archive, "--database", "Muhasebe_Denetli"},
                                 {"SSL_CERT_FILE=" + ca.ca});
        const QString log = db.server.log();
        // freetds.conf must be written into the main program's data folder with the CA file line.
        const QString conf = home.filePath(".local/share/Morvane/Morvane Backup/freetds.conf");
        QVERIFY2(readFile(conf).contains("ca file = " + ca.ca.toUtf8()), qPrintable(conf));
        // The restore program must not set up a data folder of its own.
        QVERIFY(!QFileInfo::exists(home.filePath(".local/share/MorvaneRestore")));
        if (signedByTheCa) {
            QVERIFY2(r.status == 0, qPrintable(r.out + r.err + log));
            QVERIFY2(log.contains("LOGIN7 encrypted") && log.contains("RESTORE done"),
                     qPrintable(log));
        } else {
            // A certificate it cannot trust ends the handshake, so no login is ever sent.
            QVERIFY2(r.status == 1, qPrintable(r.out + r.err));
            QVERIFY2(r.err.contains("sertifikasına güvenilmiyor"), qPrintable(r.err));
            QVERIFY2(log.contains("TLS handshake failed") && !log.contains("LOGIN user="),
                     qPrintable(log));
        }
    }
};

// Runs the tests with a QCoreApplication only, since the program under test is started as a
// separate process.
QTEST_GUILESS_MAIN(TstRestoreCli)
#include "tst_restore_cli.moc"
