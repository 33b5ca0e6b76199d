// The restore job against the stand-in server: an archive the main program's
// run made comes back under a new name or over a confirmed database, and
// everything that must not reach the server does not.
#include <utime.h>

#include <QLockFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "archive/compressor.h"
#include "crypto/age.h"
#include "restore/archives.h"
#include "restore/restorefixture.h"
#include "restore/restorejob.h"
#include "support/agetool.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// Collects everything one job reports: each stage text in order, each progress value, and whether
// and how it finished, so a test can check the whole run after waiting.
struct Outcome {
    QStringList stages;
    QList<int> progress;
    bool finished = false;
    bool ok = false;
    QString reason;
};

// Connects the job's three signals to lambdas that hold o by reference, so o must outlive the job
// or at least every signal it still emits; the finished handler is what ends the wait in run().
void watch(RestoreJob& job, Outcome& o) {
    QObject::connect(&job, &RestoreJob::stageChanged, [&o](const QString& s) { o.stages << s; });
    QObject::connect(&job, &RestoreJob::progressChanged, [&o](int v) { o.progress << v; });
    QObject::connect(&job, &RestoreJob::finished, [&o](bool ok, const QString& why) {
        o.finished = true;
        o.ok = ok;
        o.reason = why;
    });
}

// Returns the first line of the log that contains part, or an empty string when no line does, so a
// test can look at the single RESTORE DATABASE line on its own.
QString lineWith(const QString& log, const QString& part) {
    for (const QString& line : log.split('\n'))
        if (line.contains(part)) return line;
    return {};
}

}  // namespace

// Each test runs a restore job against the server started in initTestCase and checks three things:
// the job's outcome, the statements the server logged since a mark, and the files left in the
// temporary root.
class TstRestoreJob : public QObject {
    Q_OBJECT
    RestoreServer s_;
    // Owns the folder the backup run writes into; archive_ lives inside it, so tests copy from it
    // with placeArchive rather than restoring it in place.
    QTemporaryDir made_;
    QString archive_;  // Muhasebe's archive as the backup run wrote it
    // Empty while the fixture is usable; otherwise it holds the reason, and init() skips every
    // test with it.
    QString skip_;
    // The same database backed up by runs that encrypted for a key and with a passphrase.
    QTemporaryDir keyed_, passphrased_;
    QString keyedArchive_, passphrasedArchive_;
    // Holds the key the keyed archive was encrypted for; encryptedArchives gives it back as the
    // identity that should open that archive.
    age::KeyPair key_;
    // Non-ASCII on purpose, so the passphrase path has to carry UTF-8 unchanged from the request
    // to the decryption.
    const QString passphrase_ = QString::fromUtf8("Yedekler için uzun bir parola: çğıöşü");

    // Builds a request on the shared server for an archive path; describeArchive fills in what the
    // job learns from the file, such as whether it is encrypted and listed. Confirmation and
    // knownDatabases stay empty unless the test sets them.
    RestoreRequest request(const QString& archive, const QString& target,
                           const QString& log) const {
        RestoreRequest r;
        r.connection = s_.server.params();
        r.archive = describeArchive(archive);
        r.target = target;
        r.serverAccount = s_.account;
        r.detailLogPath = log;
        return r;
    }

    // Runs one job to its end on this thread's event loop, waiting up to two minutes for the
    // finished signal.
    Outcome run(const RestoreRequest& r) {
        RestoreJob job(r);
        Outcome o;
        watch(job, o);
        job.start();
        // A timeout leaves ok false and puts "no end" in the reason, so the caller's QVERIFY2
        // reports a hang and not an empty message.
        if (!QTest::qWaitFor([&] { return o.finished; }, 120000)) o.reason = "no end";
        return o;
    }

private slots:
    // Starts the server, then backs up Muhasebe three times: plain, for key_, and with
    // passphrase_. A failure at any step writes skip_, and each later backup checks skip_ first,
    // so the first failure is the one reported.
    void initTestCase() {
        if (!s_.start()) {
            skip_ = s_.error();
            return;
        }
        archive_ = backUp(s_, made_.path(), QStringLiteral("Muhasebe"), &skip_);
        QString why;
        key_ = age::newKeyPair(&why).value();
        // Encrypts for a single recipient, parsed back from key_'s own recipient text.
        if (skip_.isEmpty())
            keyedArchive_ = backUp(s_, keyed_.path(), QStringLiteral("Muhasebe"), &skip_,
                                   {*age::parseRecipient(key_.recipient(), &why)});
        age::Recipient passphrase;
        passphrase.passphrase = passphrase_;
        passphrase.workFactor = 10;  // the writer's choice; the reader takes what the header says
        if (skip_.isEmpty())
            passphrasedArchive_ =
                backUp(s_, passphrased_.path(), QStringLiteral("Muhasebe"), &skip_, {passphrase});
    }

