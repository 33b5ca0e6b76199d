// The notification channels: mail through a real SMTP server (plain,
// STARTTLS, TLS from the start; logins by PLAIN and LOGIN), the web hook
// through a local HTTP server, the metrics file through the Prometheus
// client's parser. The servers decode what they received with Python's own
// libraries, the way a mail program or a collector would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include "common/paths.h"
#include "log/detaillog.h"
#include "notify/mail.h"
#include "notify/metrics.h"
#include "notify/notice.h"
#include "notify/notifier.h"
#include "settings/settingsstore.h"
#include "support/helperserver.h"

using namespace morvane;
using namespace morvane::notify;
using morvane::testing::HelperServer;

namespace {

// The SMTP password for login rows. It mixes a colon, a space and a non-ASCII letter, and the mail
// tests check that it never reaches the detail log.
const QString kPassword = QStringLiteral("Gizli:Şifre 1");
// A non-ASCII database name, checked in the subject, the body, the hook's JSON and the
// last-backups list.
const QString kDatabase = QStringLiteral("Muhasebe_Şirket");
// Carried only by notices of a kind other than RunOk, so its presence in the mail body and the
// hook's "neden" and "text" fields shows the reason travels with failures.
const QString kReason = QStringLiteral("Database yedeği alınamadı: Sunucuya ulaşılamadı (20009)");

// Builds one fixed notice per kind so every channel test compares against the same facts. The
// server name holds a backslash and a non-ASCII letter, which every channel has to carry through
// unchanged.
Notice notice(Notice::Kind kind) {
    Notice n;
    n.kind = kind;
    n.server = QStringLiteral("SUNUCU\\ŞUBE");
    n.databases = {kDatabase};
    n.machine = QStringLiteral("yedek-pc");
    n.started = QDateTime(QDate(2026, 3, 1), QTime(19, 0, 0));
    n.ended = QDateTime(QDate(2026, 3, 1), QTime(19, 4, 30));
    n.archiveFolder = QStringLiteral("/yedek/MorvaneBackup/20260301/");
    n.lastBackups = {{kDatabase, QDateTime(QDate(2026, 2, 28), QTime(19, 5, 0))}};
    // Only RunOk gets the success result and no reason; failures, gaps and dead runs all get the
    // failure result plus kReason.
    if (kind == Notice::Kind::RunOk) {
        n.result = QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ");
    } else {
        n.result = QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !");
        n.reason = kReason;
    }
    return n;
}

// Reads what a helper server wrote, one JSON object per non-blank line, so the list's size is the
// number of messages or posts received. A missing file yields an empty list, which tests read as
// nothing received.
QList<QJsonObject> jsonLines(const QString& path) {
    QFile f(path);
    QList<QJsonObject> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

// Returns an empty string when the file cannot be opened, so detailLog() before anything is logged
// makes contains() checks on the password simply come out false.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}


// A private program folder (the detail log), settings store and certificate.
class Place {
public:
    // Points the program folder and the user-scope native settings path into the temporary
    // directory, so the detail log and the settings the code under test reads and writes stay
    // private to one test.
    Place() {
        setProgramFolder(dir_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("config"));
    }
    // Runs before dir_ is destroyed, because members die after the destructor body, so the program
    // folder is cleared while the directory still exists.
    ~Place() { setProgramFolder(QString()); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString detailLog() const { return readText(file(DetailLog::fileName())); }

    // Writes each key/value pair through SettingsStore and syncs, so a later readNotifySettings()
    // sees them.
    void store(const QList<std::pair<const SettingKey*, QString>>& values) {
        SettingsStore s;
        for (const auto& [key, value] : values) s.setValue(*key, value);
        QVERIFY(s.sync());
    }

    // A certificate for 127.0.0.1 that the test trusts by its file.
    bool makeCertificate() {
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                 key(), "-out", cert()});
        // False if openssl cannot be started or fails, which the callers turn into a test failure.
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    // The same file is handed to the server as its certificate and to the settings as the one file
    // to trust.
    QString cert() const { return file("smtp-cert.pem"); }
    QString key() const { return file("smtp-key.pem"); }

private:
    QTemporaryDir dir_;
};

// With this policy a lasting outage or an HTTP 500 is tried three times in all, as mailFailures
// and webHook expect, while the test stays quick.
constexpr RetryPolicy kQuickRetries{3, 20, 2};

}  // namespace

class TstNotify : public QObject {
    Q_OBJECT

private slots:
    // Removes any certificate file named in the environment, so trust comes only from the file the
    // settings name; the "untrusted" case depends on that.
    void initTestCase() { qunsetenv("SSL_CERT_FILE"); }

