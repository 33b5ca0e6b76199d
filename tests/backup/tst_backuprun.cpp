// The backup run against the stand-in server: stages, log codes and files on
// disk, for the whole run and for each way it can fail.
#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>

#include <unistd.h>

#include "archive/compressor.h"
#include "archive/manifest.h"
#include "run/backuprun.h"
#include "run/runstep.h"
#include "support/fakeclock.h"
#include "support/smalldisk.h"
#include "support/standin.h"

#include "archive/datedfolder.h"
#include "support/accounts.h"
#include "support/exfatdisk.h"
#include "support/files.h"

using namespace morvane;

Q_DECLARE_METATYPE(morvane::LogKod)
Q_DECLARE_METATYPE(morvane::CompressionLevel)

using namespace morvane::testing;

namespace {

QByteArray content(int n) {
    QByteArray d;
    for (int i = 0; d.size() < n; ++i) d += "satir " + QByteArray::number(i) + " cari hesap\n";
    d.truncate(n);
    return d;
}

// What one run reported, in order.
struct Outcome {
    QStringList stages;
    QList<int> progress;
    QList<LogKod> logs;
    bool finished = false;
    bool ok = false;
    QString reason;
};

void watch(BackupRun& run, Outcome& o) {
    QObject::connect(&run, &BackupRun::stageChanged, [&o](const QString& s) { o.stages << s; });
    QObject::connect(&run, &BackupRun::progressChanged, [&o](int v) { o.progress << v; });
    QObject::connect(&run, &BackupRun::logEntry, [&o](LogKod k) { o.logs << k; });
    QObject::connect(&run, &BackupRun::finished, [&o](bool ok, const QString& why) {
        o.finished = true;
        o.ok = ok;
        o.reason = why;
    });
}

bool runToEnd(BackupRun& run, Outcome& o) {
    watch(run, o);
    run.start();
    return QTest::qWaitFor([&] { return o.finished; }, 120000);
}

// The files in a dated folder (its manifest is checked on its own).
QStringList files(const QString& dir) {
    QStringList all =
        QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    all.removeAll(manifestFileName());
    return all;
}

// The databases the server was asked to back up, in order.
QStringList backedUp(const StandIn& server) {
    QStringList out;
    static const QRegularExpression line(QStringLiteral("BACKUP db=(.*) path="));
    for (const QString& l : server.log().split(QLatin1Char('\n')))
        if (const auto m = line.match(l); m.hasMatch()) out << m.captured(1);
    return out;
}

// The one backup set an archive opens into, or why there is not exactly one.
QString setIn(const QString& archive, const QString& scratch) {
    if (!writeFile(scratch, gunzip(archive))) return QStringLiteral("<unreadable>");
    const QList<StandIn::BackupSet> sets = StandIn::backupSets(scratch);
    if (sets.size() != 1 || !sets[0].intact) return QStringLiteral("<%1 sets>").arg(sets.size());
    return sets[0].database;
}

// A step after the items that notes what it saw, and may fail.
struct Seen {
    QStringList steps;  // in the order they ran
    RunOutcome outcome;
    QStringList onDisk;  // the dated folder's files when the first step began
    QList<bool> ok;      // the outcome's `ok` as each step saw it
};
class NotingStep : public RunStep {
public:
    NotingStep(QString name, QString failure, Seen* seen, bool failsRun = false)
        : name_(std::move(name)), failure_(std::move(failure)), seen_(seen), failsRun_(failsRun) {}
    QString name() const override { return name_; }
    bool failsRun() const override { return failsRun_; }
    void start(const RunOutcome& outcome) override {
        if (seen_->steps.isEmpty()) {
            seen_->outcome = outcome;
            seen_->onDisk = files(outcome.folder);
        }
        seen_->steps << name_;
        seen_->ok << outcome.ok;
        emit done(failure_.isEmpty(), failure_);  // at once: a step may
    }

private:
    QString name_, failure_;
    Seen* seen_;
    bool failsRun_;
};

// A step that never ends by itself, as a long copy off the machine; notes
// when it is gone.
class EndlessStep : public RunStep {
public:
    EndlessStep(bool* started, bool* gone) : started_(started), gone_(gone) {}
    ~EndlessStep() override { *gone_ = true; }
    QString name() const override { return QStringLiteral("bitmeyen"); }
    void start(const RunOutcome&) override { *started_ = true; }

private:
    bool* started_;
    bool* gone_;
};

// A bit flipped in the archive's file after the compressor wrote it, as a bad disk would.
void damageWhileWritten(const QString& archive) {
    setArchiveWriteHookForTesting([archive](const QString& path, qint64 from, qint64 to) {
        if (!QFileInfo(path).fileName().startsWith(archive + ".") || from < 10) return;
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.seek((from + to) / 2)) return;
        const char c = f.peek(1).at(0);
        f.write(QByteArray(1, char(c ^ 0x10)));
    });
}

}  // namespace

class TstBackupRun : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    StandIn server_;
    QString serverError_;

    RunRequest request(const QString& root) const {
        RunRequest r;
        r.backupRoot = root + "/MorvaneBackup/";
        r.date = QDate(2005, 3, 30);
        r.connection = server_.params();
        r.detailLogPath = root + "/" + DetailLog::fileName();
        return r;
    }

