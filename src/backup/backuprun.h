#pragma once

#include <QDate>
#include <QDateTime>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "backup/dbclient.h"
#include "common/background.h"
#include "crypto/age.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "platform/localhost.h"

namespace morvane {

namespace platform {
class MachineLock;
class ServerGrant;
}
class Compressor;
struct CompressResult;

// One row of the extra-file list.
struct ExtraFile {
    QString name;  // "DOSYA ADI": the archive is named after it
    QString path;  // "DOSYA YOLU": the full source path
};

// What one run needs, taken from the window when the run starts.
struct RunRequest {
    bool databaseOn = false;
    ConnectionParams connection;
    QString database;    // the selected row; empty when none is selected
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
    // What tells old folders from a clock that has jumped: the period
    // slider's value and the last completed backup ("En Son Yedekleme",
    // invalid when not known).
    int period = 0;
    QDateTime lastBackup;
};

// One backup run: folders, the server's backup, the archives, the clean-up.
// Reports each stage through signals and never blocks its thread: the
// database and the compression work on worker threads. Deleting a run
// cancels it: no partial archive is left under a final name and the raw
// backup stays as it is; a cancelled run reports nothing further.
class BackupRun : public QObject {
    Q_OBJECT
public:
    explicit BackupRun(RunRequest request, QObject* parent = nullptr);
    ~BackupRun() override;

    // The dated folder, fixed once for the whole run: root + yyyyMMdd + separator.
    static QString datedFolder(const QString& backupRoot, const QDate& date);
    QString folder() const { return folder_; }
    // The lock file in the backup root that a run holds while it writes there.
    static QString runLockName() { return QStringLiteral(".yedekleniyor.lock"); }

    void start();
    void cancel();
    bool running() const { return state_ != State::Idle && state_ != State::Done; }

    // Whether the archives wait for the passphrase kept as the secret "arsiv".
    bool needsArchivePassphrase() const;
    // That passphrase, before start(); empty with `whyNone` (a refused file,
    // or nothing): the run then fails before writing anything.
    void setArchivePassphrase(const QString& passphrase, const QString& whyNone = {});
    // Why a run that was to encrypt with the stored passphrase did not start.
    static QString textNoArchivePassphrase();

    // Status texts of the stages.
    static QString textFolders() { return QStringLiteral("KLASÖRLER OLUŞTURULUYOR..."); }
    static QString textDatabase() { return QStringLiteral("DATABASE YEDEĞİ ALINIYOR..."); }
    static QString textCompress() { return QStringLiteral("DOSYA SIKIŞTIRILIYOR..."); }
    static QString textCleanup() { return QStringLiteral("DOSYALAR TEMİZLENİYOR..."); }
    static QString textDone() { return QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"); }
    static QString textFailed() { return QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"); }

signals:
    void stageChanged(const QString& text);
    // What the stage under way works on: the database, or the name an
    // archive takes; its number among the stage's items and their count.
    void itemChanged(const QString& item, int number, int count);
    void progressChanged(int value);
    // An activity-log entry, carrying the stage text last reported.
    void logEntry(morvane::LogKod kod);
    // The run is over; `reason` tells the user why it failed (empty on success).
    void finished(bool ok, const QString& reason);

private:
    enum class State { Idle, Folders, Database, Compressing, Cleanup, Done };
    struct Job {
        QString source;
        QString archive;
        bool database = false;
        qint64 size = 0;
        QString name;  // the item's name, as the user knows it
    };

    // The steps, in order; each starts the next from the event loop.
    void KlasorOlustur();      // the backup root and the dated folder
    void foldersReady();       // what a killed run left is gone: on to the database or the files
    void BackUpAl();           // the server writes the raw backup
    void ZiplemeFonksiyonu();  // lists what to compress
    void Ziple();              // compresses the next item, its archive checked as it is written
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
    struct Preflight {
        platform::HostPlace place = platform::HostPlace::Unknown;
        DbResult list;
    };
    void onPreflight(const Preflight& pf);
    void verifyOnServer();
    void removeFailedRaw();
    void takeBackServerAccess(bool duringRun);
    void databaseFailed(const QString& reason);
    QStringList leftoverRaws() const;
    static QString summary(const QStringList& failures);
    void onCompressed(const CompressResult& r);
    void DosyaTemizle();    // deletes the raw backup once its archive is verified
    void YedeklemeBitti();  // the completion: status, log entry, result
    void finishRun();       // YedeklemeBitti, or the failure branch with every failure
    void fail(const QString& reason);
    bool takeLock();
    void stage(const QString& text, int progress);
    void detail(const QString& line) const;

    RunRequest req_;
    QString folder_;
    State state_ = State::Idle;
    QList<Job> jobs_;
    int next_ = 0;
    qint64 totalBytes_ = 0;
    qint64 doneBytes_ = 0;
    QStringList failures_;
    bool databaseArchived_ = false;
    DetailLog detailLog_;
    DbTask* db_ = nullptr;
    Compressor* compressor_ = nullptr;
    BackgroundTask cleanup_;    // leftovers of killed runs, the raw backup's deletion, old folders
    BackgroundTask preflight_;  // where the server is, and its database list
    QString database_;          // the database as the server spells it
    QString raw_;               // this run's raw backup file
    bool databaseReady_ = false;  // the server wrote the raw backup
    std::shared_ptr<ServerCheck> serverCheck_;
    bool serverRefused_ = false;       // the server could not read its set back
    bool databaseCompressed_ = false;  // the database's compression has ended
    // Held for the whole run: one run at a time into one backup root on this
    // machine, whichever user or process starts it.
    // Shared with the clean-up of what killed runs left, which must not
    // outlast it even when the run is cancelled meanwhile.
    std::shared_ptr<platform::MachineLock> lock_;
    // What the server's account may do in the dated folder while it writes
    // and reads back the raw file, and only then.
    std::unique_ptr<platform::ServerGrant> serverGrant_;
    bool madeFolder_ = false;  // this run made the dated folder
};

}  // namespace morvane