    // Runs before each test function, so no test touches the server once initTestCase has failed.
    void init() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    }

    // The same restore with and without the archive listed in its run's manifest; only the log
    // line about how it was checked should differ.
    void restoresUnderANewName_data() {
        QTest::addColumn<bool>("manifest");
        QTest::newRow("listed in its manifest") << true;
        QTest::newRow("no manifest") << false;
    }
    void restoresUnderANewName() {
        QFETCH(bool, manifest);
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        if (manifest) QVERIFY(listInManifest(archive));
        // A different target per row, one with spaces, so neither row depends on the other's
        // database and names with spaces are handled.
        const QString target = manifest ? "Muhasebe_Geri" : "Muhasebe Geri 2";
        const QString log = root.filePath(DetailLog::fileName());
        const qsizetype mark = s_.mark();

        const Outcome o = run(request(archive, target, log));
        QVERIFY2(o.ok, qPrintable(o.reason));
        QCOMPARE(o.stages, QStringList({RestoreJob::textChecking(), RestoreJob::textInflating(),
                                        RestoreJob::textVerifying(), RestoreJob::textRestoring(),
                                        RestoreJob::textCleanup(), RestoreJob::textDone()}));
        // Progress never goes backwards; for example 10, 40, 40, 100 passes, but 40, 10 fails.
        QVERIFY(std::is_sorted(o.progress.begin(), o.progress.end()));
        QVERIFY(o.progress.size() > 6);  // the server's steps came through
        QCOMPARE(o.progress.last(), 100);

        // The server read the set through before restoring it, into new files.
        const QString said = s_.since(mark);
        // indexOf gives -1 for a statement that is missing, so the chained comparison also checks
        // that all three are there: a missing FILELISTONLY makes list -1 and verify < list fails.
        const qsizetype verify = said.indexOf("RESTORE VERIFYONLY");
        const qsizetype list = said.indexOf("RESTORE FILELISTONLY");
        const qsizetype restore = said.indexOf("RESTORE DATABASE db=" + target + " ");
        QVERIFY2(verify >= 0 && verify < list && list < restore, qPrintable(said));
        QVERIFY2(said.contains("options=CHECKSUM"), qPrintable(said));
        // Under a new name both logical files are moved to files named after the target; for
        // Muhasebe_Geri that is Muhasebe_Geri.mdf and Muhasebe_Geri_log.ldf, so the source
        // database's files stay as they are.
        QVERIFY2(said.contains("Muhasebe->/var/opt/mssql/data/" + target +
                               ".mdf;Muhasebe_log->"
                               "/var/opt/mssql/data/" +
                               target + "_log.ldf"),
                 qPrintable(said));
        // A new name needs no overwrite option; REPLACE here would mean the job treated a fresh
        // target as an existing one.
        QVERIFY2(!said.contains("REPLACE"), qPrintable(said));
        QVERIFY(said.contains("RESTORE done"));
        QVERIFY(s_.databases().contains(target));
        // The source database is still there next to the copy.
        QVERIFY(s_.databases().contains("Muhasebe"));

        // Nothing of the raw file is left; the archive stays.
        QCOMPARE(leftoverWork(root.path()), QStringList());
        QVERIFY(QFile::exists(archive));
        const QString detail = QString::fromUtf8(readFile(log));
        QVERIFY2(detail.contains("Database geri yüklendi: [" + target + "]"), qPrintable(detail));
        QVERIFY(detail.contains("Silindi: "));
        // Checked against its manifest, or the log says why not.
        QVERIFY(detail.contains(manifest ? "icerik.txt ile doğrulandı" : "değerini vermiyor"));
    }

    // Overwriting takes the exact name typed again; a database the list does
    // not know is found by asking the server, before any RESTORE.
    void overwriteTakesTheTypedName_data() {
        // One row per way of asking for an overwrite; sent says whether anything at all may reach
        // the server.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("outcome");  // "ok", or a part of the reason
        QTest::newRow("listed, not confirmed")
            << "Muhasebe" << true << "" << false << "onaylanmadı";
        QTest::newRow("listed, typed in other case")
            << "Muhasebe" << true << "muhasebe" << false << "aynı değil";
        // A system database is refused even when its name is typed back exactly.
        QTest::newRow("a system database") << "msdb" << true << "msdb" << false << "kendi";
        QTest::newRow("listed, confirmed") << "Muhasebe" << true << "Muhasebe" << true << "ok";
        QTest::newRow("another database, confirmed")
            << "Stok[2024]" << true << "Stok[2024]" << true << "ok";
        // Without a list the job cannot know that Muhasebe exists, so it has to ask, and that
        // existence query is the only thing it may send.
        QTest::newRow("not listed, not confirmed")
            << "Muhasebe" << false << "" << true << "zaten var";
    }
    void overwriteTakesTheTypedName() {
        QFETCH(QString, target);
        QFETCH(bool, listed);
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        QFETCH(QString, outcome);
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreRequest r = request(archive, target, root.filePath(DetailLog::fileName()));
        r.confirmation = typed;
        if (listed) r.knownDatabases = {"master", "Muhasebe", "msdb", "Stok[2024]"};
        const qsizetype mark = s_.mark();

        const Outcome o = run(r);
        const QString said = s_.since(mark);
        // For rows decided from the list alone, the server log since the mark must be completely
        // empty, not merely free of RESTORE.
        if (!sent) QVERIFY2(said.isEmpty(), qPrintable(said));
        if (outcome == "ok") {
            QVERIFY2(o.ok, qPrintable(o.reason));
            QVERIFY2(said.contains("RESTORE DATABASE db=" + target + " ") &&
                         said.contains("options=REPLACE") && said.contains("RESTORE done"),
                     qPrintable(said));
            // Its own name keeps its files; another's takes that one's names.
            const QString line = lineWith(said, "RESTORE DATABASE db=");
            // Restoring Muhasebe over itself keeps its file names ("moves=-"); overwriting
            // Stok[2024] with Muhasebe's set moves the files to Stok[2024]'s names.
            QCOMPARE(line.endsWith("moves=-"), target == "Muhasebe");
        } else {
            QVERIFY(!o.ok);
            QVERIFY2(o.reason.contains(outcome), qPrintable(o.reason));
            QVERIFY2(!said.contains("REPLACE"), qPrintable(said));
            QVERIFY(!said.contains("RESTORE done"));
            // This also covers the two checks just above; all three stay so a failure message says
            // which part got through.
            QVERIFY2(!said.contains("RESTORE"), qPrintable(said));
            QCOMPARE(o.stages.last(), RestoreJob::textFailed());
        }
        // Whether overwritten or refused, the target still exists afterwards; a refusal must not
        // drop it.
        QVERIFY(s_.databases().contains(target));
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    // The server says whether the target exists, in its own way of comparing
    // names, before the set reaches it: an archive its manifest vouches for
    // is not even decompressed for a refused restore.
    void serverIsAskedBeforeTheSet_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<QString>("serverName");
        QTest::newRow("listed archive") << "Muhasebe" << true << "Muhasebe";
        QTest::newRow("archive not listed") << "Muhasebe" << false << "Muhasebe";
        // The server's own name comparison matches MUHASEBE to Muhasebe, and the reason quotes the
        // name as the server spells it.
        QTest::newRow("name in another case") << "MUHASEBE" << true << "Muhasebe";
        // The apostrophe has to reach the server's lookup intact, as the where=name= check below
        // shows.
        QTest::newRow("name with a quote") << "Ahmet'in Dükkânı" << true << "Ahmet'in Dükkânı";
    }
    void serverIsAskedBeforeTheSet() {
        QFETCH(QString, target);
        QFETCH(bool, manifest);
        QFETCH(QString, serverName);
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        if (manifest) QVERIFY(listInManifest(archive));
        const QString log = root.filePath(DetailLog::fileName());
        const qsizetype mark = s_.mark();

        const Outcome o = run(request(archive, target, log));
        QVERIFY(!o.ok);
        QVERIFY2(o.reason.contains("--replace \"" + target + "\"") &&
                     o.reason.contains("\"" + serverName + "\" adında"),
                 qPrintable(o.reason));
        const QString said = s_.since(mark);
        // Only rows=1 is expected: each target here already exists on the server.
        QVERIFY2(said.contains("SELECT sys.databases where=name=" + target + " rows=1"),
                 qPrintable(said));
        QVERIFY2(!said.contains("RESTORE"), qPrintable(said));
        const QString detail = QString::fromUtf8(readFile(log));
        QVERIFY2(detail.contains(o.reason), qPrintable(detail));
        // A listed archive is refused before it is decompressed, so "Arşiv açıldı" only shows up
        // in the log when there is no manifest.
        QCOMPARE(detail.contains("Arşiv açıldı"), !manifest);
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    // A database of the target's name made while the archive was being
    // opened is not overwritten unasked either.
    void databaseMadeMeanwhileIsNotOverwritten() {
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreJob job(request(archive, "Muhasebe_Arada", {}));
        Outcome o;
        watch(job, o);
        DbResult made;
        // Runs when the Verifying stage begins, after the first existence check has passed. The
        // job has to check again before RESTORE DATABASE or it would overwrite this new database.
        connect(&job, &RestoreJob::stageChanged, &job, [&](const QString& stage) {
            if (stage == RestoreJob::textVerifying())
                made =
                    runStatement(s_.server.params(), "CREATE DATABASE Muhasebe_Arada", {}, false);
        });
        const qsizetype mark = s_.mark();
        job.start();
        QVERIFY(QTest::qWaitFor([&] { return o.finished; }, 120000));
        QVERIFY2(made.ok, qPrintable(made.errorText()));
        QVERIFY(!o.ok);
        QVERIFY2(o.reason.contains("--replace \"Muhasebe_Arada\""), qPrintable(o.reason));
        const QString said = s_.since(mark);
        // Verification ran, so the database appeared after the first check and was caught by a
        // later one.
        QVERIFY2(said.contains("RESTORE VERIFYONLY") && !said.contains("RESTORE DATABASE"),
                 qPrintable(said));
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    void damagedArchiveNeverReachesTheServer_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a flipped byte, listed") << "flip" << true << "SHA-256";
        // Without the manifest's digest only the inflater can tell: a flipped
        // byte in the middle may break a block or make it run past the end.
        QTest::newRow("a flipped byte, not listed") << "flip" << false << "arşiv (bozuk|eksik)";
        QTest::newRow("cut short, listed") << "cut" << true << "bayt olmalı";
        QTest::newRow("cut short, not listed") << "cut" << false << "arşiv eksik";
        // Listed in the manifest as a plain file and not a database, which the job rejects before
        // the server sees it.
        QTest::newRow("an extra file's archive") << "extra" << true << "database yedeği değil";
    }
    void damagedArchiveNeverReachesTheServer() {
        QFETCH(QString, damage);
        QFETCH(bool, manifest);
        QFETCH(QString, reason);
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        if (manifest)
            QVERIFY(listInManifest(archive, damage == "extra" ? ManifestEntry::Kind::File
                                                              : ManifestEntry::Kind::Database));
        if (damage == "flip") QVERIFY(flipByte(archive));
        // Cuts the last 20 bytes, so the archive is shorter than the size its manifest gives.
        if (damage == "cut") QVERIFY(writeFile(archive, readFile(archive).chopped(20)));
        const QString log = root.filePath(DetailLog::fileName());
        const qsizetype mark = s_.mark();

        const Outcome o = run(request(archive, "Muhasebe_Geri", log));
        QVERIFY(!o.ok);
        // The reason column is a regular expression, so the alternatives in one row match here and
        // in the detail log alike.
        const QRegularExpression expected(reason);
        QVERIFY2(o.reason.contains(expected), qPrintable(o.reason));
        QVERIFY2(s_.since(mark).isEmpty(), qPrintable(s_.since(mark)));
        QVERIFY(QString::fromUtf8(readFile(log)).contains(expected));
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    // An encrypted archive opens with its key or passphrase, decrypted and
    // decompressed in one pass into the raw file the server reads; a key that
    // does not open it, or an archive changed after it was written, never
    // reaches the server.
    void encryptedArchives_data() {
        QTest::addColumn<QString>("source");   // "run-key", "run-passphrase", "tool-key", "tool-passphrase"
        QTest::addColumn<QString>("key");      // what the restore is given
        QTest::addColumn<QString>("change");   // what happened to the file after it was written
        QTest::addColumn<bool>("manifest");    // its run's icerik.txt lies beside it
        QTest::addColumn<QString>("outcome");  // "ok", or a pattern of the reason
        QTest::newRow("our run, key file") << "run-key" << "key" << "" << true << "ok";
        QTest::newRow("our run, passphrase") << "run-passphrase" << "passphrase" << "" << true << "ok";
        QTest::newRow("age -r, key file") << "tool-key" << "key" << "" << false << "ok";
        QTest::newRow("age -p, passphrase") << "tool-passphrase" << "passphrase" << "" << false << "ok";
        // A regex: the reason has to name the key file, say it does not open the archive, and
        // mention an age1 recipient after that.
        QTest::newRow("another key file")
            << "run-key" << "other-key" << "" << true << "anahtar dosyasını verin: .* açmıyor\\..*age1";
        QTest::newRow("a passphrase for a key's archive")
            << "tool-key" << "passphrase" << "" << false << "parolayla değil";
        QTest::newRow("a wrong passphrase")
            << "run-passphrase" << "wrong-passphrase" << "" << true << "parolasını doğru yazın";
        QTest::newRow("no key") << "run-key" << "none" << "" << true << "parolasını verin";
        QTest::newRow("a flipped byte, listed") << "run-key" << "key" << "flip" << true << "SHA-256";
        QTest::newRow("a flipped byte, not listed")
            << "run-key" << "key" << "flip" << false << "doğrulanamadı";
        QTest::newRow("cut short, not listed") << "run-key" << "key" << "cut" << false << "kesik";
        QTest::newRow("a header naming other recipients")
            << "run-key" << "key" << "splice" << false << "doğrulanamadı";
    }
    void encryptedArchives() {
        QFETCH(QString, source);
        QFETCH(QString, key);
        QFETCH(QString, change);
        QFETCH(bool, manifest);
        QFETCH(QString, outcome);
        QTemporaryDir root;
        const QString folder = root.path() + "/MorvaneBackup/" + restoreTestDay();
        QVERIFY(QDir().mkpath(folder));
        const QString archive = folder + "/Muhasebe.z.age";
        QString why;
        if (source.startsWith("run")) {
            // Run-made archives are copied from initTestCase's folders, so the manifest beside
            // them is the real one from that run.
            const QString made = source == "run-key" ? keyedArchive_ : passphrasedArchive_;
            QVERIFY(QFile::copy(made, archive));
            if (manifest)
                QVERIFY(QFile::copy(QFileInfo(made).dir().filePath("icerik.txt"),
                                    folder + "/icerik.txt"));
        } else {
            const AgeRun made =
                source == "tool-key"
                    ? runAge({"-r", key_.recipient(), "-o", archive, archive_})
                    : runAge({"-p", "-o", archive, archive_}, passphrase_);
            QVERIFY2(made.code == 0, made.output.constData());
        }
        if (change == "flip") QVERIFY(flipByte(archive));
        if (change == "cut") QVERIFY(writeFile(archive, readFile(archive).chopped(20)));
        if (change == "splice") {
            // The header of a file for this key and another, on this file's payload.
            age::Encryptor other;
            const auto stranger = age::newKeyPair(&why);
            QVERIFY(other.start({*age::parseRecipient(key_.recipient(), &why),
                                 *age::parseRecipient(stranger->recipient(), &why)},
                                &why));
            const QByteArray bytes = readFile(archive);
            // Finds the newline that ends the header's closing "---" line, so macEnd is the last
            // byte of the original header.
            const qsizetype macEnd = bytes.indexOf('\n', bytes.indexOf("\n---") + 4);
            QVERIFY(macEnd > 0);
            // Puts the two-recipient header in front of the payload, skipping the original header
            // and the 16 bytes that follow it. Our key still opens it, but nothing vouches for the
            // file any more.
            QVERIFY(writeFile(archive, other.header() + bytes.mid(macEnd + 1 + 16)));
        }
        RestoreRequest r = request(archive, "Muhasebe_Acilan", root.filePath(DetailLog::fileName()));
        // describeArchive has to see the archive as encrypted whatever its source, and as listed
        // only when icerik.txt was copied beside it.
        QVERIFY(r.archive.encrypted);
        QCOMPARE(r.archive.listed, manifest);
        // The room it needs comes from the manifest, whose run knew it.
        if (manifest) QVERIFY(r.archive.rawSize > 0);
        if (key == "key" || key == "other-key") {
            // The identity is given directly; the path only names the key in messages, and no file
            // is written there.
            r.key.identityFile = root.filePath("anahtar.txt");
            r.key.identities = {key == "key" ? key_ : age::newKeyPair(&why).value()};
        }
        if (key == "passphrase") r.key.passphrase = passphrase_;
        if (key == "wrong-passphrase") r.key.passphrase = "yanlış parola";
        const qsizetype mark = s_.mark();

        const Outcome o = run(r);
        const QString said = s_.since(mark);
        if (outcome == "ok") {
            QVERIFY2(o.ok, qPrintable(o.reason));
            QVERIFY2(said.contains("RESTORE DATABASE db=Muhasebe_Acilan ") &&
                         said.contains("RESTORE done"),
                     qPrintable(said));
            QVERIFY(s_.databases().contains("Muhasebe_Acilan"));
            // Dropped so the next ok row can restore into the same name without the job refusing
            // an existing database.
            QVERIFY(runStatement(s_.server.params(), "DROP DATABASE Muhasebe_Acilan", {}, false).ok);
        } else {
            QVERIFY(!o.ok);
            QVERIFY2(o.reason.contains(QRegularExpression(outcome)), qPrintable(o.reason));
            // Every failing row must also say that nothing was sent, and said being empty confirms
            // it.
            QVERIFY2(o.reason.contains("Sunucuya hiçbir şey gönderilmedi"), qPrintable(o.reason));
            QVERIFY2(said.isEmpty(), qPrintable(said));
        }
        // No plaintext archive and no raw file is left anywhere.
        QCOMPARE(QDir(folder).entryList({"*.z"}, QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    // What a killed restore left beside the archive goes with the next
    // restore there; what a running one uses stays.
    void abandonedRawFilesGo() {
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        const QDir folder = QFileInfo(archive).dir();
        // Makes a work folder beside the archive with a partial raw file inside it, and optionally
        // a lock file and an old timestamp, which are the traits the job looks at before it
        // deletes a folder.
        auto leave = [&](const QString& name, const QByteArray& lock, bool old) {
            QVERIFY(folder.mkdir(name));
            QVERIFY(writeFile(folder.filePath(name + "/geri-yukleme.bak"), "yarim"));
            if (!lock.isNull())
                QVERIFY(writeFile(folder.filePath(name + "/kullanimda.lock"), lock));
            if (old) {
                // Sets the folder's access and change times to a fixed early timestamp so it
                // counts as old.
                const struct utimbuf then { 1000000000, 1000000000 };
                QVERIFY(::utime(QFile::encodeName(folder.filePath(name)).constData(), &then) == 0);
            }
        };
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        // Holds a lock file written by hand with this host's name in it; the test expects the job
        // to remove this folder and name it in the detail log.
        leave(".morvane-geri-yukleme-olu", "2147483600\nMorvaneRestore\n" + host + "\n", false);
        leave(".morvane-geri-yukleme-eski", QByteArray(), true);
        leave(".morvane-geri-yukleme-yeni", QByteArray(), false);
        leave(".morvane-geri-yukleme-suren", QByteArray(), false);
        // A lock really held by this process: the job must leave this folder alone.
        QLockFile running(folder.filePath(".morvane-geri-yukleme-suren/kullanimda.lock"));
        running.setStaleLockTime(0);
        QVERIFY(running.tryLock(0));
        const QString log = root.filePath(DetailLog::fileName());

        const Outcome o = run(request(archive, "Muhasebe_Terk", log));
        QVERIFY2(o.ok, qPrintable(o.reason));
        // Only the folder still in use and the recent unlocked one stay; the dead-lock folder and
        // the old one are gone.
        QCOMPARE(folder.entryList({".morvane-geri-yukleme-*"}, QDir::Dirs | QDir::Hidden),
                 QStringList({".morvane-geri-yukleme-suren", ".morvane-geri-yukleme-yeni"}));
        QVERIFY(readFile(log).contains("yukleme-olu"));
    }

    void serverRefusalIsTheReason() {
        // Whole as gzip, but no backup set inside: the server's check says so.
        QTemporaryDir root;
        // 70000 bytes of 'x', compressed by the program's own compressor, gives a whole archive
        // that holds no backup set.
        QVERIFY(writeFile(root.filePath("not-a-set"), QByteArray(70000, 'x')));
        const QString archive = root.filePath("Muhasebe.z");
        QVERIFY(compressFile(root.filePath("not-a-set"), archive, 5).ok);
        const qsizetype mark = s_.mark();
        // A name no other test restores into: an existing one would stop it earlier.
        const Outcome o = run(request(archive, "Muhasebe_Bozuk", {}));
        QVERIFY(!o.ok);
        // The reason carries the server's own message after the job's prefix, numbered error
        // included, instead of a generic failure.
        QVERIFY2(o.reason.startsWith("Sunucu yedeği doğrulayamadı: Yedek dosyası bozuk") &&
                     o.reason.contains("3241: "),
                 qPrintable(o.reason));
        // Verification failed, so the restore itself was never sent.
        QVERIFY(!s_.since(mark).contains("RESTORE DATABASE"));
        QCOMPARE(leftoverWork(root.path()), QStringList());
    }

    void cancelRemovesTheRawFile() {
        RestoreServer slow;
        // A step delay keeps the restore running long enough for the cancel to arrive while the
        // server is still working.
        QVERIFY2(slow.start({"--step-delay", "0.2"}), qPrintable(slow.error()));
        QTemporaryDir root;
        const QString archive = placeArchive(archive_, root.path(), "Muhasebe.z");
        RestoreRequest r = request(archive, "Muhasebe_Geri", {});
        r.connection = slow.server.params();
        RestoreJob job(r);
        Outcome o;
        watch(job, o);
        // Cancels the moment the Restoring stage begins, after the raw file has been written next
        // to the archive.
        connect(&job, &RestoreJob::stageChanged, &job, [&job](const QString& s) {
            if (s == RestoreJob::textRestoring()) job.cancel();
        });
        job.start();
        QVERIFY(QTest::qWaitFor([&] { return o.finished; }, 120000));
        QVERIFY(!o.ok);
        QVERIFY2(o.reason.contains("iptal"), qPrintable(o.reason));
        QCOMPARE(leftoverWork(root.path()), QStringList());
        // The cancelled restore leaves no database of the target name on the slow server.
        QVERIFY(!slow.databases().contains("Muhasebe_Geri"));
    }
};

QTEST_GUILESS_MAIN(TstRestoreJob)
#include "tst_restorejob.moc"
