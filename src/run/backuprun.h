#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "archive/compressor.h"
#include "common/background.h"
#include "crypto/age.h"
#include "database/dbclient.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "platform/localhost.h"
#include "run/runstep.h"

namespace morvane {

namespace platform {
class MachineLock;
class ServerGrant;
}

// One row of the extra-file list.
struct ExtraFile {
    QString name;  // "DOSYA ADI": the archive is named after it
    QString path;  // "DOSYA YOLU": the full source path
};

// What one run needs, taken from the window when the run starts.
struct RunRequest {
    bool databaseOn = false;
    ConnectionParams connection;
    // The databases to back up, in this order; a caller with one sets one.
    QStringList databases;
    // Every user database instead (all but master, model, msdb and tempdb),
    // as the server lists them when the run starts: one made since the last
    // run is backed up without anybody choosing it.
    bool allDatabases = false;
    QString backupRoot;  // YedekKoku, with its trailing separator
    QDate date;          // the date picker's value
    QList<ExtraFile> extras;
    QString detailLogPath;  // empty: no detail log
    // The target drive's root, checked before anything is written (empty: no
    // check), and whether it was missing when the program started.
    QString driveRoot;
    bool driveWasAbsent = false;
    // The account the database server writes its files as.
    QString serverAccount;
    // Days of dated folders to keep after a run whose archives were all
    // verified; 0 keeps everything.
    int keepDays = 0;
    // Not empty: every archive is encrypted for these (age), "<name>.z.age".
    // A passphrase recipient whose passphrase is still empty stands for the
    // one kept as the secret "arsiv": it is put in before the run starts
    // (setArchivePassphrase), or the run fails before it writes anything.
    QList<age::Recipient> encryptTo;
    QString encryptionProblem;  // the setting could not be read: the run fails with this
    // "Sikistirma Duzeyi"; a stored word that means nothing gives the default,
    // and the run writes `compressionProblem` in the detail log.
    CompressionLevel compression = CompressionLevel::Dengeli;
    QString compressionProblem;
    // What tells old folders from a clock that has jumped: the period
    // slider's value and the last completed backup ("En Son Yedekleme",
    // invalid when not known).
    int period = 0;
    QDateTime lastBackup;
    // A good run writes "En Son Yedekleme" in the settings: the program's own
    // runs (BackupJob) do; a run on its own leaves the settings alone.
    bool recordLastBackup = false;
    // "Olcum Klasoru": each run, good or failed, leaves its metrics file
    // there; empty: none.
    QString metricsFolder;
    // "Uzak Kopya": where the verified archives are copied off the machine
    // (RemoteCopyStep); empty: no copy. Its secret (the S3 secret key, the
    // SFTP password) is read from where the secrets are kept when the run
    // starts (BackupJob), never from the settings.
    QString remoteTarget;
    QString remoteSecret;
};

// One thing a run backs up, and what became of it.
struct RunItem {
    enum class Kind { Database, File };
    enum class State { Waiting, Done, Failed };
    Kind kind = Kind::File;
    QString name;     // the database as asked for, or the extra file's "DOSYA ADI"
    QString source;   // the extra file's full path; empty for a database
    QString archive;  // the archive's full path; empty when refused before it was named
    State state = State::Waiting;
    QString reason;    // why it failed
    qint64 size = 0;   // the archive's bytes once it is written
};

// All but the databases the server keeps for itself (master, model, msdb,
// tempdb): what "every user database" backs up.
bool isUserDatabase(const QString& name);

// One backup run: folders, then its items one after the other (each
// database: the server's backup into a raw file of its own, the server's
// check alongside its compression, its archive, its manifest line, the raw
// file deleted; then each extra file), each with its own result, then the
// follow-up steps (runstep.h). A failed item is told and the run goes on
// with the next; the run fails when any item did.
// Reports each stage through signals and never blocks its thread: the
// database and the compression work on worker threads. Deleting a run
// cancels it: no partial archive is left under a final name and the raw
// backup stays as it is; a cancelled run reports nothing further.
class BackupRun : public QObject {
    Q_OBJECT
public:
    explicit BackupRun(RunRequest request, QObject* parent = nullptr);
    ~BackupRun() override;

    QString folder() const { return folder_; }
    // The lock file in the backup root that a run holds while it writes there.
    static QString runLockName() { return QStringLiteral(".yedekleniyor.lock"); }