private slots:
    void initTestCase() {
        if (!server_.start()) serverError_ = server_.error();
    }

    void datedFolderIsComputedOnce_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("folder");
        QTest::newRow("posix") << "/home/u/MorvaneBackup/"
                               << "/home/u/MorvaneBackup/20050330/";
        QTest::newRow("windows") << "C:\\MorvaneBackup\\"
                                 << "C:\\MorvaneBackup\\20050330\\";
        QTest::newRow("no trailing separator") << "/b/MorvaneBackup"
                                               << "/b/MorvaneBackup/20050330/";
    }
    void datedFolderIsComputedOnce() {
        QFETCH(QString, root);
        QFETCH(QString, folder);
        QCOMPARE(datedFolder(root, QDate(2005, 3, 30)), folder);
    }

    void databaseAndExtraFileEndToEnd() {
        if (!serverError_.isEmpty()) QSKIP(qPrintable(serverError_));
        QTemporaryDir dir;
        const QByteArray extra = content(300000);
        QVERIFY(writeFile(dir.filePath("a.xls"), extra));
        RunRequest req = request(dir.path());
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.extras = {{"a.xls", dir.filePath("a.xls")}};
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY2(o.ok, qPrintable(o.reason));
        QCOMPARE(o.stages, QStringList({BackupRun::textFolders(), BackupRun::textDatabase(),
                                        BackupRun::textCompress(), BackupRun::textCleanup(),
                                        BackupRun::textDone()}));
        QCOMPARE(o.logs, QList<LogKod>({LogKod::YedeklemeBitti}));
        QCOMPARE(o.progress.first(), 5);
        QVERIFY(o.progress.contains(20));
        QVERIFY(o.progress.contains(60));
        QCOMPARE(o.progress.last(), 100);
        QVERIFY(std::is_sorted(o.progress.begin(), o.progress.end()));

        const QString folder = dir.filePath("MorvaneBackup/20050330/");
        QCOMPARE(run.folder(), folder);
        QCOMPARE(files(folder), QStringList({"Muhasebe.z", "a.xls.z"}));
        QCOMPARE(gunzip(folder + "a.xls.z"), extra);
        const QString unpacked = dir.filePath("unpacked");
        QVERIFY(writeFile(unpacked, gunzip(folder + "Muhasebe.z")));
        QCOMPARE(StandIn::completeBackupSets(unpacked), 1);
        QVERIFY(readFile(dir.filePath(DetailLog::fileName())).contains("Muhasebe"));

        // The manifest lists both archives, verified, with the digests of the
        // files as they lie on disk, the database with its server.
        const Manifest m = readManifest(folder);
        QVERIFY2(m.complete(), qPrintable(m.problems.join('\n') + m.error));
        QCOMPARE(m.entries.size(), 2);
        for (const ManifestEntry& e : m.entries) {
            QVERIFY(e.verified);
            QCOMPARE(e.size, QFileInfo(folder + e.archive).size());
            QCOMPARE(e.sha256, QCryptographicHash::hash(readFile(folder + e.archive),
                                                        QCryptographicHash::Sha256));
        }
        QCOMPARE(m.entries[0].archive, QStringLiteral("Muhasebe.z"));
        QCOMPARE(m.entries[0].kind, ManifestEntry::Kind::Database);
        QCOMPARE(m.entries[0].server, req.connection.server);
        QCOMPARE(m.entries[1].source, QDir::toNativeSeparators(dir.filePath("a.xls")));
    }

    void switchOffSendsNothingToTheServer() {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(1000)));
        QVERIFY(writeFile(dir.filePath("b.txt"), content(2000)));
        RunRequest req = request(dir.path());
        req.databaseOn = false;
        req.databases = {"Muhasebe"};
        req.connection.server = "127.0.0.1,1";  // nothing there: any contact would fail
        req.extras = {{"a.txt", dir.filePath("a.txt")}, {"b.txt", dir.filePath("b.txt")}};
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY2(o.ok, qPrintable(o.reason));
        QCOMPARE(o.stages, QStringList({BackupRun::textFolders(), BackupRun::textCompress(),
                                        BackupRun::textDone()}));
        QCOMPARE(o.logs, QList<LogKod>({LogKod::YedeklemeBitti}));
        const QString folder = dir.filePath("MorvaneBackup/20050330/");
        QCOMPARE(files(folder), QStringList({"a.txt.z", "b.txt.z"}));
        QCOMPARE(gunzip(folder + "b.txt.z"), content(2000));
        // The sources stay where they are.
        QVERIFY(QFile::exists(dir.filePath("a.txt")));
    }

    void failuresEndWithTheirReason_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("reasonHas");
        QTest::addColumn<QStringList>("left");  // files in the dated folder afterwards
        QTest::newRow("no database selected") << "nodb"
                                              << "seçilmemiş" << QStringList();
        QTest::newRow("server fails mid-backup") << "serverfail"
                                                 << "3202" << QStringList();
        QTest::newRow("unknown database") << "unknowndb"
                                          << "\"Yok\"" << QStringList();
        QTest::newRow("connection lost mid-backup") << "dropped"
                                                    << "bağlantı koptu" << QStringList();
        QTest::newRow("server silent mid-backup") << "silent"
                                                  << "hiçbir şey göndermedi" << QStringList();
        QTest::newRow("server hung, the cancel unanswered")
            << "hung" << "iptal isteğine de 1 saniyedir yanıt vermedi" << QStringList();
        QTest::newRow("a missing extra file")
            << "missing"
            << "yok.txt" << QStringList({"Muhasebe.z", "a.txt.z"});
        QTest::newRow("two rows, one archive name") << "duplicate"
                                                    << "a.txt.z" << QStringList({"a.txt.z"});
        QTest::newRow("a name that leaves the folder") << "escape"
                                                       << "../evil" << QStringList();
        QTest::newRow("folder cannot be made") << "nofolder"
                                               << "MorvaneBackup" << QStringList();
    }
    void failuresEndWithTheirReason() {
        QFETCH(QString, scenario);
        QFETCH(QString, reasonHas);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(5000)));
        QDir(dir.path()).mkdir("other");
        QVERIFY(writeFile(dir.filePath("other/a.txt"), content(7000)));
        RunRequest req = request(dir.path());
        StandIn failing;
        const bool needsServer = scenario == "serverfail" || scenario == "unknowndb" ||
                                 scenario == "missing" || scenario == "dropped" ||
                                 scenario == "silent" || scenario == "hung";
        if (needsServer && !serverError_.isEmpty()) QSKIP(qPrintable(serverError_));
        req.databaseOn = needsServer || scenario == "nodb";
        if (scenario != "nodb") req.databases = {scenario == "unknowndb" ? "Yok" : "Muhasebe"};
        const QMap<QString, QStringList> failingServer = {
            {"serverfail", {"--fail-after-percent", "40"}},
            {"dropped", {"--drop-at-percent", "40"}},
            {"silent", {"--silent-at-percent", "40"}},
            {"hung", {"--silent-at-percent", "40"}}};
        if (failingServer.contains(scenario)) {
            QVERIFY2(failing.start(failingServer[scenario]), qPrintable(failing.error()));
            req.connection = failing.params();
            req.connection.silenceLimitSec = 2;
            // The cancel's limit well inside the driver's own wait for its answer.
            if (scenario == "hung") {
                req.connection.silenceLimitSec = 4;
                req.connection.cancelLimitSec = 1;
            }
        }
        if (scenario == "missing")
            req.extras = {{"yok.txt", dir.filePath("yok.txt")}, {"a.txt", dir.filePath("a.txt")}};
        if (scenario == "duplicate")
            req.extras = {{"a.txt", dir.filePath("a.txt")}, {"a.txt", dir.filePath("other/a.txt")}};
        if (scenario == "escape") req.extras = {{"../evil", dir.filePath("a.txt")}};
        if (scenario == "nofolder") {
            QVERIFY(writeFile(dir.filePath("file"), "x"));
            req.backupRoot = dir.filePath("file/MorvaneBackup/");
        }

        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        QCOMPARE(o.stages.last(), BackupRun::textFailed());
        QCOMPARE(o.logs, QList<LogKod>({LogKod::Hata}));
        QVERIFY2(o.reason.contains(reasonHas), qPrintable(o.reason));
        QVERIFY(readFile(dir.filePath(DetailLog::fileName())).contains(reasonHas.toUtf8()));
        QStringList present = files(dir.filePath("MorvaneBackup/20050330"));
        // A server that failed may leave its truncated raw file; never an archive of it.
        if (failingServer.contains(scenario)) present.removeAll("Muhasebe.bak");
        QCOMPARE(present, left);
        // The failure is the run's alone: the next run against a working server succeeds.
        if (failingServer.contains(scenario)) {
            RunRequest again = request(dir.path());
            again.databaseOn = true;
            again.databases = {"Muhasebe"};
            BackupRun next(again);
            Outcome o2;
            QVERIFY(runToEnd(next, o2));
            QVERIFY2(o2.ok, qPrintable(o2.reason));
        }
        if (scenario == "duplicate") QCOMPARE(gunzip(run.folder() + "a.txt.z"), content(5000));
        if (scenario == "escape") QVERIFY(!QFile::exists(dir.filePath("MorvaneBackup/evil.z")));
    }

    void aDamagedArchiveFailsTheRun_data() {
        QTest::addColumn<QString>("damaged");  // the archive whose file is damaged while written
        QTest::addColumn<QStringList>("left");
        // The raw backup stays only when its own archive is not verified.
        QTest::newRow("the database's") << "Muhasebe.z" << QStringList({"Muhasebe.bak", "a.txt.z"});
        QTest::newRow("an extra file's") << "a.txt.z" << QStringList({"Muhasebe.z"});
    }
    void aDamagedArchiveFailsTheRun() {
        if (!serverError_.isEmpty()) QSKIP(qPrintable(serverError_));
        QFETCH(QString, damaged);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(300000)));
        RunRequest req = request(dir.path());
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.extras = {{"a.txt", dir.filePath("a.txt")}};
        // A bit flipped in the file after the compressor wrote it, as a bad disk would.
        setArchiveWriteHookForTesting([damaged](const QString& path, qint64 from, qint64 to) {
            if (!QFileInfo(path).fileName().startsWith(damaged + ".") || from < 10) return;
            QFile f(path);
            if (!f.open(QIODevice::ReadWrite) || !f.seek((from + to) / 2)) return;
            const char c = f.peek(1).at(0);
            f.write(QByteArray(1, char(c ^ 0x10)));
        });
        const auto unhook = qScopeGuard([] { setArchiveWriteHookForTesting({}); });
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        QCOMPARE(o.logs, QList<LogKod>({LogKod::Hata}));
        QVERIFY2(o.reason.contains("doğrulanamadı") && o.reason.contains(damaged),
                 qPrintable(o.reason));
        QCOMPARE(files(run.folder()), left);
    }

    void cancelDuringCompressionLeavesNoArchive() {
        if (!serverError_.isEmpty()) QSKIP(qPrintable(serverError_));
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("big.bin"), content(40 * 1024 * 1024)));
        RunRequest req = request(dir.path());
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.extras = {{"big.bin", dir.filePath("big.bin")}};
        auto* run = new BackupRun(req);
        Outcome o;
        watch(*run, o);
        bool compressing = false;
        connect(run, &BackupRun::progressChanged,
                [&](int v) { compressing = compressing || v > 60; });
        run->start();
        QVERIFY(QTest::qWaitFor([&] { return compressing || o.finished; }, 120000));
        QVERIFY2(!o.finished, "the run ended before it could be cancelled");
        delete run;
        QTest::qWait(20);
        QVERIFY(!o.finished);
        QCOMPARE(o.logs, QList<LogKod>());
        const QStringList left = files(dir.filePath("MorvaneBackup/20050330"));
        // The archive being written is gone; the database's, verified
        // before the extra file began, stays, and its raw file went with it.
        QCOMPARE(left, QStringList({"Muhasebe.z"}));
    }

    // A person's stop before the run starts or while a step after the
    // items runs: the run ends once, as a failure with the stop's words, a
    // step under way is dropped, and an archive verified before stays.
    void stopEndsTheRunOnce_data() {
        QTest::addColumn<bool>("beforeStart");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("before the start") << true << QStringList();
        QTest::newRow("while a step runs") << false << QStringList({"a.txt.z"});
    }
    void stopEndsTheRunOnce() {
        QFETCH(bool, beforeStart);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(5000)));
        RunRequest req = request(dir.path());
        req.extras = {{"a.txt", dir.filePath("a.txt")}};
        BackupRun run(req);
        bool started = false, gone = false;
        run.addStep(std::make_unique<EndlessStep>(&started, &gone));
        int ends = 0;
        connect(&run, &BackupRun::finished, [&ends] { ++ends; });
        Outcome o;
        watch(run, o);
        if (beforeStart) run.stop();
        run.start();
        if (!beforeStart) {
            QVERIFY(QTest::qWaitFor([&] { return started || o.finished; }, 60000));
            QVERIFY2(!o.finished, qPrintable(o.reason));
            run.stop();
            run.stop();  // a second stop does nothing more
        }
        QVERIFY(QTest::qWaitFor([&] { return o.finished; }, 60000));
        QTest::qWait(50);
        QCOMPARE(ends, 1);
        QVERIFY(!o.ok);
        QCOMPARE(o.reason, BackupRun::textStoppedReason());
        QCOMPARE(o.logs, QList<LogKod>({LogKod::Hata}));
        QCOMPARE(o.stages.last(), BackupRun::textStopped());
        QCOMPARE(gone, !beforeStart);
        QCOMPARE(files(dir.filePath("MorvaneBackup/20050330")), left);
        QVERIFY(!run.running());
    }

    // Exactly this run's set, checked by the server: a raw file an earlier
    // run left (a crash) is neither appended to nor archived, and goes once
    // this run's archive is verified; a second run the same day holds one
    // set again; a set the server cannot read back fails the run and its raw
    // file is removed.
    void eachRunArchivesExactlyItsOwnCheckedSet() {
        if (!serverError_.isEmpty()) QSKIP(qPrintable(serverError_));
        QTemporaryDir dir;
        RunRequest req = request(dir.path());
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        const QString folder = datedFolder(req.backupRoot, req.date);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "Muhasebe.bak", "STANDIN BACKUP SET\nyarım kalmış"));
        for (int pass = 1; pass <= 2; ++pass) {
            BackupRun run(req);
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
            QCOMPARE(files(folder), QStringList({"Muhasebe.z"}));
            QVERIFY(writeFile(dir.filePath("acilan"), gunzip(folder + "Muhasebe.z")));
            QCOMPARE(StandIn::completeBackupSets(dir.filePath("acilan")), 1);
        }
        const QString details = QString::fromUtf8(readFile(dir.filePath(DetailLog::fileName())));
        QVERIFY2(details.contains("Önceki bir yedeklemeden kalan"), qPrintable(details));
        QVERIFY(server_.log().contains("RESTORE VERIFYONLY"));

        StandIn damaging;
        QVERIFY2(damaging.start({"--damage-backup"}), qPrintable(damaging.error()));
        req.connection = damaging.params();
        req.date = req.date.addDays(1);
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        QVERIFY2(o.reason.contains("doğrulayamadı") && o.reason.contains("3241"), qPrintable(o.reason));
        QCOMPARE(files(run.folder()), QStringList());
        QVERIFY(QString::fromUtf8(readFile(dir.filePath(DetailLog::fileName())))
                    .contains("doğrulanamayan yedek dosyası silindi"));
    }

    // What is known before the server is asked stops the database's backup
    // with its reason: a server on another machine (it would write to its
    // own disk, not here), and a target without room for the raw file and
    // its archive (both figures named).
    void checksBeforeTheServerIsAsked_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("reasonHas");
        QTest::newRow("server elsewhere") << "elsewhere"
                                          << QStringList{"192.0.2.7", "bu bilgisayarı göstermiyor"};
        QTest::newRow("no room on the target") << "full" << QStringList{"yer yetmiyor", "MB boş", "1.000 MB"};
    }
    void checksBeforeTheServerIsAsked() {
        QFETCH(QString, how);
        QFETCH(QStringList, reasonHas);
        QTemporaryDir dir;
        SmallDisk disk(256);
        StandIn big;
        RunRequest req = request(dir.path());
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        if (how == "elsewhere") {
            req.connection.server = QStringLiteral("192.0.2.7,1433");  // a documentation address
        } else {
            if (!disk.mounted()) QSKIP("a small file system needs root to be mounted");
            QVERIFY2(big.start({"--database", "Muhasebe=1024000"}), qPrintable(big.error()));
            req.connection = big.params();
            req.backupRoot = disk.filePath("MorvaneBackup/");
        }
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        for (const QString& part : reasonHas) QVERIFY2(o.reason.contains(part), qPrintable(o.reason));
        if (how == "full") QVERIFY2(!big.log().contains("BACKUP"), qPrintable(big.log()));
    }

    // A server that writes as its own account (mssql, umask 027) into the
    // default kind of target, a folder under a home that only its owner may
    // enter: with the account's rights granted the backup completes and no
    // raw file is left; without them the server is refused (3201, error 5).
    // The raw file is compressed while the server writes it, however it
    // writes: the archive opens into exactly the server's final file, whole,
    // at every level and encrypted too.
    void theArchiveIsTheServersFinalFile_data() {
        QTest::addColumn<QStringList>("writing");
        QTest::addColumn<CompressionLevel>("level");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("appended") << QStringList() << CompressionLevel::Dengeli << false;
        QTest::newRow("sized first") << QStringList{"--presize"} << CompressionLevel::Dengeli << false;
        QTest::newRow("first block written again")
            << QStringList{"--rewrite-first"} << CompressionLevel::Dengeli << false;
        QTest::newRow("a middle block written again")
            << QStringList{"--rewrite-middle"} << CompressionLevel::Dengeli << false;
        QTest::newRow("all of it, hizli, encrypted")
            << QStringList{"--presize", "--rewrite-first", "--rewrite-middle"}
            << CompressionLevel::Hizli << true;
        QTest::newRow("first block written again, siki")
            << QStringList{"--rewrite-first"} << CompressionLevel::Siki << false;
    }
    void theArchiveIsTheServersFinalFile() {
        QFETCH(QStringList, writing);
        QFETCH(CompressionLevel, level);
        QFETCH(bool, encrypted);
        const qint64 body = 6 * kCompressBlock + 1234;
        StandIn server;
        QVERIFY2(server.start(QStringList{"--backup-bytes", QString::number(body), "--step-delay",
                                          "0.1"} + writing),
                 qPrintable(server.error()));
        QTemporaryDir dir;
        RunRequest req = request(dir.path());
        req.connection = server.params();
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.compression = level;
        std::optional<age::KeyPair> key;
        if (encrypted) {
            key = age::newKeyPair(nullptr);
            QVERIFY(key);
            req.encryptTo = {*age::parseRecipient(key->recipient(), nullptr)};
        }
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY2(o.ok, qPrintable(o.reason));
        const QString archive = run.folder() + (encrypted ? "Muhasebe.z.age" : "Muhasebe.z");
        QCOMPARE(files(run.folder()), QStringList({QFileInfo(archive).fileName()}));
        QByteArray gz = readFile(archive);
        if (encrypted) {
            auto d = age::Decryptor::withIdentities({*key});
            QByteArray plain;
            QString why;
            QVERIFY2(d->update(gz.constData(), gz.size(), &plain, &why) && d->finish(&plain, &why),
                     qPrintable(why));
            gz = plain;
        }
        const QString unpacked = dir.filePath("acilan");
        QVERIFY(writeFile(dir.filePath("a.gz"), gz));
        QCOMPARE(QProcess::execute("gzip", {"-t", dir.filePath("a.gz")}), 0);
        QVERIFY(writeFile(unpacked, gunzip(dir.filePath("a.gz"))));
        QCOMPARE(StandIn::completeBackupSets(unpacked, body), 1);
        if (writing.contains("--rewrite-first"))
            QCOMPARE(StandIn::backupSets(unpacked).value(0).meta.value("state").toString(),
                     QStringLiteral("complete"));
    }

    void theServersOwnAccountWritesTheRawFile_data() {
        QTest::addColumn<QString>("account");
        QTest::newRow("rights granted") << "mssql";
        QTest::newRow("no rights given") << "";
    }
    void theServersOwnAccountWritesTheRawFile() {
        QFETCH(QString, account);
        if (::geteuid() != 0) QSKIP("the server's own account needs root to be played");
        StandIn server;
        QVERIFY(server.setAccount(QStringLiteral("mssql"), 027));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir dir;  // 0700, as a home folder on Debian
        QVERIFY(writeFile(dir.filePath("a.txt"), content(3000)));
        RunRequest req = request(dir.path());
        req.connection = server.params();
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.serverAccount = account;
        req.extras = {{"a.txt", dir.filePath("a.txt")}};
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        if (account.isEmpty()) {
            QVERIFY(!o.ok);
            QVERIFY2(o.reason.contains("hizmet hesabı") && o.reason.contains("error 5"),
                     qPrintable(o.reason));
            // Each item is still attempted.
            QCOMPARE(files(run.folder()), QStringList({"a.txt.z"}));
            return;
        }
        QVERIFY2(o.ok, qPrintable(o.reason));
        QCOMPARE(files(run.folder()), QStringList({"Muhasebe.z", "a.txt.z"}));
        QVERIFY(writeFile(dir.filePath("acilan"), gunzip(run.folder() + "Muhasebe.z")));
        QCOMPARE(StandIn::completeBackupSets(dir.filePath("acilan")), 1);
        // The account got its way through the home folder and into the dated
        // folder for the backup, and has none of it left afterwards.
        const QString id = QString::number(server.accountUid().value());
        for (const QString& d : {dir.path(), QDir::cleanPath(run.folder())})
            QVERIFY2(!aclOf(d).contains(":" + id + ":"), qPrintable(d + "\n" + aclOf(d)));
        const QString details = QString::fromUtf8(readFile(dir.filePath(DetailLog::fileName())));
        QVERIFY2(details.contains("mssql hesabına izin verildi: " + dir.path()), qPrintable(details));
        QVERIFY2(details.contains("mssql hesabının izni geri alındı: " + dir.path()),
                 qPrintable(details));
    }

    // The server writes as its own account with a umask that gives others
    // nothing, into a target whose parents anyone may pass (/srv/yedek, say).
    // However the run ends, that account keeps no way into the dated folder:
    // it cannot make, change or append to anything there; the folder is
    // 0700, and the archives and the manifest are their owner's alone, so
    // another local user reads none of them.
    void theServersAccountKeepsNothingAfterTheRun_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("serverOptions");
        QTest::addColumn<QStringList>("archives");
        QTest::newRow("completed") << "ok" << QStringList() << QStringList{"Muhasebe.z", "a.txt.z"};
        QTest::newRow("server fails mid-backup")
            << "fail" << QStringList{"--fail-after-percent", "40"} << QStringList{"a.txt.z"};
        QTest::newRow("server cannot read its set back")
            << "fail" << QStringList{"--damage-backup"} << QStringList{"a.txt.z"};
        QTest::newRow("cancelled while the server writes")
            << "cancel" << QStringList{"--silent-at-percent", "40"} << QStringList();
    }
    void theServersAccountKeepsNothingAfterTheRun() {
        QFETCH(QString, how);
        QFETCH(QStringList, serverOptions);
        QFETCH(QStringList, archives);
        if (::geteuid() != 0) QSKIP("the server's own account needs root to be played");
        const QString other = QStringLiteral("morvane-test-other");
        QVERIFY(ensureUser(other));
        StandIn server;
        QVERIFY(server.setAccount(QStringLiteral("mssql"), 077));
        QVERIFY2(server.start(serverOptions), qPrintable(server.error()));
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
        QVERIFY(writeFile(dir.filePath("a.txt"), content(3000)));  // 0644: anyone may read it here
        RunRequest req = request(dir.path());
        req.connection = server.params();
        req.connection.silenceLimitSec = 60;
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.serverAccount = "mssql";
        req.extras = {{"a.txt", dir.filePath("a.txt")}};
        const QString folder = QDir::cleanPath(datedFolder(req.backupRoot, req.date));
        auto* run = new BackupRun(req);
        Outcome o;
        if (how == "cancel") {
            watch(*run, o);
            run->start();
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo(folder + "/Muhasebe.bak").size() > 0; },
                                    60000));
            delete run;
        } else {
            QVERIFY(runToEnd(*run, o));
            delete run;
            QCOMPARE(o.ok, how == "ok");
        }
        QCOMPARE(files(folder).filter(".z"), archives);
        if (how != "cancel") QVERIFY(QFile::exists(folder + "/" + manifestFileName()));

        const QString id = QString::number(server.accountUid().value());
        QCOMPARE(modeOf(folder), 0700);
        QVERIFY2(!aclOf(folder).contains(":" + id + ":"), qPrintable(aclOf(folder)));
        QVERIFY(!succeedsAs("mssql", ": > \"$1/yeni\"", {folder}));
        QVERIFY(!succeedsAs("mssql", "ls \"$1\"", {folder}));
        const QStringList inside =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : inside) {
            const QString path = folder + "/" + name;
            QVERIFY2(!succeedsAs("mssql", "printf x >> \"$1\"", {path}), qPrintable(path));
            QVERIFY2(!succeedsAs(other, "cat \"$1\" > /dev/null", {path}), qPrintable(path));
            if (name == "Muhasebe.bak") continue;  // the server's own file, left by a cut-short run
            QVERIFY2(modeOf(path) == 0600, qPrintable(path + " " + QString::number(modeOf(path), 8)));
            QVERIFY2(!hasExtendedAcl(path), qPrintable(path + "\n" + aclOf(path)));
        }
        // The account never got near the parents: anyone may pass them.
        QVERIFY2(!aclOf(dir.path()).contains(":" + id + ":"), qPrintable(aclOf(dir.path())));
    }

    // As root, a folder of another user on the way to the target, or the
    // dated folder itself when someone else made it, keeps its ACL: the run
    // stops before the server is asked, with one sentence naming the
    // account, the folder and the fix; what root granted on its own folders
    // on the way is taken back, and the dated folder it made does not stay.
    void anotherUsersFolderIsNeverChanged_data() {
        QTest::addColumn<bool>("datedFolderIsTheirs");
        QTest::newRow("a parent") << false;
        QTest::newRow("the dated folder") << true;
    }
    void anotherUsersFolderIsNeverChanged() {
        QFETCH(bool, datedFolderIsTheirs);
        if (::geteuid() != 0) QSKIP("another user's folder needs root to be made");
        const QString other = QStringLiteral("morvane-test-other");
        QVERIFY(ensureUser(other));
        StandIn server;
        QVERIFY(server.setAccount(QStringLiteral("mssql"), 077));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir dir;  // root's, 0700: the account needs a way through
        RunRequest req = request(dir.path());
        req.connection = server.params();
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.serverAccount = "mssql";
        QString theirs = dir.filePath("baskasi");
        if (datedFolderIsTheirs) {
            theirs = QDir::cleanPath(datedFolder(req.backupRoot, req.date));
        } else {
            req.backupRoot = theirs + "/MorvaneBackup/";  // root's, inside theirs
            QVERIFY(QDir().mkpath(req.backupRoot));
        }
        QVERIFY(QDir().mkpath(theirs));
        const uint uid = uidOf(other);
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), uid, uid), 0);
        QVERIFY(QFile::setPermissions(theirs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString before = aclOf(theirs);

        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        QCOMPARE(aclOf(theirs), before);
        QCOMPARE(modeOf(theirs), 0700);
        for (const QString& part : {QStringLiteral("mssql"), theirs, QStringLiteral("setfacl"),
                                    other})
            QVERIFY2(o.reason.contains(part), qPrintable(o.reason));
        QVERIFY2(!server.log().contains("BACKUP DATABASE"), qPrintable(server.log()));
        const QString id = QString::number(server.accountUid().value());
        QVERIFY2(!aclOf(dir.path()).contains(":" + id + ":"), qPrintable(aclOf(dir.path())));
        if (!datedFolderIsTheirs) QVERIFY(!QFileInfo::exists(run.folder()));
    }

    // A disk that keeps no ACLs (exFAT, as most USB disks come): where its
    // mount options let the server's account write, the run needs no grant
    // and completes; where they do not, it stops with what to do (mount
    // options or another folder, not setfacl, which cannot work there) and
    // leaves no empty dated folder behind.
    void aDiskWithoutAcls_data() {
        QTest::addColumn<QString>("options");  // the mount's, `%1` the account's uid
        QTest::addColumn<bool>("works");
        QTest::newRow("open to everyone") << "umask=000" << true;
        QTest::newRow("given to the account") << "uid=%1,gid=%1,umask=077" << true;
        QTest::newRow("root's alone") << "umask=022" << false;
    }
    void aDiskWithoutAcls() {
        QFETCH(QString, options);
        QFETCH(bool, works);
        if (::geteuid() != 0) QSKIP("the server's own account needs root to be played");
        StandIn server;
        QVERIFY(server.setAccount(QStringLiteral("mssql"), 077));
        QVERIFY2(server.start({"--database", "Muhasebe=1024"}), qPrintable(server.error()));
        ExfatDisk disk(QString(options).replace("%1", QString::number(*server.accountUid())));
        if (!disk.ok()) QSKIP(qPrintable(disk.why()));
        QTemporaryDir dir;
        RunRequest req = request(dir.path());
        req.backupRoot = disk.filePath("MorvaneBackup/");
        req.connection = server.params();
        req.databaseOn = true;
        req.databases = {"Muhasebe"};
        req.serverAccount = "mssql";
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        if (works) {
            QVERIFY2(o.ok, qPrintable(o.reason));
            QCOMPARE(files(run.folder()), QStringList({"Muhasebe.z"}));
            QVERIFY(writeFile(dir.filePath("acilan"), gunzip(run.folder() + "Muhasebe.z")));
            QCOMPARE(StandIn::completeBackupSets(dir.filePath("acilan")), 1);
            return;
        }
        QVERIFY(!o.ok);
        for (const QString& part : {QStringLiteral("mssql"), QStringLiteral("uid="),
                                    QStringLiteral("umask="), QDir::cleanPath(run.folder())})
            QVERIFY2(o.reason.contains(part), qPrintable(o.reason));
        QVERIFY2(!o.reason.contains("setfacl"), qPrintable(o.reason));
        QVERIFY(!QFileInfo::exists(run.folder()));
        QVERIFY2(!server.log().contains("BACKUP DATABASE"), qPrintable(server.log()));
    }

    // Day by day with a limit of three days: the three newest folders stay,
    // and so do a folder with a stranger file, a folder named otherwise, and
    // the last verified backup of the database however old it gets while
    // only the extra files are backed up.
    void oldFoldersGoButNeverTheLastGoodBackup() {
        if (!serverError_.isEmpty()) QSKIP(qPrintable(serverError_));
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(2000)));
        const QString root = dir.filePath("MorvaneBackup/");
        QVERIFY(QDir().mkpath(root + "eski-yedekler"));
        FixedClock clock(QDateTime(QDate(2005, 3, 1), QTime(19, 0)));
        setClock(&clock);
        const auto restore = qScopeGuard([] { setClock(nullptr); });
        for (int day = 1; day <= 8; ++day) {
            clock.set(QDateTime(QDate(2005, 3, day), QTime(19, 0)));
            RunRequest req = request(dir.path());
            req.date = clock.now().date();
            req.keepDays = 3;
            req.databaseOn = day <= 2;  // then the database is no longer backed up
            req.databases = {"Muhasebe"};
            req.extras = {{"a.txt", dir.filePath("a.txt")}};
            BackupRun run(req);
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
            if (day == 1) QVERIFY(writeFile(root + "20050301/notlar.txt", "benim"));
        }
        QStringList left = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, QStringList({"20050301", "20050302", "20050306", "20050307", "20050308",
                                    "eski-yedekler"}));
        // The folder with a stranger file is whole; the last good one still holds the database.
        QCOMPARE(files(root + "20050301"), QStringList({"Muhasebe.z", "a.txt.z", "notlar.txt"}));
        QCOMPARE(files(root + "20050302"), QStringList({"Muhasebe.z", "a.txt.z"}));
        const QString details = QString::fromUtf8(readFile(dir.filePath(DetailLog::fileName())));
        QVERIFY(details.contains("20050303") && details.contains("silindi"));
        QVERIFY(details.contains("eski-yedekler"));
    }

    // Two databases day by day with a limit of three days, one dropped on
    // the server after the second day: its runs fail from then on, yet old
    // folders still go, and its last verified backup stays however old it gets.
    void eachDatabaseKeepsItsLastVerifiedBackup() {
        StandIn server;
        QVERIFY2(server.start({"--database", "Muhasebe", "--database", "Stok"}),
                 qPrintable(server.error()));
        QTemporaryDir dir;
        const QString root = dir.filePath("MorvaneBackup/");
        FixedClock clock(QDateTime(QDate(2005, 3, 1), QTime(19, 0)));
        setClock(&clock);
        const auto restore = qScopeGuard([] { setClock(nullptr); });
        for (int day = 1; day <= 8; ++day) {
            if (day == 3) QVERIFY(runStatement(server.params(), "DROP DATABASE Stok", {}, false).ok);
            clock.set(QDateTime(QDate(2005, 3, day), QTime(19, 0)));
            RunRequest req = request(dir.path());
            req.connection = server.params();
            req.date = clock.now().date();
            req.keepDays = 3;
            req.databaseOn = true;
            req.databases = {"Muhasebe", "Stok"};
            BackupRun run(req);
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QCOMPARE(o.ok, day <= 2);
            if (day > 2) QVERIFY2(o.reason.contains("\"Stok\""), qPrintable(o.reason));
        }
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"20050302", "20050306", "20050307", "20050308"}));
        QCOMPARE(files(root + "20050302"), QStringList({"Muhasebe.z", "Stok.z"}));
        QCOMPARE(files(root + "20050308"), QStringList({"Muhasebe.z"}));
    }

    // A compression killed with its run leaves its temporary archive, and
    // its folder then is never cleaned up. The next run into the root removes
    // those of the program's naming that are this user's plain files in this
    // user's dated folders; nothing else: another name, a link, another
    // user's file or folder, a folder that is a link, a folder not dated.
    void leftoversOfKilledRunsGo() {
        if (::geteuid() != 0) QSKIP("another user's files need root to be made");
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(2000)));
        const QString root = dir.filePath("MorvaneBackup/");
        FixedClock clock(QDateTime(QDate(2005, 3, 20), QTime(19, 0)));
        setClock(&clock);
        const auto restore = qScopeGuard([] { setClock(nullptr); });
        RunRequest req = request(dir.path());
        req.extras = {{"a.txt", dir.filePath("a.txt")}};
        req.keepDays = 3;
        {
            req.date = clock.now().date();
            BackupRun earlier(req);
            Outcome o;
            QVERIFY(runToEnd(earlier, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
        }
        const QString killed = root + "20050320/b.txt.z.AbCdEf.part";
        const QString killedToday = root + "20050330/a.txt.z.Qw3rTy.part";
        QVERIFY(writeFile(killed, "yarım"));
        QVERIFY(QDir().mkpath(root + "20050330"));
        QVERIFY(writeFile(killedToday, "yarım"));
        const QString others = root + "20050321/";
        QVERIFY(QDir().mkpath(others));
        QVERIFY(writeFile(dir.filePath("hedef"), "dokunma"));
        const QStringList stay = {others + "notlar.part", others + "c.z.part",
                                  others + "c.z.AbCdEfG.part", others + "c.z.AbCdEf.part.eski"};
        for (const QString& path : stay) QVERIFY(writeFile(path, "başka"));
        const QString link = others + "d.z.AbCdEf.part";
        QVERIFY(QFile::link(dir.filePath("hedef"), link));
        const QString foreign = others + "e.z.AbCdEf.part";
        QVERIFY(writeFile(foreign, "başkasının"));
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        const QString foreignFolder = root + "20050322/";
        QVERIFY(QDir().mkpath(foreignFolder));
        QVERIFY(writeFile(foreignFolder + "f.z.AbCdEf.part", "klasör başkasının"));
        QCOMPARE(::chown(QFile::encodeName(foreignFolder).constData(), 65534, 65534), 0);
        QVERIFY(QDir().mkpath(dir.filePath("baska")));
        QVERIFY(writeFile(dir.filePath("baska/g.z.AbCdEf.part"), "bağlantının ardında"));
        QVERIFY(QFile::link(dir.filePath("baska"), root + "20050323"));
        QVERIFY(QDir().mkpath(root + "eski"));
        QVERIFY(writeFile(root + "eski/h.z.AbCdEf.part", "tarihsiz klasör"));

        clock.set(QDateTime(QDate(2005, 3, 30), QTime(19, 0)));
        req.date = clock.now().date();
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY2(o.ok, qPrintable(o.reason));

        QVERIFY(!QFile::exists(killedToday));
        // Its leftover gone, the earlier folder is ours again and old enough to go.
        QVERIFY(!QFileInfo::exists(root + "20050320"));
        for (const QString& path : stay) QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(dir.filePath("hedef")), "dokunma");
        QVERIFY(QFile::exists(foreign));
        QVERIFY(QFile::exists(foreignFolder + "f.z.AbCdEf.part"));
        QVERIFY(QFile::exists(dir.filePath("baska/g.z.AbCdEf.part")));
        QVERIFY(QFile::exists(root + "eski/h.z.AbCdEf.part"));
        QCOMPARE(files(run.folder()), QStringList({"a.txt.z"}));
        const QString details = QString::fromUtf8(readFile(dir.filePath(DetailLog::fileName())));
        QCOMPARE(details.count("kalan yarım arşiv silindi: "), 2);
        QCOMPARE(details.count("Yarım arşiv adında bir dosyaya dokunulmadı: "), 3);
    }

    // A run still writing keeps its temporary archive: the second run into
    // the same root stops at the root's lock before it clears anything up.
    void aRunInProgressKeepsItsTemporaryArchive() {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("big.bin"), content(4 * 1024 * 1024)));
        RunRequest req = request(dir.path());
        req.extras = {{"big.bin", dir.filePath("big.bin")}};
        std::atomic_bool writing{false}, release{false};
        setArchiveWriteHookForTesting([&](const QString&, qint64, qint64) {
            writing = true;
            while (!release) QThread::msleep(5);
        });
        const auto unhook = qScopeGuard([] { setArchiveWriteHookForTesting({}); });
        BackupRun first(req);
        // Before the run goes, whatever ends the test: it waits for its writer.
        const auto letGo = qScopeGuard([&] { release = true; });
        Outcome o1;
        watch(first, o1);
        first.start();
        QVERIFY(QTest::qWaitFor([&] { return writing.load(); }, 60000));
        const auto part = [&] {
            return QDir(first.folder()).entryList({"big.bin.z.*.part"}, QDir::Files);
        };
        QCOMPARE(part().size(), 1);

        BackupRun second(req);
        Outcome o2;
        QVERIFY(runToEnd(second, o2));
        QVERIFY(!o2.ok);
        QVERIFY2(o2.reason.contains("başka bir yedekleme yazıyor"), qPrintable(o2.reason));
        QCOMPARE(part().size(), 1);

        release = true;
        QVERIFY(QTest::qWaitFor([&] { return o1.finished; }, 120000));
        QVERIFY2(o1.ok, qPrintable(o1.reason));
        QCOMPARE(gunzip(first.folder() + "big.bin.z"), content(4 * 1024 * 1024));
    }

    // A hundred thousand missing extra files: the run ends in its failure
    // branch with one line that names the first and counts the rest, and the
    // detail log holds every one of them.
    void manyFailuresMakeOneReasonAndAFullList() {
        QTemporaryDir dir;
        RunRequest req = request(dir.path());
        req.databaseOn = false;
        const int n = 100000;
        for (int i = 0; i < n; ++i) {
            const QString name = QStringLiteral("yok%1.txt").arg(i, 6, 10, QLatin1Char('0'));
            req.extras.push_back({name, dir.filePath("kayip/" + name)});
        }
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        QCOMPARE(o.logs, QList<LogKod>({LogKod::Hata}));
        QVERIFY2(o.reason.size() < 400, qPrintable(o.reason.left(400)));
        QVERIFY2(o.reason.contains("yok000000.txt") && o.reason.contains("dosya bulunamadı") &&
                     o.reason.contains("99.999"),
                 qPrintable(o.reason));
        const QByteArray details = readFile(dir.filePath(DetailLog::fileName()));
        QVERIFY(details.contains("yok000000.txt"));
        QVERIFY(details.contains("yok099999.txt"));
    }

    // Five databases on the server, three chosen: one archive and one set
    // each, in the order chosen, and the server asked for those three only;
    // each raw file goes as soon as its own archive is verified. Then one of
    // the three is dropped on the server: the other two are backed up, and
    // the run fails naming the missing one.
    void severalDatabasesEachOnItsOwn() {
        StandIn five;
        QVERIFY2(five.start({"--database", "Muhasebe", "--database", "Stok", "--database",
                             "Personel", "--database", "Arsiv2023", "--database", "Deneme"}),
                 qPrintable(five.error()));
        QTemporaryDir dir;
        RunRequest req = request(dir.path());
        req.connection = five.params();
        req.databaseOn = true;
        req.databases = {"Stok", "Muhasebe", "Arsiv2023"};
        QStringList shown;
        {
            BackupRun run(req);
            connect(&run, &BackupRun::itemChanged, [&](const QString& item, int n, int count) {
                shown << QStringLiteral("%1/%2 %3").arg(n).arg(count).arg(item);
            });
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
            QVERIFY(std::is_sorted(o.progress.begin(), o.progress.end()));
            QCOMPARE(files(run.folder()), QStringList({"Arsiv2023.z", "Muhasebe.z", "Stok.z"}));
            for (const QString& db : req.databases)
                QCOMPARE(setIn(run.folder() + db + ".z", dir.filePath("acilan")), db);
            QCOMPARE(readManifest(run.folder()).entries.size(), 3);
        }
        QCOMPARE(backedUp(five), req.databases);
        QVERIFY2(shown.contains("2/3 Muhasebe"), qPrintable(shown.join('|')));
        const QString details = QString::fromUtf8(readFile(dir.filePath(DetailLog::fileName())));
        const qsizetype stokGone = details.indexOf("Silindi: " + dir.filePath("MorvaneBackup/20050330/Stok.bak"));
        QVERIFY2(stokGone > 0 && stokGone < details.indexOf("Database yedeği: Muhasebe"),
                 qPrintable(details));

        const DbResult dropped = runStatement(five.params(), "DROP DATABASE [Muhasebe]", {}, false);
        QVERIFY2(dropped.ok, qPrintable(dropped.errorText()));
        req.date = req.date.addDays(1);
        BackupRun again(req);
        Outcome o;
        QVERIFY(runToEnd(again, o));
        QVERIFY(!o.ok);
        QCOMPARE(o.logs, QList<LogKod>({LogKod::Hata}));
        QVERIFY2(o.reason.contains("\"Muhasebe\""), qPrintable(o.reason));
        QCOMPARE(again.outcome().failedDatabases, QStringList({"Muhasebe"}));
        QCOMPARE(files(again.folder()), QStringList({"Arsiv2023.z", "Stok.z"}));
        QCOMPARE(backedUp(five).mid(3), QStringList({"Stok", "Arsiv2023"}));
    }

    // "Every user database" takes the server's list afresh at each run: a
    // database made between two runs is in the second, an offline one fails
    // on its own, no system database is ever backed up, and tempdb asked for
    // by name is refused.
    void everyUserDatabaseAtEachRun() {
        StandIn server;
        QVERIFY2(server.start({"--database", "model", "--database", "msdb", "--database", "tempdb",
                               "--database", "Muhasebe", "--database", "Stok"}),
                 qPrintable(server.error()));
        QTemporaryDir dir;
        RunRequest req = request(dir.path());
        req.connection = server.params();
        req.databaseOn = true;
        req.allDatabases = true;
        req.databases = {"Yok"};  // the stored choice does not count
        {
            BackupRun run(req);
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
            QCOMPARE(files(run.folder()), QStringList({"Muhasebe.z", "Stok.z"}));
        }
        const DbResult made = runStatement(server.params(), "CREATE DATABASE [Yeni Yıl]", {}, false);
        QVERIFY2(made.ok, qPrintable(made.errorText()));
        req.date = req.date.addDays(1);
        {
            BackupRun run(req);
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
            QCOMPARE(files(run.folder()), QStringList({"Muhasebe.z", "Stok.z", "Yeni Yıl.z"}));
        }
        QCOMPARE(backedUp(server), QStringList({"Muhasebe", "Stok", "Muhasebe", "Stok", "Yeni Yıl"}));

        // An offline database is in the list and fails with its reason; the others go on.
        QVERIFY(runStatement(server.params(), "ALTER DATABASE Stok SET OFFLINE", {}, false).ok);
        req.date = req.date.addDays(1);
        {
            BackupRun run(req);
            Outcome o;
            QVERIFY(runToEnd(run, o));
            QVERIFY(!o.ok);
            QVERIFY2(o.reason.contains("\"Stok\"") && o.reason.contains("OFFLINE"), qPrintable(o.reason));
            QCOMPARE(files(run.folder()), QStringList({"Muhasebe.z", "Yeni Yıl.z"}));
        }
        QVERIFY(runStatement(server.params(), "ALTER DATABASE Stok SET ONLINE", {}, false).ok);
        req.allDatabases = false;
        req.databases = {"TEMPDB", "Stok"};
        req.date = req.date.addDays(1);
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QVERIFY(!o.ok);
        QVERIFY2(o.reason.startsWith("tempdb'yi"), qPrintable(o.reason));
        QCOMPARE(files(run.folder()), QStringList({"Stok.z"}));
        QCOMPARE(backedUp(server).size(), 8);
    }

    // After the items the follow-up steps run in order, each seeing the
    // outcome with the archives on disk; a step that fails is told in the
    // outcome and the detail log, and the run's result stands, unless the
    // step is one whose failure fails the run (a copy off the machine): then
    // the run fails with its reason, the steps after it see the outcome
    // failed, and the archives stay.
    void followUpStepsRunAfterTheItems_data() {
        QTest::addColumn<bool>("itemFails");
        QTest::addColumn<bool>("failsRun");
        QTest::newRow("every item good") << false << false;
        QTest::newRow("an item failed") << true << false;
        QTest::newRow("every item good, the step fails the run") << false << true;
        QTest::newRow("an item failed, the step fails the run too") << true << true;
    }
    void followUpStepsRunAfterTheItems() {
        QFETCH(bool, itemFails);
        QFETCH(bool, failsRun);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), content(3000)));
        RunRequest req = request(dir.path());
        req.extras = {{"a.txt", dir.filePath("a.txt")}};
        if (itemFails) req.extras.push_back({"yok.txt", dir.filePath("yok.txt")});
        Seen seen;
        BackupRun run(req);
        run.addStep(
            std::make_unique<NotingStep>("kopya", "Uzak kopya yapılamadı: deneme", &seen, failsRun));
        run.addStep(std::make_unique<NotingStep>("uyarı", QString(), &seen));
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QCOMPARE(o.ok, !itemFails && !failsRun);
        QCOMPARE(seen.steps, QStringList({"kopya", "uyarı"}));
        QCOMPARE(seen.ok, QList<bool>({!itemFails, !itemFails && !failsRun}));
        QCOMPARE(seen.outcome.items, int(req.extras.size()));
        QCOMPARE(seen.outcome.failedItems, itemFails ? 1 : 0);
        QCOMPARE(seen.onDisk, QStringList({"a.txt.z"}));
        QCOMPARE(files(run.folder()), QStringList({"a.txt.z"}));
        QCOMPARE(run.outcome().stepProblems,
                 failsRun ? QStringList() : QStringList({"Uzak kopya yapılamadı: deneme"}));
        QVERIFY(readFile(dir.filePath(DetailLog::fileName())).contains("Uzak kopya yapılamadı: deneme"));
        QCOMPARE(o.reason.contains("yok.txt"), itemFails);
        // The reason line leads with the first failure and counts the rest.
        QCOMPARE(o.reason.contains("Uzak kopya yapılamadı: deneme"), failsRun && !itemFails);
        QCOMPARE(o.reason.contains("1 sorun daha"), failsRun && itemFails);
        QCOMPARE(run.outcome().completedAt.isValid(), !itemFails && !failsRun);
    }

    // Two items never write one archive, and no database's name reaches a
    // file the run keeps for itself: the later of two items of one name is
    // refused before anything is written, the manifest a run left earlier
    // in the folder stays and lists everything, and a raw file kept because
    // its archive failed is never taken for another database's leftover.
    void namesNeverMeetOnDisk_data() {
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<QStringList>("extras");  // name=path under the test folder
        QTest::addColumn<QString>("damaged");     // the archive damaged while written
        QTest::addColumn<QString>("reasonHas");   // empty: the run succeeds
        QTest::addColumn<QStringList>("left");    // besides the earlier run's c.txt.z
        QTest::newRow("a database and an extra file of one name")
            << QStringList{"Muhasebe"} << QStringList{"Muhasebe=a.txt", "b.txt=b.txt"} << ""
            << "Muhasebe.z" << QStringList{"Muhasebe.z", "b.txt.z"};
        QTest::newRow("two extra files of one name from two folders")
            << QStringList{} << QStringList{"a.txt=a.txt", "a.txt=diger/a.txt"} << ""
            << "a.txt.z" << QStringList{"a.txt.z"};
        QTest::newRow("a database named as the manifest")
            << QStringList{"icerik.txt"} << QStringList{"a.txt=a.txt"} << "" << ""
            << QStringList{"a.txt.z", "icerik.txt.z"};
        QTest::newRow("a database named as a temporary archive")
            << QStringList{"a.txt.z.AbCdEf.part"} << QStringList{"a.txt=a.txt"} << "" << ""
            << QStringList{"a.txt.z", "a.txt.z.AbCdEf.part.z"};
        QTest::newRow("a database named as the run's lock")
            << QStringList{".yedekleniyor.lock"} << QStringList{} << "" << ""
            << QStringList{".yedekleniyor.lock.z"};
        QTest::newRow("another database's kept raw file")
            << QStringList{"Muhasebe.2023", "Muhasebe"} << QStringList{} << "Muhasebe.2023.z"
            << "doğrulanamadı" << QStringList{"Muhasebe.2023.bak", "Muhasebe.z"};
    }
    void namesNeverMeetOnDisk() {
        QFETCH(QStringList, databases);
        QFETCH(QStringList, extras);
        QFETCH(QString, damaged);
        QFETCH(QString, reasonHas);
        QFETCH(QStringList, left);
        StandIn server;
        QVERIFY2(server.start({"--database", "Muhasebe", "--database", "Muhasebe.2023",
                               "--database", "icerik.txt", "--database", "a.txt.z.AbCdEf.part",
                               "--database", ".yedekleniyor.lock"}),
                 qPrintable(server.error()));
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("diger"));
        for (const QString f : {"a.txt", "b.txt", "c.txt", "diger/a.txt"})
            QVERIFY(writeFile(dir.filePath(f), f.toUtf8() + content(4000)));
        RunRequest req = request(dir.path());
        req.connection = server.params();
        req.extras = {{"c.txt", dir.filePath("c.txt")}};
        {
            BackupRun earlier(req);
            Outcome o;
            QVERIFY(runToEnd(earlier, o));
            QVERIFY2(o.ok, qPrintable(o.reason));
        }
        req.databaseOn = !databases.isEmpty();
        req.databases = databases;
        req.extras.clear();
        for (const QString& e : extras)
            req.extras.push_back({e.section('=', 0, 0), dir.filePath(e.section('=', 1))});
        if (!damaged.isEmpty()) damageWhileWritten(damaged);
        const auto unhook = qScopeGuard([] { setArchiveWriteHookForTesting({}); });
        BackupRun run(req);
        Outcome o;
        QVERIFY(runToEnd(run, o));
        QCOMPARE(o.ok, reasonHas.isEmpty());
        QVERIFY2(o.reason.contains(reasonHas), qPrintable(o.reason));
        left << "c.txt.z";
        left.sort();
        QCOMPARE(files(run.folder()), left);
        // Each archive holds what it was named after: the first of two names wins.
        for (const QString& db : databases)
            if (left.contains(db + ".z"))
                QCOMPARE(setIn(run.folder() + db + ".z", dir.filePath("acilan")), db);
        QSet<QString> named(databases.cbegin(), databases.cend());
        for (const QString& e : extras) {
            const QString name = e.section('=', 0, 0);
            if (named.contains(name)) continue;
            named.insert(name);
            QCOMPARE(gunzip(run.folder() + name + ".z"), readFile(dir.filePath(e.section('=', 1))));
        }
        // The manifest is whole and lists every archive, the earlier run's too.
        const Manifest m = readManifest(run.folder());
        QVERIFY2(m.complete(), qPrintable(m.problems.join('\n') + m.error));
        QStringList listed;
        for (const ManifestEntry& e : m.entries) listed << e.archive;
        listed.sort();
        QCOMPARE(listed, left.filter(QRegularExpression("\\.z$")));
    }

    void detailLogIsCapped() {
        QTemporaryDir dir;
        const QString path = dir.filePath(DetailLog::fileName());
        DetailLog log(path);
        QVERIFY(writeFile(path, QByteArray(DetailLog::kCap + 10, 'x')));
        QVERIFY(log.append("sonraki satır"));
        QVERIFY(QFileInfo(path).size() < 200);
        QVERIFY(QFileInfo(path + ".1").size() > DetailLog::kCap);
        QVERIFY(QString::fromUtf8(readFile(path)).contains("sonraki satır"));
    }
};

QTEST_GUILESS_MAIN(TstBackupRun)
#include "tst_backuprun.moc"
