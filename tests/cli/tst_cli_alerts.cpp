// The real program telling someone away from the desk: the scheduler service
// mails and posts a gap at its start, once a day across restarts; a
// command-line run mails its own failure, goes on when the mail server is
// down, and leaves the metrics file after a good run and a failed one. A
// real SMTP server (aiosmtpd), a local hook server and the Prometheus
// client's parser read what the program sent and wrote.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "archive/manifest.h"
#include "support/files.h"
#include "support/helperserver.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

QList<QJsonObject> jsonLines(const QString& path) {
    QList<QJsonObject> out;
    for (const QByteArray& line : readFile(path).split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

// A user of the machine as the program sees one, all in one temporary folder,
// with the database "Muhasebe" on `server` backed up into the home folder.
class User {
public:
    User() {
        QDir().mkpath(home());
        QDir().mkpath(dir_.filePath("run"));
        QDir().mkpath(programFolder());
        QFile::setPermissions(dir_.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString home() const { return dir_.filePath("home"); }
    QString programFolder() const { return dir_.filePath("program"); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString detailLog() const {
        return QString::fromUtf8(readFile(programFolder() + "/yedekleme-ayrinti.log"));
    }

    void store(const std::map<QString, QString>& values) const {
        QSettings s(home() + "/.config/Morvane/Morvane Backup.conf", QSettings::IniFormat);
        s.beginGroup("Ayarlar");
        for (const auto& [k, v] : values) s.setValue(k, v);
    }
    void storeBackupOf(const QString& server, const QString& time = "19:00") const {
        store({{"Server Adi", server},
               {"Kullanici Adi", StandIn::kLogin},
               {"Databaselemi", "1"},
               {"Secili Database", "Muhasebe"},
               {"Hedef Surucu", home()},
               {"Backup Periyodu", "1"},
               {"Yedekleme Saati", time},
               {"En Son Yedekleme", "01.01.2026 19:00:00"}});
        const QString folder = home() + "/.local/share/Morvane/Morvane Backup";
        QDir().mkpath(folder);
        QVERIFY(writeFile(folder + "/sifre", StandIn::defaultPassword().toUtf8()));
        QFile::setPermissions(folder + "/sifre", QFile::ReadOwner | QFile::WriteOwner);
    }
    void storeMailTo(int port, const QString& when) const {
        store({{"E-posta Sunucusu", QString("smtp://127.0.0.1:%1").arg(port)},
               {"E-posta Gonderen", "yedek@ornek.example"},
               {"E-posta Alicilar", "bt@ornek.example"},
               {"E-posta Ne Zaman", when}});
    }
    // A verified archive of Muhasebe of `bytes` in the dated folder of `at`'s day.
    void plantArchive(const QDateTime& at, qint64 bytes) const {
        const QString folder = home() + "/MorvaneBackup/" + at.date().toString("yyyyMMdd");
        QVERIFY(QDir().mkpath(folder));
        ManifestEntry e{"Muhasebe.z", ManifestEntry::Kind::Database, "Muhasebe", "sunucu",
                        bytes, QByteArray(32, 'x'), at, true, -1, {}};
        QVERIFY(writeFile(folder + "/" + manifestFileName(), formatManifest({e})));
    }

    // `fakeTime`: the program's clock starts there and runs on.
    void start(QProcess& p, const QStringList& args, const QString& fakeTime = {}) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* k : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                              "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "FREETDSCONF",
                              "SSL_CERT_FILE"})
            e.remove(QString::fromLatin1(k));
        e.insert("HOME", home());
        e.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        e.insert("MORVANE_PROGRAM_DIR", programFolder());
        if (!fakeTime.isEmpty()) {
            for (const QString& d : QDir("/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs))
                if (QFile::exists("/usr/lib/" + d + "/faketime/libfaketime.so.1"))
                    e.insert("LD_PRELOAD", "/usr/lib/" + d + "/faketime/libfaketime.so.1");
            e.insert("FAKETIME", "@" + fakeTime);
        }
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(MORVANE_APP_PATH), args);
        QVERIFY(p.waitForStarted());
    }
    int run(const QStringList& args, QString* output) const {
        QProcess p;
        start(p, args);
        if (!p.waitForFinished(180000)) p.kill();
        p.waitForFinished();
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir dir_;
};

// The metrics file as the collector reads it: family -> value of the one sample.
QMap<QString, double> readMetrics(const QString& path) {
    QProcess p;
    p.start(debianPython(), {MORVANE_SOURCE_DIR "/tests/support/prom_check.py", path});
    p.waitForFinished(60000);
    QMap<QString, double> out;
    if (p.exitCode() != 0) return out;
    const QJsonObject families = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const QString& name : families.keys())
        for (const QJsonValue s : families[name]["samples"].toArray())
            if (s["labels"]["database"].toString() == "Muhasebe") out[name] = s["value"].toDouble();
    return out;
}

}  // namespace

class TstCliAlerts : public QObject {
    Q_OBJECT

private slots:
    // A week without a good backup: the service tells it by mail and by the
    // hook at its start; started again the same day it does not, the next
    // day it does.
    void gapOncePerDay() {
        User user;
        HelperServer smtp, hook;
        QVERIFY2(smtp.start("smtp_server.py", {"--out", user.file("mail.jsonl"), "--tls", "none"}),
                 qPrintable(smtp.error()));
        QVERIFY2(hook.start("hook_server.py", {"--out", user.file("hook.jsonl"), "--status", "204"}),
                 qPrintable(hook.error()));
        // Nothing is due at these times: the notices are the gap's alone.
        user.storeBackupOf("127.0.0.1,1", "23:30");
        user.storeMailTo(smtp.port(), "hata");
        user.store({{"Web Kancasi", QString("http://127.0.0.1:%1/kanca").arg(hook.port())}});
        const QDateTime weekAgo(QDate(2026, 11, 1), QTime(19, 5));
        user.plantArchive(weekAgo, 4096);

        struct Start {
            const char* at;
            int mails;  // in all, once it has looked at the gap
        };
        const Start starts[] = {{"2026-11-08 10:00:00", 1},
                                {"2026-11-08 16:00:00", 1},
                                {"2026-11-09 09:00:00", 2}};
        int looked = 0;
        for (const Start& s : starts) {
            QProcess service;
            user.start(service, {"--scheduler"}, s.at);
            ++looked;
            // The gap is in the detail log before it is sent; the stop waits
            // for whatever is still on its way.
            QVERIFY2(QTest::qWaitFor([&] { return user.detailLog().count("otomatik yedekleme gecikti") >= looked; },
                                     60000),
                     qPrintable(user.detailLog()));
            service.terminate();
            QVERIFY(service.waitForFinished(120000));
            const QList<QJsonObject> mails = jsonLines(user.file("mail.jsonl"));
            QCOMPARE(mails.size(), s.mails);
            QCOMPARE(jsonLines(user.file("hook.jsonl")).size(), s.mails);
            const QString subject = mails.last()["subject"].toString();
            QVERIFY2(subject.contains("GECİKME") && subject.contains("Muhasebe"), qPrintable(subject));
            QVERIFY(mails.last()["body"].toString().contains("01.11.2026 19:05:00"));
            const QJsonObject posted = jsonLines(user.file("hook.jsonl")).last()["json"].toObject();
            QCOMPARE(posted["olay"].toString(), QStringLiteral("yedekleme_gecikti"));
        }
        QCOMPARE(int(QFile(user.programFolder() + "/yedekleme-uyari").permissions() & 0x0077), 0);
    }

    // A command-line run tells its own result; the channel's trouble never
    // changes the run's; the metrics file follows good runs and failures.
    void runBackupTells_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("smtpUp");
        QTest::addColumn<int>("mails");
        QTest::newRow("a failure, hata: one mail") << true << "hata" << true << 1;
        QTest::newRow("a good run, hata: none") << false << "hata" << true << 0;
        QTest::newRow("a good run, hepsi, mail server down") << false << "hepsi" << false << 0;
    }
    void runBackupTells() {
        QFETCH(bool, fails);
        QFETCH(QString, when);
        QFETCH(bool, smtpUp);
        QFETCH(int, mails);
        User user;
        StandIn server;
        QVERIFY2(server.start(fails ? QStringList{"--fail-after-percent", "50"} : QStringList()),
                 qPrintable(server.error()));
        HelperServer smtp;
        int port = freeLoopbackPort();
        if (smtpUp) {
            QVERIFY2(smtp.start("smtp_server.py", {"--out", user.file("mail.jsonl"), "--tls", "none"}),
                     qPrintable(smtp.error()));
            port = smtp.port();
        }
        user.storeBackupOf(server.server());
        user.storeMailTo(port, when);
        user.store({{"Olcum Klasoru", user.file("olcum")}});
        QDir().mkpath(user.file("olcum"));
        // An older good backup: a failure leaves it the last good one.
        const QDateTime older(QDate(2026, 1, 2), QTime(19, 5));
        user.plantArchive(older, 4242);

        QString output;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QCOMPARE(user.run({"--run-backup"}, &output), fails ? 1 : 0);
        const QList<QJsonObject> got = jsonLines(user.file("mail.jsonl"));
        QCOMPARE(got.size(), mails);
        if (mails) {
            QVERIFY(got.first()["subject"].toString().contains("Muhasebe"));
            const QString body = got.first()["body"].toString();
            QVERIFY2(body.contains("Nedeni: ") && body.contains("Muhasebe") &&
                         body.contains("02.01.2026 19:05:00"),
                     qPrintable(body));
        }
        QCOMPARE(user.detailLog().contains("e-postayla gönderilemedi"), !smtpUp);
        QVERIFY2(!output.contains("bildirimi beklenen sürede"), qPrintable(output));

        const QMap<QString, double> m = readMetrics(user.file("olcum/morvane_backup.prom"));
        QVERIFY2(!m.isEmpty(), "no metrics file the parser reads");
        QCOMPARE(m["morvane_backup_last_run_success"], fails ? 0.0 : 1.0);
        if (fails) {
            QCOMPARE(m["morvane_backup_last_success_timestamp_seconds"],
                     double(older.toSecsSinceEpoch()));
            QCOMPARE(m["morvane_backup_last_success_size_bytes"], 4242.0);
        } else {
            QVERIFY(m["morvane_backup_last_success_timestamp_seconds"] >= before.toSecsSinceEpoch());
            QVERIFY(m["morvane_backup_last_success_size_bytes"] > 0);
        }
        QVERIFY(m["morvane_backup_last_run_duration_seconds"] >= 0);
        QCOMPARE(m["morvane_backup_last_remote_copy_timestamp_seconds"], 0.0);
    }
};

QTEST_GUILESS_MAIN(TstCliAlerts)
#include "tst_cli_alerts.moc"
