// The real program started from the command line the way a service manager
// or an administrator starts it: no display, no session bus (the password
// comes from the private file), its own home, runtime and program folders.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <map>

#include "archive/manifest.h"
#include "common/texts.h"
#include "support/agetool.h"
#include "support/files.h"
#include "support/smalldisk.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

struct Ran {
    int exitCode = -1;
    QString out, err;
};

// A user of the machine as the program sees one: everything it reads and
// writes lies in one temporary folder.
class User {
public:
    User() {
        QDir().mkpath(home());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString home() const { return dir_.filePath("home"); }
    QString runtime() const { return dir_.filePath("run"); }
    QString programFolder() const {
        return programFolder_.isEmpty() ? dir_.filePath("program") : programFolder_;
    }
    void setProgramFolder(const QString& folder) { programFolder_ = folder; }
    QString settingsFile() const { return home() + "/.config/Morvane/Morvane Backup.conf"; }
    QString file(const QString& name) const { return QDir(programFolder()).filePath(name); }
    QString dated(const QString& day) const { return home() + "/MorvaneBackup/" + day + "/"; }

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* k :
             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
              "XDG_CONFIG_HOME", "XDG_DATA_HOME", "FREETDSCONF", "SSL_CERT_FILE"})
            e.remove(QString::fromLatin1(k));
        e.insert("HOME", home());
        e.insert("XDG_RUNTIME_DIR", runtime());
        e.insert("MORVANE_PROGRAM_DIR", programFolder());
        for (const auto& [k, v] : extraEnv) e.insert(k, v);
        return e;
    }
    // More of the environment the program starts in.
    std::map<QString, QString> extraEnv;

    void store(const std::map<QString, QString>& values) const {
        QSettings s(home() + "/.config/Morvane/Morvane Backup.conf", QSettings::IniFormat);
        s.beginGroup("Ayarlar");
        for (const auto& [k, v] : values) {
            if (v.isNull())
                s.remove(k);
            else
                s.setValue(k, v);
        }
    }
    QString stored(const QString& key) const {
        QSettings s(home() + "/.config/Morvane/Morvane Backup.conf", QSettings::IniFormat);
        return s.value("Ayarlar/" + key).toString();
    }
    // Settings for a backup of "Muhasebe" on `server` into the home folder.
    void storeBackupOf(const StandIn& server, const QString& last = "30.10.2026 19:00:00") const {
        store({{"Server Adi", server.server()},
               {"Kullanici Adi", StandIn::kLogin},
               {"Databaselemi", "1"},
               {"Secili Database", "Muhasebe"},
               {"Hedef Surucu", home()},
               {"Backup Periyodu", "1"},
               {"Yedekleme Saati", "19:00"},
               {"En Son Yedekleme", last}});
        // Where the password lives without a credential store.
        const QString folder = home() + "/.local/share/Morvane/Morvane Backup";
        QDir().mkpath(folder);
        QVERIFY(writeFile(folder + "/sifre", StandIn::defaultPassword().toUtf8()));
        QFile::setPermissions(folder + "/sifre", QFile::ReadOwner | QFile::WriteOwner);
    }

    QList<LogKaydi> log() const { return logRecords(file("yedekleme.log")); }
    QString detailLog() const { return QString::fromUtf8(readFile(file("yedekleme-ayrinti.log"))); }

    // `fakeTime`: the program starts on that date and time and its clock runs on from there.
    void start(QProcess& p, const QStringList& args, const QString& fakeTime = {}) const {
        QProcessEnvironment e = env();
        if (!fakeTime.isEmpty()) {
            // The library itself rather than the faketime tool, which stays in
            // between: a stop must reach the program.
            e.insert("LD_PRELOAD", fakeTimeLibrary());
            e.insert("FAKETIME", "@" + fakeTime);
        }
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(MORVANE_APP_PATH), args);
        QVERIFY(p.waitForStarted());
    }
    static QString fakeTimeLibrary() {
        for (const QString& dir : QDir("/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs))
            if (QFile::exists("/usr/lib/" + dir + "/faketime/libfaketime.so.1"))
                return "/usr/lib/" + dir + "/faketime/libfaketime.so.1";
        return {};
    }
    Ran run(const QStringList& args, const QString& fakeTime = {},
            const QByteArray& input = {}) const {
        QProcess p;
        start(p, args, fakeTime);
        if (!input.isNull()) {
            p.write(input);
            p.closeWriteChannel();
        }
        Ran r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

private:
    QTemporaryDir dir_;
    QString programFolder_;
};

// Waits until the process has written `text` to its standard output; keeps what it read.
bool waitForOutput(QProcess& p, QString* seen, const QString& text, int timeoutMs = 60000) {
    return QTest::qWaitFor(
        [&] {
            *seen += QString::fromUtf8(p.readAllStandardOutput());
            return seen->contains(text) || p.state() == QProcess::NotRunning;
        },
        timeoutMs) &&
           seen->contains(text);
}

// A backup of `user`'s settings started in `run` against `server`, a stand-in
// that goes silent at 30 %: false, with what the run printed, unless it got
// as far as the server's backup.
bool startRunThatHangs(StandIn& server, User& user, QProcess& run, QString* seen) {
    if (!server.start({"--silent-at-percent", "30"})) {
        *seen = server.error();
        return false;
    }
    user.storeBackupOf(server);
    user.start(run, {"--run-backup"});
    return waitForOutput(run, seen, "DATABASE YEDEĞİ ALINIYOR...");
}

QString describe(const Ran& r) {
    return QStringLiteral("exit %1\n--- out\n%2--- err\n%3").arg(r.exitCode).arg(r.out, r.err);
}

QString day(int offset) {
    return QDate::currentDate().addDays(offset).toString("dd.MM.yyyy") + " 19:00:00";
}

}  // namespace

class TstCliProgram : public QObject {
    Q_OBJECT

private slots:
    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Kullanım: morvane-backup" << "";
        QTest::newRow("version") << QStringList{"-v"} << 0 << MORVANE_VERSION_STRING << "";
        // A usage error points to the help.
        QTest::newRow("unknown option") << QStringList{"--yedekle"} << 2 << ""
                                        << "Bilinmeyen seçenek: --yedekle\nSeçenekleri görmek için: "
                                           "morvane-backup --help";
        QTest::newRow("a file beside a command") << QStringList{"--status", "a.txt"} << 2 << ""
                                                 << "Beklenmeyen argüman: a.txt\nSeçenekleri";
        QTest::newRow("backup without settings") << QStringList{"--run-backup"} << 2 << ""
                                                 << "Kayıtlı ayar yok";
        // A monitoring check's "unknown".
        QTest::newRow("status without settings") << QStringList{"--status"} << 3
                                                 << "Kayıtlı ayar yok" << "";
        QTest::newRow("a secret without its name") << QStringList{"--store-secret"} << 2 << ""
                                                   << "--store-secret arsiv";
        QTest::newRow("a secret of an unknown name") << QStringList{"--store-secret", "banka"} << 2
                                                     << "" << "bilinen adlar: arsiv";
    }
    void exitStatuses() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        User user;
        const Ran r = user.run(args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QVERIFY2(r.out.contains(out) && r.err.contains(err), qPrintable(describe(r)));
        // A usage error writes nothing anywhere.
        QVERIFY(!QFile::exists(user.file("yedekleme.log")));
    }

    // Databases named on the command line, or every user database, are this
    // run's alone: the stored choice (and its switch) stays as it was.
    void databasesChosenOnTheCommandLine() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        user.store({{"Databaselemi", "0"}});
        const QString folder = user.dated(QDate::currentDate().toString("yyyyMMdd"));
        const auto archives = [&] {
            QStringList a = QDir(folder).entryList({"*.z"}, QDir::Files, QDir::Name);
            return a;
        };

        Ran r = user.run({"--run-backup", "--database", "Stok[2024]", "--database", "Şirket_Arşiv"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(archives(), QStringList({"Stok[2024].z", "Şirket_Arşiv.z"}));

        r = user.run({"--run-backup", "--all-databases"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(archives(), QStringList({"Ahmet'in Dükkânı.z", "Büyük Arşiv.z", "Muhasebe.z",
                                          "Stok[2024].z", "Şirket_Arşiv.z"}));
        QCOMPARE(user.stored("Secili Database"), QStringLiteral("Muhasebe"));
        QCOMPARE(user.stored("Databaselemi"), QStringLiteral("0"));
    }

    // A backup, then one with the server gone, and what --status says around them.
    void runsAndStatus() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server, day(-1));

        // Nothing backed up yet, whatever "En Son Yedekleme" says: a gap, critical.
        Ran st = user.run({"--status"});
        QVERIFY2(st.exitCode == 2, qPrintable(describe(st)));
        QVERIFY2(st.out.contains(QRegularExpression("Son hata +: yok")), qPrintable(st.out));
        QVERIFY2(st.out.contains(QRegularExpression("Gecikme +: GECİKTİ: hiç yedekleme yapılmadı")),
                 qPrintable(st.out));
        QVERIFY(st.out.contains("Muhasebe"));

        Ran r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QString folder = user.dated(QDate::currentDate().toString("yyyyMMdd"));
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), "Yedekleme başlıyor: " + folder);
        for (const char* stage : {"KLASÖRLER OLUŞTURULUYOR...", "DATABASE YEDEĞİ ALINIYOR...",
                                  "DOSYA SIKIŞTIRILIYOR...", "DOSYALAR TEMİZLENİYOR...",
                                  "YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"})
            QVERIFY2(lines.contains(QString::fromUtf8(stage)), stage);
        QVERIFY(QFile::exists(folder + "Muhasebe.z"));
        QVERIFY(!QFile::exists(folder + "Muhasebe.bak"));
        QVERIFY(writeFile(user.file("acilan"), gunzip(folder + "Muhasebe.z")));
        QCOMPARE(StandIn::completeBackupSets(user.file("acilan")), 1);
        QCOMPARE(user.log().last().kod, quint8(1));
        QCOMPARE(countCode(user.log(), 1), 1);
        QVERIFY(parseGeneralDateTime(user.stored("En Son Yedekleme")).date() == QDate::currentDate());

        QVERIFY2(server.stopHoldingPort(), qPrintable(server.error()));
        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QVERIFY2(r.err.contains("Database yedeği alınamadı: Sunucuya ulaşılamadı") &&
                     r.err.contains("20009"),
                 qPrintable(describe(r)));
        QVERIFY(r.out.contains("YEDEKLEME İŞLEMİ YAPILAMADI !"));
        QCOMPARE(user.log().last().kod, quint8(4));
        const QString reason = r.err.split('\n').first();

        // The last run failed: critical.
        st = user.run({"--status"});
        QVERIFY2(st.exitCode == 2, qPrintable(describe(st)));
        QVERIFY2(st.out.contains(QRegularExpression("Nedeni +: " + QRegularExpression::escape(reason))),
                 qPrintable(st.out));
        QVERIFY(st.out.contains("SORUN VAR"));
        st = user.run({"--status", "--json"});
        QCOMPARE(st.exitCode, 2);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(st.out.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(st.out));
        QCOMPARE(o["database"].toString(), QStringLiteral("Muhasebe"));
        QCOMPARE(o["sonCalismaBasarisiz"].toBool(), true);
        QCOMPARE(o["sorunVar"].toBool(), true);
        QCOMPARE(o["gecikti"].toBool(), false);
        QCOMPARE(o["sonHata"]["neden"].toArray().first().toString(), reason);
        QCOMPARE(o["sonHata"]["mesaj"].toString(), QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"));

        // The secret went nowhere it may not go.
        for (const QString& text : {r.out, r.err, st.out, user.detailLog()})
            QVERIFY(!text.contains(StandIn::defaultPassword()));

        // A later success clears the failure; the failure is still told.
        QVERIFY(server.start());
        user.store({{"Server Adi", server.server()}});
        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        st = user.run({"--status"});
        QVERIFY2(st.exitCode == 0, qPrintable(describe(st)));
        QVERIFY(st.out.contains("sonra başarılı bir yedekleme yapıldı"));
    }

    // A key made by the program, archives encrypted for it by --run-backup,
    // opened years later by the independent age tool and gzip alone.
    void encryptedRunOpensWithTheReferenceTool() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        const QString keyFile = user.home() + "/anahtar.txt";
        Ran k = user.run({"--new-key", keyFile});
        QVERIFY2(k.exitCode == 0, qPrintable(describe(k)));
        const QString recipient = k.out.trimmed();
        QVERIFY2(recipient.startsWith("age1"), qPrintable(k.out));
        QCOMPARE(QFileInfo(keyFile).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(k.err.contains("uzakta saklayın"));
        // An existing key file is never replaced; a missing name is a usage error.
        const QByteArray key = readFile(keyFile);
        QCOMPARE(user.run({"--new-key", keyFile}).exitCode, 1);
        QCOMPARE(readFile(keyFile), key);
        QCOMPARE(user.run({"--new-key"}).exitCode, 2);

        // A value that is not a key: nothing is written in the clear.
        user.store({{"Arsiv Sifreleme Alicilari", "age1bozuk"}});
        Ran r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 1 && r.err.contains("Arsiv Sifreleme Alicilari"), qPrintable(describe(r)));
        const QString folder = user.dated(QDate::currentDate().toString("yyyyMMdd"));
        QVERIFY(!QFile::exists(folder + "Muhasebe.z") && !QFile::exists(folder + "Muhasebe"));

        user.store({{"Arsiv Sifreleme Alicilari", recipient}});
        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY(QFile::exists(folder + "Muhasebe.z.age"));
        QVERIFY(!QFile::exists(folder + "Muhasebe.z") && !QFile::exists(folder + "Muhasebe"));
        const Manifest m = readManifest(folder);
        QVERIFY(m.complete());
        QCOMPARE(m.entries.size(), 1);
        QCOMPARE(m.entries[0].archive, QStringLiteral("Muhasebe.z.age"));
        QCOMPARE(m.entries[0].encryption, "age:" + recipient);
        QVERIFY(m.entries[0].verified);
        QProcess p;
        p.setStandardOutputFile(user.file("acilan"));
        p.start("sh", {"-c", "age -d -i \"$1\" \"$2\" | gzip -dc", "sh", keyFile, folder + "Muhasebe.z.age"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(StandIn::completeBackupSets(user.file("acilan")), 1);
        // The archives' check reads the encrypted file as the manifest lists it.
        const Ran v = user.run({"--verify-archives"});
        QVERIFY2(v.exitCode == 0, qPrintable(describe(v)));
    }

    // "parola" in the recipients: archives encrypted with the passphrase that
    // --store-secret keeps (here, with no session bus, in the private file),
    // opened by the reference tool given that passphrase. Without one, or
    // with one others can read, the run writes nothing at all.
    void passphraseRunOpensWithTheReferenceTool() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        user.store({{"Arsiv Sifreleme Alicilari", "parola"}});
        const QString folder = user.dated(QDate::currentDate().toString("yyyyMMdd"));
        const QString kept = user.home() + "/.local/share/Morvane/Morvane Backup/gizli-arsiv";
        const QString passphrase = QString::fromUtf8("Uzun bir arşiv parolası 42");
        auto nothingWritten = [&] {
            return !QFile::exists(folder + "Muhasebe.z.age") && !QFile::exists(folder + "Muhasebe.z") &&
                   !QFile::exists(folder + "Muhasebe") && !server.log().contains("BACKUP DATABASE");
        };

        Ran r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 1 && r.err.contains("--store-secret arsiv"), qPrintable(describe(r)));
        QVERIFY(nothingWritten());

        // Typed on a terminal: asked twice, shown never; two different ones keep nothing.
        QProcess tty;
        tty.setProcessEnvironment(user.env());
        tty.setProcessChannelMode(QProcess::MergedChannels);
        tty.start("python3", {"-c", R"(
import os, pty, signal, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "--store-secret", "arsiv"])
signal.signal(signal.SIGALRM, lambda *_: (os.kill(pid, signal.SIGKILL), sys.exit(3)))
signal.alarm(50)  # a program that stops answering fails the test, never hangs it
answers, seen = sys.argv[2:], b""
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    sys.stdout.buffer.write(chunk)
    if answers and seen.count(b"parolas") > 2 - len(answers):
        os.write(fd, answers.pop(0).encode() + b"\n")
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)", MORVANE_APP_PATH, "Birinci-Gizli", "Ikinci-Gizli"});
        QVERIFY(tty.waitForFinished(60000));
        const QString screen = QString::fromUtf8(tty.readAll());
        QVERIFY2(tty.exitCode() == 1 && screen.contains("aynı değil"), qPrintable(screen));
        QVERIFY2(screen.contains("(yeniden)") && !screen.contains("Gizli"), qPrintable(screen));
        QVERIFY(!QFile::exists(kept));

        // From a pipe: kept in the private file, and the program says where.
        const Ran k = user.run({"--store-secret", "arsiv"}, {}, passphrase.toUtf8() + "\n");
        QVERIFY2(k.exitCode == 0 && k.out.contains(kept), qPrintable(describe(k)));
        QCOMPARE(readFile(kept), passphrase.toUtf8());
        QCOMPARE(QFileInfo(kept).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        // The database password stays where it was.
        QCOMPARE(readFile(user.home() + "/.local/share/Morvane/Morvane Backup/sifre"),
                 StandIn::defaultPassword().toUtf8());

        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY(!QFile::exists(folder + "Muhasebe.z") && !QFile::exists(folder + "Muhasebe"));
        const Manifest m = readManifest(folder);
        QVERIFY(m.complete() && m.entries.size() == 1);
        QCOMPARE(m.entries[0].archive, QStringLiteral("Muhasebe.z.age"));
        QCOMPARE(m.entries[0].encryption, QStringLiteral("age:parola"));
        const AgeRun opened =
            runAge({"-d", "-o", user.file("acilan.gz"), folder + "Muhasebe.z.age"}, passphrase);
        QVERIFY2(opened.code == 0, opened.output.constData());
        QProcess gz;
        gz.setStandardOutputFile(user.file("acilan"));
        gz.start("gzip", {"-dc", user.file("acilan.gz")});
        QVERIFY(gz.waitForFinished(60000) && gz.exitCode() == 0);
        QCOMPARE(StandIn::completeBackupSets(user.file("acilan")), 1);

        // A kept passphrase others can read is not used: the run says what to do.
        const QByteArray archive = readFile(folder + "Muhasebe.z.age");
        QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const qsizetype before = server.log().size();
        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 1 && r.err.contains("chmod 600"), qPrintable(describe(r)));
        QVERIFY(!server.log().mid(before).contains("BACKUP DATABASE"));
        QCOMPARE(readFile(folder + "Muhasebe.z.age"), archive);
    }

    // "Sertifikaya Guven" = 0: the server's certificate is checked against the
    // certificate authorities (here the test's own, through SSL_CERT_FILE),
    // with the program's freetds.conf in the per-user data folder.
    void checksTheServerCertificate_data() {
        QTest::addColumn<bool>("signedByTheCa");
        QTest::newRow("certificate the authority signed") << true;
        QTest::newRow("self-signed certificate") << false;
    }
    void checksTheServerCertificate() {
        QFETCH(bool, signedByTheCa);
        const StandIn::SignedCertificate& ca = StandIn::signedCertificate();
        QVERIFY2(ca.error.isEmpty(), qPrintable(ca.error));
        StandIn server;
        if (signedByTheCa) server.setCertificate(ca.cert, ca.key);
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        user.store({{"Sertifikaya Guven", "0"}});
        user.extraEnv = {{"SSL_CERT_FILE", ca.ca}};

        const Ran r = user.run({"--run-backup"});
        const QString log = server.log();
        const QString conf = user.home() + "/.local/share/Morvane/Morvane Backup/freetds.conf";
        QVERIFY2(readFile(conf).contains("ca file = " + ca.ca.toUtf8()), qPrintable(describe(r)));
        QVERIFY(!QFileInfo::exists(user.home() + "/.local/share/morvane-backup"));
        if (signedByTheCa) {
            QVERIFY2(r.exitCode == 0, qPrintable(describe(r) + log));
            QVERIFY2(log.contains("LOGIN7 encrypted") && log.contains("BACKUP done"),
                     qPrintable(log));
        } else {
            QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
            QVERIFY2(r.err.contains("sertifikasına güvenilmiyor"), qPrintable(describe(r)));
            QVERIFY2(log.contains("TLS handshake failed") && !log.contains("LOGIN user="),
                     qPrintable(log));
        }
    }

    // A backup whose bookkeeping could not be written (its activity-log
    // entry, "En Son Yedekleme") is told on standard error and fails the
    // command, although the backup itself is there.
    void unwritableBookkeepingFailsTheCommand_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("told");
        QTest::newRow("the activity log on a full disk")
            << "log"
            << "Günlük dosyasının yazılabilir olduğunu ve diskte yer olduğunu denetleyin: günlük "
               "kaydı yazılamadı";
        QTest::newRow("the settings file cannot be changed")
            << "settings"
            << "Ayar dosyasının ve klasörünün yazılabilir olduğunu denetleyin: ayarlar "
               "kaydedilemedi";
    }
    void unwritableBookkeepingFailsTheCommand() {
        QFETCH(QString, what);
        QFETCH(QString, told);
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        SmallDisk disk(64);
        Immutable frozen;
        if (what == "log") {
            if (!disk.mounted()) QSKIP("a small file system needs root");
            user.setProgramFolder(disk.path());
            QVERIFY(writeFile(user.file("yedekleme.log"), {}));
            QFile filler(disk.filePath("dolu"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        } else if (!frozen.set(user.settingsFile())) {
            QSKIP("this file system cannot make a file unchangeable");
        }

        const Ran r = user.run({"--run-backup"});

        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(told), qPrintable(describe(r)));
        QVERIFY2(r.out.contains("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"), qPrintable(describe(r)));
        QVERIFY(QFile::exists(user.dated(QDate::currentDate().toString("yyyyMMdd")) + "Muhasebe.z"));
    }

    // An older copy stored the database's row, not its name: the row of the
    // server's list names it, as the window's first reading does, and stays.
    void olderCopysRow() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        user.store({{"Secili Database", QString()}, {"Liste Sirasi", "6"}});
        Ran r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QString folder = user.dated(QDate::currentDate().toString("yyyyMMdd"));
        QVERIFY(QFile::exists(folder + "Şirket_Arşiv.z"));
        QCOMPARE(user.stored("Secili Database"), QStringLiteral("Şirket_Arşiv"));
        QCOMPARE(user.stored("Secili Databaseler"), QStringLiteral("Şirket_Arşiv"));

        user.store({{"Secili Database", QString()}, {"Secili Databaseler", QString()}});
        QVERIFY2(server.stopHoldingPort(), qPrintable(server.error()));
        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QVERIFY2(r.err.startsWith("Database listesi okunamadı: Sunucuya ulaşılamadı") &&
                     r.err.contains("20009"),
                 qPrintable(describe(r)));
        QCOMPARE(user.log().last().kod, quint8(4));
        QCOMPARE(user.log().last().aciklama, QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !"));
        const Ran st = user.run({"--status"});
        QVERIFY2(st.out.contains(QRegularExpression("Nedeni +: Database listesi okunamadı: Sunucuya ulaşılamadı")),
                 qPrintable(st.out));
    }

    // The gap comes from what the program recorded when backups completed:
    // the activity log's code-1 entries and the verified archives in the
    // dated folders' manifests. "En Son Yedekleme" holds the time of a first
    // start here, as it does on a machine that never made a backup.
    void overdue_data() {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("record");  // "log", "manifest", "other archives" or "none"
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<int>("overdueDays");  // 0: not overdue, -1: never backed up
        // As a monitoring check reads it: 0 OK, 1 past the period (a gap
        // coming), 2 a gap (the period plus a day, or never backed up).
        QTest::addColumn<int>("exitCode");
        QTest::newRow("daily, yesterday") << "1" << "log" << 1 << 0 << 0;
        QTest::newRow("daily, two days ago") << "1" << "log" << 2 << 0 << 1;
        QTest::newRow("daily, period plus a day passed") << "1" << "log" << 3 << 3 << 2;
        QTest::newRow("weekly, seven days ago") << "5" << "log" << 7 << 0 << 0;
        QTest::newRow("weekly, eight days ago") << "5" << "log" << 8 << 0 << 1;
        QTest::newRow("weekly, nine days ago") << "5" << "log" << 9 << 9 << 2;
        QTest::newRow("automatic backups off") << "0" << "log" << 30 << 0 << 0;
        QTest::newRow("never backed up") << "1" << "none" << 0 << -1 << 2;
        QTest::newRow("never backed up, automatic backups off") << "0" << "none" << 0 << 0 << 0;
        QTest::newRow("log cleared, a verified archive") << "1" << "manifest" << 2 << 0 << 1;
        QTest::newRow("log cleared, an old verified archive") << "1" << "manifest" << 4 << 4 << 2;
        QTest::newRow("another database's or an unverified archive")
            << "1" << "other archives" << 1 << -1 << 2;
    }
    void overdue() {
        QFETCH(QString, period);
        QFETCH(QString, record);
        QFETCH(int, daysAgo);
        QFETCH(int, overdueDays);
        QFETCH(int, exitCode);
        User user;
        user.store({{"Server Adi", "127.0.0.1,9"},
                    {"Databaselemi", "1"},
                    {"Secili Database", "Muhasebe"},
                    {"Hedef Surucu", user.home()},
                    {"Backup Periyodu", period},
                    {"En Son Yedekleme", generalDateTime(QDateTime::currentDateTime())}});
        const QDateTime at = parseGeneralDateTime(day(-daysAgo));
        if (record == "log") {
            QVERIFY(QDir().mkpath(user.programFolder()));
            ActivityLog log;
            QVERIFY(log.open(user.file("yedekleme.log")));
            QVERIFY(log.append(1, "YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ", at));
            QVERIFY(log.append(3, "PROGRAM SONLANDIRILDI", at.addSecs(60)));
        } else if (record != "none") {
            const QString folder = user.dated(at.date().toString("yyyyMMdd"));
            QVERIFY(QDir().mkpath(folder));
            auto entry = [&](const QString& database, bool verified) {
                return ManifestEntry{database + ".z",      ManifestEntry::Kind::Database,
                                     database,             "SUNUCU",
                                     10,                   QByteArray(32, 'h'),
                                     at,                   verified};
            };
            const QList<ManifestEntry> entries =
                record == "manifest" ? QList{entry("Muhasebe", true)}
                                     : QList{entry("Stok", true), entry("Muhasebe", false)};
            QVERIFY(updateManifest(folder, entries));
        }
        const Ran st = user.run({"--status", "--json"});
        const QJsonObject o = QJsonDocument::fromJson(st.out.toUtf8()).object();
        QCOMPARE(st.exitCode, exitCode);
        QCOMPARE(o["gecikti"].toBool(), overdueDays != 0);
        QCOMPARE(o["gecikmeGun"].toInt(), overdueDays);
        QCOMPARE(o["sonYedekleme"].isNull(), record == "none" || record == "other archives");
        const Ran text = user.run({"--status"});
        const QString gap =
            overdueDays < 0 ? QStringLiteral("GECİKTİ: hiç yedekleme yapılmadı")
                            : QStringLiteral("GECİKTİ: son yedekleme %1 gün önce").arg(overdueDays);
        QVERIFY2(text.out.contains(gap) == (overdueDays != 0), qPrintable(text.out));
        const QString last = o["sonYedekleme"].isNull() ? QStringLiteral("yok (hiç yedekleme yapılmadı)")
                                                        : generalDateTime(at);
        QVERIFY2(text.out.contains(
                     QRegularExpression("Son yedekleme +: " + QRegularExpression::escape(last))),
                 qPrintable(text.out));
    }

    // An activity log that is there but cannot be read tells nothing of the
    // backups: a monitoring check's "unknown", not "all is well".
    void statusUnknownWithAnUnreadableLog() {
        User user;
        user.store({{"Server Adi", "127.0.0.1,9"},
                    {"Secili Database", "Muhasebe"},
                    {"Hedef Surucu", user.home()},
                    {"Backup Periyodu", "0"}});
        QVERIFY(QDir().mkpath(user.file("yedekleme.log")));
        const Ran st = user.run({"--status"});
        QVERIFY2(st.exitCode == 3, qPrintable(describe(st)));
    }

    // A run already writing into the backup root makes a second one fail
    // clearly; Ctrl-C then stops the first as the window's DURDUR does:
    // logged as the user's stop, nothing half-written left, its raw file gone.
    void runInProgressAndCtrlC() {
        StandIn server;
        User user;
        QProcess first;
        QString seen;
        QVERIFY2(startRunThatHangs(server, user, first, &seen), qPrintable(seen));
        QVERIFY(QTest::qWaitFor([&] { return server.log().contains("BACKUP silent at"); }, 30000));

        const Ran second = user.run({"--run-backup"});
        QVERIFY2(second.exitCode == 1, qPrintable(describe(second)));
        QVERIFY2(second.err.contains("başka bir yedekleme yazıyor"), qPrintable(describe(second)));
        QCOMPARE(user.log().last().kod, quint8(4));
        // The first run's note is that live run's, not a dead one's.
        QVERIFY2(!second.err.contains("YARIM KALDI"), qPrintable(describe(second)));
        QVERIFY(QFile::exists(user.file("yedekleme-suruyor")));

        ::kill(pid_t(first.processId()), SIGINT);
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 1);
        QVERIFY(QString::fromUtf8(first.readAllStandardError())
                    .contains("Yedekleme iptal edildi: kullanıcı durdurdu."));
        const QList<LogKaydi> log = user.log();
        QCOMPARE(log.last().kod, quint8(3));
        // The stop's failure, in the window's words, right before the end's entry.
        QVERIFY(log.size() >= 2);
        QCOMPARE(log[log.size() - 2].kod, quint8(4));
        QCOMPARE(log[log.size() - 2].aciklama, QStringLiteral("YEDEKLEME İPTAL EDİLDİ: kullanıcı durdurdu"));
        QCOMPARE(countCode(log, 1), 0);
        QVERIFY(user.detailLog().contains("Yedekleme iptal edildi: kullanıcı durdurdu."));
        // No archive under a final name, no raw file the server was cut off
        // writing, and no note of a run that died.
        const QString folder = user.dated(QDate::currentDate().toString("yyyyMMdd"));
        QCOMPARE(QDir(folder).entryList({"*.z"}, QDir::Files), QStringList());
        QCOMPARE(QDir(folder).entryList({"*.bak*"}, QDir::Files), QStringList());
        QVERIFY(!QFile::exists(user.file("yedekleme-suruyor")));
    }

    // Several backups started together, round after round (one writes, the
    // others find the backup folder taken): the end of every run the detail
    // log tells has its record in the activity log, none written over by
    // another run's.
    void concurrentRunsKeepEveryRecord() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server);
        constexpr int kRounds = 4;
        constexpr int kRuns = 4;
        for (int round = 0; round < kRounds; ++round) {
            QProcess runs[kRuns];
            for (QProcess& p : runs) user.start(p, {"--run-backup"});
            for (QProcess& p : runs) QVERIFY(p.waitForFinished(120000));
        }
        const QString detail = user.detailLog();
        const QString done = QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ");
        const QString failed = QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !");
        QCOMPARE(detail.count(done) + detail.count(failed), kRuns * kRounds);
        QCOMPARE(QFileInfo(user.file("yedekleme.log")).size() % LogKaydi::kSize, 0);
        const QList<LogKaydi> log = user.log();
        QCOMPARE(countCode(log, 1), detail.count(done));
        int failures = 0;
        for (const LogKaydi& k : log) failures += k.kod == 4 && k.aciklama == failed;
        QCOMPARE(failures, detail.count(failed));
    }

    // A run killed outright (a power cut) is told by the next command that
    // starts, even with nobody ever opening the window.
    void aKilledRunIsToldByTheNextRun() {
        StandIn server;
        User user;
        QProcess first;
        QString seen;
        QVERIFY2(startRunThatHangs(server, user, first, &seen), qPrintable(seen));
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(30000));
        QVERIFY(QFile::exists(user.file("yedekleme-suruyor")));

        QVERIFY2(server.stopHoldingPort(), qPrintable(server.error()));
        const Ran next = user.run({"--run-backup"});
        QVERIFY2(next.exitCode == 1, qPrintable(describe(next)));
        QVERIFY2(next.err.contains("ÖNCEKİ YEDEKLEME YARIM KALDI ! ") &&
                     next.err.contains("tarihinde başlayan yedekleme bitmedi"),
                 qPrintable(describe(next)));
        const QList<LogKaydi> log = user.log();
        QVERIFY(log.size() >= 2);
        QCOMPARE(log[log.size() - 2].kod, quint8(4));
        QCOMPARE(log[log.size() - 2].aciklama, QStringLiteral("ÖNCEKİ YEDEKLEME YARIM KALDI !"));
        QVERIFY(!QFile::exists(user.file("yedekleme-suruyor")));
    }

    // Of several databases, each one's newest archive that reads back whole is
    // named, and one without any is told.
    void verifyArchivesNamesEachDatabase() {
        User user;
        user.store({{"Server Adi", "127.0.0.1,9"}, {"Hedef Surucu", user.home()}});
        const QStringList days{"20261031", "20261101"};
        for (const QString& day : days) {
            const QString folder = user.dated(day);
            QVERIFY(QDir().mkpath(folder));
            QList<ManifestEntry> entries;
            for (const QString db : {"Muhasebe", "Stok", "Personel"}) {
                if (db == "Stok" && day == days[1]) continue;
                const QByteArray data = (day + db).toUtf8().repeated(100);
                QVERIFY(writeFile(folder + db + ".z", data));
                ManifestEntry e;
                e.archive = db + ".z";
                e.kind = ManifestEntry::Kind::Database;
                e.source = db;
                e.size = data.size();
                e.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
                entries << e;
            }
            QVERIFY(updateManifest(folder, entries));
        }
        QVERIFY(QFile::remove(user.dated(days[1]) + "Muhasebe.z"));
        for (const QString& day : days) QVERIFY(QFile::remove(user.dated(day) + "Personel.z"));
        const Ran r = user.run({"--verify-archives"});
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        for (const QString& line :
             {"Database Muhasebe: en yeni sağlam arşivi " + user.dated(days[0]) + "Muhasebe.z",
              "Database Stok: en yeni sağlam arşivi " + user.dated(days[0]) + "Stok.z",
              QStringLiteral("Database Personel: sağlam arşivi yok.")})
            QVERIFY2(r.out.contains(line), qPrintable(r.out));
    }

    void verifyArchives() {
        User user;
        user.store({{"Server Adi", "127.0.0.1,9"}, {"Hedef Surucu", user.home()}});
        const QString folder = user.dated("20261101");
        QVERIFY(QDir().mkpath(folder));
        QList<ManifestEntry> entries;
        for (const QString name : {"Muhasebe.z", "a.xls.z"}) {
            const QByteArray data = name.toUtf8().repeated(1000);
            QVERIFY(writeFile(folder + name, data));
            ManifestEntry e;
            e.archive = name;
            e.source = "/kaynak/" + name;
            e.size = data.size();
            e.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
            entries << e;
        }
        QVERIFY(updateManifest(folder, entries));

        Ran r = user.run({"--verify-archives"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY(r.out.contains("2 arşiv sağlam, 0 sorun"));

        QFile a(folder + "a.xls.z");
        QVERIFY(a.open(QIODevice::ReadWrite));
        a.seek(10);
        a.write("!");
        a.close();
        QVERIFY(QFile::remove(folder + "Muhasebe.z"));
        r = user.run({"--verify-archives"});
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QVERIFY2(r.out.contains("BOZUK: " + folder + "a.xls.z (SHA-256"), qPrintable(r.out));
        QVERIFY2(r.out.contains("EKSİK: " + folder + "Muhasebe.z"), qPrintable(r.out));
        QVERIFY(r.err.contains("Bozuk ya da eksik arşiv var."));
    }

    // The service at its set minute: it backs up once, a second scheduler of
    // the same user is refused, --status sees it, and a stop ends it cleanly.
    void schedulerRunsOnce() {
        if (User::fakeTimeLibrary().isEmpty())
            QSKIP("faketime is not installed (tools/deps.sh installs it)");
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server, "30.10.2026 19:00:10");
        QProcess service;
        user.start(service, {"--scheduler"}, "2026-11-01 19:00:05");
        QString seen;
        QVERIFY2(waitForOutput(service, &seen, "Son yedekleme: 01.11.2026 19:00:"), qPrintable(seen));
        QVERIFY(seen.contains("Zamanlayıcı çalışıyor: Her Akşam Otomatik Yedekle, saat 19:00."));
        QVERIFY(seen.contains("Otomatik yedekleme başlıyor: " + user.dated("20261101")));
        QVERIFY(QFile::exists(user.dated("20261101") + "Muhasebe.z"));
        QCOMPARE(countCode(user.log(), 1), 1);
        QVERIFY(user.stored("En Son Yedekleme").startsWith("01.11.2026 19:00:"));

        const Ran second = user.run({"--scheduler"});
        QVERIFY2(second.exitCode == 1, qPrintable(describe(second)));
        QVERIFY2(second.err.contains(QStringLiteral("zaten çalışıyor (işlem %1)").arg(service.processId())),
                 qPrintable(describe(second)));
        const Ran st = user.run({"--status", "--json"});
        QCOMPARE(QJsonDocument::fromJson(st.out.toUtf8())["zamanlayiciServisi"].toBool(), true);

        service.terminate();
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(QString::fromUtf8(service.readAllStandardOutput()).contains("Zamanlayıcı durdu."));
        QCOMPARE(user.log().last().kod, quint8(3));
        QCOMPARE(countCode(user.log(), 1), 1);
        // Its lock died with it.
        const Ran after = user.run({"--status", "--json"});
        QCOMPARE(QJsonDocument::fromJson(after.out.toUtf8())["zamanlayiciServisi"].toBool(), false);
    }

    void stoppingTheServiceCancelsItsRun() {
        if (User::fakeTimeLibrary().isEmpty())
            QSKIP("faketime is not installed (tools/deps.sh installs it)");
        StandIn server;
        QVERIFY2(server.start({"--silent-at-percent", "30"}), qPrintable(server.error()));
        User user;
        user.storeBackupOf(server, "30.10.2026 19:00:10");
        QProcess service;
        user.start(service, {"--scheduler"}, "2026-11-01 19:00:05");
        QString seen;
        QVERIFY2(waitForOutput(service, &seen, "DATABASE YEDEĞİ ALINIYOR..."), qPrintable(seen));
        service.terminate();
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(QString::fromUtf8(service.readAllStandardError()).contains("Yedekleme iptal edildi."));
        const QList<LogKaydi> log = user.log();
        QCOMPARE(log.size(), 1);  // the stop's entry alone: the run reported nothing
        QCOMPARE(log.last().kod, quint8(3));
        QCOMPARE(QDir(user.dated("20261101")).entryList({"*.z"}, QDir::Files), QStringList());
        QCOMPARE(user.stored("En Son Yedekleme"), QStringLiteral("30.10.2026 19:00:10"));
    }
};

QTEST_GUILESS_MAIN(TstCliProgram)
#include "tst_cli_program.moc"