    void start();
    // Lets the run go with nothing further told (the owner is going away).
    void cancel();
    // A person's stop (the window's DURDUR, Ctrl-C on the command line): the
    // run ends as a failure whose reason says the user stopped it, leaving
    // nothing half-done: the server's statement is cancelled, the archive
    // being written never takes its final name and its temporary goes, this
    // run's raw backup is deleted (an earlier run's stays), and a folder this
    // run made and left empty goes. Verified archives stay with their
    // manifest lines; the follow-up steps do not run. Nothing here waits: the
    // compression sees the stop on its own thread and finished() comes once
    // it has let go of its files. Before start() the run ends as soon as it
    // starts; a second call, or one after the end, does nothing.
    void stop();
    bool stopping() const { return stopping_; }
    // Appends a step after those followUpSteps() gives (before start()):
    // for a caller with work of its own after the archives.
    void addStep(std::unique_ptr<RunStep> step) { steps_.push_back(std::move(step)); }
    // The items in the order they are tried, each with its result so far.
    const QList<RunItem>& items() const { return items_; }
    // Complete once finished() has come.
    const RunOutcome& outcome() const { return outcome_; }
    bool running() const { return state_ != State::Idle && state_ != State::Done; }

    // Whether the archives wait for the passphrase kept as the secret "arsiv".
    bool needsArchivePassphrase() const;
    // That passphrase, before start(); empty with `whyNone` (a refused file,
    // or nothing): the run then fails before writing anything.
    void setArchivePassphrase(const QString& passphrase, const QString& whyNone = {});
    // Why a run that was to encrypt with the stored passphrase did not start.
    static QString textNoArchivePassphrase();
    // The named secret the copy off the machine needs ("s3", "sftp"); empty
    // when there is no copy.
    QString remoteSecretName() const;
    // That secret, before start(); empty when none is kept (the copy then
    // fails with what to do, unless the environment gives it).
    void setRemoteSecret(const QString& secret) { req_.remoteSecret = secret; }

    // Status texts of the stages.
    static QString textFolders() { return QStringLiteral("KLASÖRLER OLUŞTURULUYOR..."); }
    static QString textDatabase() { return QStringLiteral("DATABASE YEDEĞİ ALINIYOR..."); }
    static QString textCompress() { return QStringLiteral("DOSYA SIKIŞTIRILIYOR..."); }
    static QString textCleanup() { return QStringLiteral("DOSYALAR TEMİZLENİYOR..."); }
    static QString textDone() { return QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"); }
    static QString textFailed() { return QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"); }
    // A stop: while it winds down, then the status line and the log entry
    // (which must fit the log's 43 characters), and the reason given.
    static QString textStopping() { return QStringLiteral("YEDEKLEME DURDURULUYOR..."); }
    static QString textStopped() { return QStringLiteral("YEDEKLEME İPTAL EDİLDİ: kullanıcı durdurdu"); }
    static QString textStoppedReason() { return QStringLiteral("Yedekleme iptal edildi: kullanıcı durdurdu."); }

signals:
    void stageChanged(const QString& text);
    // The item under way: the database, or the name an extra file's archive
    // takes; its number among the run's items and their count (2/5).
    void itemChanged(const QString& item, int number, int count);
    void progressChanged(int value);
    // An activity-log entry, carrying the stage text last reported.
    void logEntry(morvane::LogKod kod);
    // The run is over; `reason` tells the user why it failed (empty on success).
    void finished(bool ok, const QString& reason);

private:
    enum class State { Idle, Folders, Listing, Database, Compressing, Steps, Done };

    // The steps, in order; each starts the next from the event loop.
    void KlasorOlustur();      // the backup root and the dated folder
    void foldersReady();       // what a killed run left is gone: on to the items
    void listDatabases();      // where the server is, and its databases
    void ZiplemeFonksiyonu();  // lists the items and names their archives
    void nextItem();           // the next item, or the steps when none is left
    void BackUpAl();           // the server writes the current database's raw backup
    void Ziple();              // compresses the current item, its archive checked as it is written
    // Starts the compression of the current item; a database's follows its
    // raw file while the server writes it.
    void startCompressor(const QString& source, bool database);
    // The server's own check of the raw backup, which runs alongside its
    // compression: the archive waits for the verdict before it takes its
    // final name (on the compressing thread; the UI thread only settles it).
    struct ServerCheck {
        std::mutex m;
        std::condition_variable cv;
        std::optional<QString> verdict;  // empty text: the server found the set whole
        void settle(const QString& v) {
            {
                std::lock_guard lock(m);
                if (!verdict) verdict = v;
            }
            cv.notify_all();
        }
        QString wait() {
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return verdict.has_value(); });
            return *verdict;
        }
    };
    // What the server said of its databases when the run began.
    struct ServerDatabase {
        QString name;  // as the server spells it
        std::optional<qint64> sizeKb;
        QString state;  // ONLINE, OFFLINE, RESTORING, ...; empty when not known
        bool listed = false;  // in sp_databases: the login may use it
    };
    struct Preflight {
        platform::HostPlace place = platform::HostPlace::Unknown;
        DbResult list;     // sp_databases
        DbResult states;   // sys.databases
    };
    void onPreflight(const Preflight& pf);
    const ServerDatabase* findDatabase(const QString& name) const;
    void verifyOnServer();
    void databaseSettled();  // the compression and the server's check have both ended
    void removeFailedRaw();
    void takeBackServerAccess(bool duringRun);
    void itemFailed(const QString& reason);
    void itemEnded();  // on to the next item
    void problem(const QString& reason);  // a failure of the run that is no item's
    QStringList leftoverRaws() const;
    static QString summary(const QStringList& failures, const QStringList& failedDatabases);
    void onCompressed(const CompressResult& r);
    void DosyaTemizle();    // deletes the current database's raw backup once its archive is verified
    void endItems();        // the outcome, then the steps
    void nextStep();
    void YedeklemeBitti();  // the completion: status, log entry, result
    void finishFailed();    // the failure branch with every failure
    void abort(const QString& reason);  // the run cannot go on at all
    // After stop(): once nothing of the run works on its files any more, this
    // run's raw backup goes, then finishStopped().
    void windDown();
    void finishStopped();
    bool takeLock();
    void stage(const QString& text, int progress);
    void progress(double fraction);  // of the current item
    void detail(const QString& line) const;
    RunItem& current() { return items_[next_]; }