    void sendWhen_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("sends");
        using K = Notice::Kind;
        QTest::newRow("hata: a failure") << "hata" << int(K::RunFailed) << true;
        QTest::newRow("hata: a gap") << "hata" << int(K::Gap) << true;
        QTest::newRow("hata: a dead run") << "hata" << int(K::DeadRun) << true;
        QTest::newRow("hata: a good run") << "hata" << int(K::RunOk) << false;
        // Spaces and a capital letter around the value check that parsing trims and ignores case.
        QTest::newRow("hepsi: a good run") << " Hepsi " << int(K::RunOk) << true;
        QTest::newRow("hepsi: a failure") << "hepsi" << int(K::RunFailed) << true;
    }
    void sendWhen() {
        QFETCH(QString, setting);
        QFETCH(int, kind);
        QFETCH(bool, sends);
        const auto when = parseSendWhen(setting);
        QVERIFY(when);
        QCOMPARE(notify::sends(*when, Notice::Kind(kind)), sends);
        // An unknown value parses to nothing rather than to a default.
        QVERIFY(!parseSendWhen(QStringLiteral("bazen")));
    }

    // The subject travels as encoded words no line of which is too long, cut
    // between letters, never inside one.
    void encodedSubject_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "Backup OK";
        QTest::newRow("Turkish") << "Yedekleme başarısız: Şirket_Arşiv";
        QTest::newRow("long, folded") << QString("[Morvane Yedekleme] GECİKME: ") +
                                             QString("Muhasebe_Şirket_Öğrenci_Çağrı ").repeated(6);
        // Each repeat is a two-byte and a four-byte UTF-8 letter, 240 bytes in all. That is far
        // more than one 75-character word holds, so the header must fold many times, and any byte
        // cut would land inside a letter.
        QTest::newRow("four-byte letters at every cut") << QString("ğ😀").repeated(40);
        // Text that already looks like an encoded word must itself be encoded. If it were sent
        // raw, the decoder below would turn it into "x" and the compare would fail.
        QTest::newRow("looks encoded") << "=?UTF-8?B?eA==?= düz";
    }
    void encodedSubject() {
        QFETCH(QString, text);
        const QByteArray header = encodedHeader("Subject", text);
        QVERIFY(header.endsWith("\r\n"));
        // Dropping the final CRLF and splitting on '\n' leaves a '\r' at the end of each folded
        // line, which is removed next.
        QList<QByteArray> lines = header.chopped(2).split('\n');
        QString decoded;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) line.chop(1);
            // 78 characters is the line length RFC 5322 recommends for headers.
            QVERIFY2(line.size() <= 78, line.constData());
            for (const char c : line) QVERIFY(quint8(c) >= 0x20 && quint8(c) < 0x7f);
            // Continuation lines must start with whitespace for a mail reader to join them back
            // into one header.
            QVERIFY(i == 0 ? line.startsWith("Subject: ") : line.startsWith(' '));
            // 9 is the length of "Subject: "; 1 drops the folding space, which RFC 2047 ignores
            // between adjacent encoded words.
            line = i == 0 ? line.mid(9) : line.mid(1);
            // A piece that is not an encoded word is taken as plain ASCII text as it stands.
            if (!line.startsWith("=?")) {
                decoded += QString::fromLatin1(line);
                continue;
            }
            // 75 characters is RFC 2047's limit for one encoded word.
            QVERIFY(line.startsWith("=?UTF-8?B?") && line.endsWith("?=") && line.size() <= 75);
            // A stateless decoder decodes each word alone, so a letter split across two words
            // shows up as an error instead of being joined silently.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // 10 is the length of "=?UTF-8?B?"; chopped(2) removes the closing "?=".
            decoded += utf8.decode(QByteArray::fromBase64(line.mid(10).chopped(2)));
            QVERIFY2(!utf8.hasError(), "a word cut inside a letter");
        }
        QCOMPARE(decoded, text);
    }

    // A notice through a real SMTP server, as a mail program reads it.
    void mail_data() {
        QTest::addColumn<QString>("tls");        // none, starttls, implicit
        // Names the single login mechanism the helper server offers; empty means the server asks
        // for no login.
        QTest::addColumn<QString>("mechanism");  // the one login the server offers; empty: none
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("messages");
        using K = Notice::Kind;
        QTest::newRow("a failure, hata") << "none"
                                         << ""
                                         << "hata" << int(K::RunFailed) << 1;
        QTest::newRow("a good run, hata") << "none"
                                          << ""
                                          << "hata" << int(K::RunOk) << 0;
        QTest::newRow("a good run, hepsi") << "none"
                                           << ""
                                           << "hepsi" << int(K::RunOk) << 1;
        // An empty setting is accepted as the default, and that default still mails a gap.
        QTest::newRow("a gap, the default") << "none"
                                            << ""
                                            << "" << int(K::Gap) << 1;
        QTest::newRow("STARTTLS, AUTH PLAIN") << "starttls"
                                              << "PLAIN"
                                              << "hata" << int(K::RunFailed) << 1;
        QTest::newRow("TLS from the start, AUTH LOGIN") << "implicit"
                                                        << "LOGIN"
                                                        << "hata" << int(K::RunFailed) << 1;
    }
    void mail() {
        QFETCH(QString, tls);
        QFETCH(QString, mechanism);
        QFETCH(QString, when);
        QFETCH(int, kind);
        QFETCH(int, messages);
        Place place;
        QStringList args{"--out", place.file("mail.jsonl"), "--tls", tls};
        // Both TLS modes need the server to present the test certificate.
        if (tls != "none") {
            QVERIFY(place.makeCertificate());
            args << "--cert" << place.cert() << "--key" << place.key();
        }
        // Only login rows give the server a user and password to demand; the address is reused as
        // the user name in settings.
        if (!mechanism.isEmpty())
            args << "--user"
                 << "yedek@ornek.example"
                 << "--password" << kPassword << "--mechanisms" << mechanism;
        HelperServer smtp;
        QVERIFY2(smtp.start("smtp_server.py", args), qPrintable(smtp.error()));
        // Implicit TLS is chosen by the smtps scheme; STARTTLS runs over a plain smtp URL, and the
        // server's --tls flag decides whether it is offered.
        place.store({{&ayarkey::EpostaSunucusu, QString("%1://127.0.0.1:%2")
                                                    .arg(tls == "implicit" ? "smtps" : "smtp")
                                                    .arg(smtp.port())},
                     {&ayarkey::EpostaKullanici, mechanism.isEmpty() ? "" : "yedek@ornek.example"},
                     {&ayarkey::EpostaGonderen, "yedek@ornek.example"},
                     {&ayarkey::EpostaAlicilar, "bt@ornek.example, patron@ornek.example"},
                     {&ayarkey::EpostaNeZaman, when},
                     {&ayarkey::BildirimSertifikaDosyasi, tls == "none" ? "" : place.cert()}});
        NotifySettings settings = readNotifySettings();
        QVERIFY2(settings.problems.isEmpty(), qPrintable(settings.problems.join('\n')));
        // The password is not written to the store; it is set on the settings after reading, and
        // the test later checks the detail log for it.
        settings.mail.password = kPassword;
        Notifier notifier(settings);
        notifier.setRetryPolicy(kQuickRetries);
        QSignalSpy done(&notifier, &Notifier::finished);
        const Notice n = notice(Notice::Kind(kind));
        // send's result must match the row's message count. When the setting skips this kind it is
        // 0, and finished is then not waited for.
        QCOMPARE(notifier.send(n), messages);
        if (messages) {
            QVERIFY(done.wait(60000));
            // finished carries the list of failure texts as its first argument; an empty list
            // means every channel got through.
            QVERIFY2(done.first().first().toStringList().isEmpty(),
                     qPrintable(done.first().first().toStringList().join('\n')));
        }
        const QList<QJsonObject> got = jsonLines(place.file("mail.jsonl"));
        QCOMPARE(got.size(), messages);
        if (!messages) return;
        const QJsonObject m = got.first();
        // The received subject, once decoded by the server, must equal the notice's own subject,
        // non-ASCII database name included.
        QCOMPARE(m["subject"].toString(), noticeSubject(n));
        QVERIFY(m["subject"].toString().contains(kDatabase));
        // The server's parser reported no defects in the message as sent.
        QCOMPARE(m["defects"].toArray().size(), 0);
        QCOMPARE(m["from"].toString(), QStringLiteral("yedek@ornek.example"));
        QCOMPARE(m["to"].toArray().toVariantList(),
                 (QVariantList{"bt@ornek.example", "patron@ornek.example"}));
        QCOMPARE(m["contentType"].toString(), QStringLiteral("text/plain"));
        QCOMPARE(m["charset"].toString(), QStringLiteral("utf-8"));
        QVERIFY(!m["date"].toString().isEmpty() && !m["messageId"].toString().isEmpty());
        const QString body = m["body"].toString();
        for (const QString& fact :
             {QStringLiteral("Sunucu: SUNUCU\\ŞUBE"), QStringLiteral("Database: ") + kDatabase,
              QStringLiteral("Arşiv klasörü: /yedek/MorvaneBackup/20260301/"),
              kDatabase + QStringLiteral(": 28.02.2026 19:05:00"),
              QStringLiteral("Sonuç: ") + n.result})
            QVERIFY2(body.contains(fact), qPrintable(body));
        // The reason line appears exactly when the notice is not a good run.
        QCOMPARE(body.contains(QStringLiteral("Nedeni: ") + kReason),
                 kind != int(Notice::Kind::RunOk));
        // The server records whether TLS was in force and which mechanism logged in, empty when
        // there was no login.
        QCOMPARE(m["tls"].toBool(), tls != "none");
        QCOMPARE(m["mechanism"].toString(), mechanism);
        QVERIFY(!place.detailLog().contains(kPassword));
    }

    // A channel that cannot tell: the caller goes on at once, the detail log
    // gets the reason, a passing trouble is tried again and a lasting one is not.
    void mailFailures_data() {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("tries");
        QTest::newRow("server down") << "down"
                                     << "sunucuya bağlanılamadı" << 3;
        QTest::newRow("certificate of nobody trusted")
            << "untrusted"
            << "sunucunun sertifikası doğrulanamadı" << 1;
        QTest::newRow("wrong password") << "password"
                                        << "kullanıcı adı ya da şifre kabul edilmedi" << 1;
    }
    void mailFailures() {
        QFETCH(QString, trouble);
        QFETCH(QString, reason);
        QFETCH(int, tries);
        Place place;
        QVERIFY(place.makeCertificate());
        HelperServer smtp;
        // For "down" nothing listens on this free port, so connecting fails.
        int port = testing::freeLoopbackPort();
        // The other two troubles run an implicit-TLS server that expects a different password.
        // With the certificate trusted, the login is refused; with no certificate named,
        // verification fails first.
        if (trouble != "down") {
            QVERIFY2(smtp.start("smtp_server.py",
                                {"--out", place.file("mail.jsonl"), "--tls", "implicit", "--cert",
                                 place.cert(), "--key", place.key(), "--user", "yedek",
                                 "--password", "başka"}),
                     qPrintable(smtp.error()));
            port = smtp.port();
        }
        NotifySettings settings;
        // Built directly rather than read from the store; the last field is the certificate to
        // trust, left empty for the untrusted case.
        settings.mail = MailSettings{QString("smtps://127.0.0.1:%1").arg(port),
                                     "yedek",
                                     kPassword,
                                     "yedek@ornek.example",
                                     {"bt@ornek.example"},
                                     trouble == "untrusted" ? QString() : place.cert()};
        Notifier notifier(settings);
        notifier.setRetryPolicy(kQuickRetries);
        QSignalSpy done(&notifier, &Notifier::finished);
        QCOMPARE(notifier.send(notice(Notice::Kind::RunFailed)), 1);
        // The caller was not kept waiting: the send is still on its worker.
        QCOMPARE(done.count(), 0);
        QVERIFY(notifier.busy());
        QVERIFY(done.wait(60000));
        const QStringList failures = done.first().first().toStringList();
        // One channel, so exactly one failure text.
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(reason), qPrintable(failures.first()));
        // The try count appears only when there was more than one try: three for a connection
        // failure, one for a certificate or login refusal.
        QCOMPARE(failures.first().contains(QString(", %1 deneme").arg(tries)), tries > 1);
        // The failure text is written to the detail log as well, without the password.
        QVERIFY2(place.detailLog().contains(failures.first()), qPrintable(place.detailLog()));
        QVERIFY(!place.detailLog().contains(kPassword));
        // Nothing was delivered in any of these cases.
        QCOMPARE(jsonLines(place.file("mail.jsonl")).size(), 0);
    }

    void mailTlsRule_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("place");
        QTest::addColumn<int>("tls");  // -1: not a mail server
        using P = platform::HostPlace;
        QTest::newRow("smtps elsewhere")
            << "smtps://posta.ornek.example:465" << int(P::Elsewhere) << int(MailTls::Implicit);
        QTest::newRow("smtp elsewhere: STARTTLS or nothing")
            << "smtp://posta.ornek.example:587" << int(P::Elsewhere)
            << int(MailTls::StartTlsRequired);
        QTest::newRow("smtp to a name that does not resolve")
            << "smtp://posta.ornek.example:587" << int(P::Unknown)
            << int(MailTls::StartTlsRequired);
        QTest::newRow("smtp on this machine")
            << "smtp://127.0.0.1:25" << int(P::ThisMachine) << int(MailTls::StartTlsIfOffered);
        QTest::newRow("not mail") << "https://posta.ornek.example" << int(P::Elsewhere) << -1;
    }
    void mailTlsRule() {
        QFETCH(QString, url);
        QFETCH(int, place);
        QFETCH(int, tls);
        // The TLS mode follows the scheme and where the host is. smtps is always implicit; plain
        // smtp needs STARTTLS unless the host is this machine, where it is used only if offered. A
        // non-mail scheme gives no mode, -1 here.
        const auto got = mailTls(QUrl(url), platform::HostPlace(place));
        QCOMPARE(got ? int(*got) : -1, tls);
    }

    // The hook gets the facts as JSON; an answer of trouble is told, a
    // server's error tried again; the hook's secret path stays out of the log.
    void webHook_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("reason");
        QTest::newRow("taken") << 204 << 1 << "";
        // A 500 counts as passing and is tried three times under kQuickRetries; a 404 is lasting
        // and posted once.
        QTest::newRow("server error, tried again") << 500 << 3 << "sunucu HTTP 500 yanıtı verdi";
        QTest::newRow("not found, not tried again") << 404 << 1 << "sunucu HTTP 404 yanıtı verdi";
    }
    void webHook() {
        QFETCH(int, status);
        QFETCH(int, posts);
        QFETCH(QString, reason);
        Place place;
        HelperServer hook;
        QVERIFY2(hook.start("hook_server.py", {"--out", place.file("hook.jsonl"), "--status",
                                               QString::number(status)}),
                 qPrintable(hook.error()));
        // The hook URL carries a secret-looking last path segment, which must reach the server but
        // never the failure text or the detail log.
        place.store({{&ayarkey::WebKancasi,
                      QString("http://127.0.0.1:%1/kanca/GIZLI-ANAHTAR").arg(hook.port())}});
        Notifier notifier(readNotifySettings());
        notifier.setRetryPolicy(kQuickRetries);
        QSignalSpy done(&notifier, &Notifier::finished);
        const Notice n = notice(Notice::Kind::RunFailed);
        QCOMPARE(notifier.send(n), 1);
        QVERIFY(done.wait(60000));
        const QStringList failures = done.first().first().toStringList();
        // Failures are reported exactly when the row names a reason, so a 204 counts as success.
        QCOMPARE(failures.isEmpty(), reason.isEmpty());
        if (!reason.isEmpty()) {
            QVERIFY2(failures.first().contains(reason), qPrintable(failures.first()));
            QVERIFY(place.detailLog().contains(failures.first()));
            QVERIFY(!place.detailLog().contains("GIZLI"));
        }
        const QList<QJsonObject> got = jsonLines(place.file("hook.jsonl"));
        QCOMPARE(got.size(), posts);
        // The server receives the full path, secret segment included.
        QCOMPARE(got.first()["path"].toString(), QStringLiteral("/kanca/GIZLI-ANAHTAR"));
        QVERIFY(got.first()["contentType"].toString().startsWith("application/json"));
        const QJsonObject o = got.first()["json"].toObject();
        QCOMPARE(o["olay"].toString(), QStringLiteral("yedekleme_basarisiz"));
        QCOMPARE(o["sunucu"].toString(), n.server);
        QCOMPARE(o["databaseler"].toArray().toVariantList(), QVariantList{kDatabase});
        QCOMPARE(o["sonuc"].toString(), n.result);
        QCOMPARE(o["neden"].toString(), kReason);
        // Times travel as ISO strings and are compared after parsing back, so formatting
        // differences do not matter.
        QCOMPARE(QDateTime::fromString(o["baslangic"].toString(), Qt::ISODate), n.started);
        QCOMPARE(QDateTime::fromString(o["bitis"].toString(), Qt::ISODate), n.ended);
        QCOMPARE(o["arsivKlasoru"].toString(), n.archiveFolder);
        // Last successful backups are keyed by database name.
        QCOMPARE(QDateTime::fromString(o["sonBasariliYedekler"][kDatabase].toString(), Qt::ISODate),
                 n.lastBackups.first().at);
        QVERIFY(o["text"].toString().contains(kReason));
    }

    // The metrics file as the node exporter's collector reads it; names that
    // need escaping come back whole.
    void metrics_data() {
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("after a good run") << true;
        QTest::newRow("after a failure") << false;
    }
    void metrics() {
        QFETCH(bool, succeeded);
        QTemporaryDir dir;
        const QDateTime start(QDate(2026, 3, 1), QTime(19, 0, 0));
        const QDateTime last = succeeded ? start.addSecs(90) : start.addDays(-1);
        // The first database has a quote, a backslash and a non-ASCII letter in its name, the
        // second a newline. Both need escaping in Prometheus label values. The second also has a
        // null last-success time and a zero size.
        RunMetrics m{QStringLiteral("SUNUCU\\ŞUBE"),
                     start,
                     start.addSecs(90),
                     succeeded,
                     {{QStringLiteral("Muhasebe \"Ana\"\\Şirket"), last, 123456789012LL, {}},
                      {QStringLiteral("Stok\nDepo"), {}, 0, {}}}};
        QString error;
        QVERIFY2(writeMetrics(dir.path(), m, &error), qPrintable(error));
        // Hidden files are listed too, so a leftover temporary file next to the metrics file would
        // fail this check.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{metricsFileName()});
        QProcess p;
        // prom_check.py parses the file with the Prometheus client's parser and prints the metric
        // families as JSON on standard output.
        p.start(testing::debianPython(), {MORVANE_SOURCE_DIR "/tests/support/prom_check.py",
                                          dir.filePath(metricsFileName())});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonObject families = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        // Finds the sample whose unescaped server and database labels match the input. It returns
        // -1 when there is none, so a missing or mangled label fails the compare.
        auto value = [&](const char* family, int database) {
            const QJsonObject f = families[family].toObject();
            for (const QJsonValue s : f["samples"].toArray()) {
                const QJsonObject labels = s["labels"].toObject();
                if (labels["server"].toString() == m.server &&
                    labels["database"].toString() == m.databases[database].database)
                    return s["value"].toDouble();
            }
            return -1.0;
        };
        for (const QString& name : families.keys())
            QCOMPARE(families[name]["type"].toString(), QStringLiteral("gauge"));
        QCOMPARE(value("morvane_backup_last_success_timestamp_seconds", 0),
                 double(last.toSecsSinceEpoch()));
        // A null last-success time is written as 0.
        QCOMPARE(value("morvane_backup_last_success_timestamp_seconds", 1), 0.0);
        QCOMPARE(value("morvane_backup_last_success_size_bytes", 0), 123456789012.0);
        // 90 seconds is end minus start, reported even for the database that never succeeded.
        QCOMPARE(value("morvane_backup_last_run_duration_seconds", 1), 90.0);
        QCOMPARE(value("morvane_backup_last_run_success", 0), succeeded ? 1.0 : 0.0);
        QCOMPARE(value("morvane_backup_last_run_timestamp_seconds", 0),
                 double(start.addSecs(90).toSecsSinceEpoch()));
        // With no remote copy given, the timestamp is 0.
        QCOMPARE(value("morvane_backup_last_remote_copy_timestamp_seconds", 0), 0.0);

        // Writing into a folder that does not exist fails, and the error text starts with a fixed
        // prefix.
        QVERIFY(!writeMetrics(dir.filePath("yok"), m, &error));
        QVERIFY2(error.startsWith("Olcum Klasoru"), qPrintable(error));
    }
};

// QCoreApplication main: the tests need an event loop for the signal spies and the workers, but no
// GUI.
QTEST_GUILESS_MAIN(TstNotify)
#include "tst_notify.moc"