    RunRequest req_;
    QString folder_;
    State state_ = State::Idle;
    QList<RunItem> items_;
    qsizetype next_ = 0;
    int databaseCount_ = 0;
    qint64 extraBytes_ = 0;  // the extra files' sizes, for the progress
    qint64 extraDone_ = 0;
    qint64 currentBytes_ = 0;
    QString lastStage_;
    QStringList failures_;   // the run's own; the items' are in items_
    QString leadProblem_;    // no database chosen, or none could be listed
    RunOutcome outcome_;
    QDateTime startedAt_;
    RunSteps steps_;
    std::size_t step_ = 0;
    bool itemsReached_ = false;
    DetailLog detailLog_;
    DbTask* db_ = nullptr;
    Compressor* compressor_ = nullptr;
    BackgroundTask cleanup_;    // leftovers of killed runs, the raw backups' deletion
    BackgroundTask preflight_;  // where the server is, and its database list
    QList<ServerDatabase> serverDatabases_;
    bool databasesListed_ = false;  // the list came; otherwise every database fails with listProblem_
    QString listProblem_;
    // The current database.
    QString database_;          // as the server spells it
    QString raw_;               // its raw backup file
    bool databaseReady_ = false;  // the server wrote the raw backup
    std::shared_ptr<ServerCheck> serverCheck_;
    // The raw file's compression, under way while the server writes it.
    std::shared_ptr<SourceFollow> follow_;
    // A compression that ended before the server did (it could not start).
    std::optional<CompressResult> earlyResult_;
    bool serverRefused_ = false;       // the server could not read its set back
    bool compressionEnded_ = false;    // the database's compression has ended
    bool archived_ = false;            // its archive is verified under its final name
    // Held for the whole run: one run at a time into one backup root on this
    // machine, whichever user or process starts it.
    // Shared with the clean-up of what killed runs left, which must not
    // outlast it even when the run is cancelled meanwhile.
    std::shared_ptr<platform::MachineLock> lock_;
    // What the server's account may do in the dated folder while it writes
    // and reads back the raw file, and only then.
    std::unique_ptr<platform::ServerGrant> serverGrant_;
    bool madeFolder_ = false;  // this run made the dated folder
    bool stopping_ = false;      // stop() was asked for
    bool compressing_ = false;   // a compression has started and its result has not come
    bool rawRemoving_ = false;   // the stop is deleting this run's raw backup
};

}  // namespace morvane
