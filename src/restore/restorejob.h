#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLockFile;

#include "common/background.h"
#include "database/dbclient.h"
#include "log/detaillog.h"
#include "restore/archivekey.h"
#include "restore/archives.h"
#include "restore/statements.h"

namespace morvane {

// What one restore needs, taken from the window or the command line when it starts.
struct RestoreRequest {
    ConnectionParams connection;
    ArchiveChoice archive;
    QString target;  // the database to restore into
    // The name the user typed to confirm overwriting `target`; empty when
    // nothing was confirmed. Only an exact match allows REPLACE.
    QString confirmation;
    // The server's databases as known before the start (the hand-off list, a
    // list read from the server): a target among them is overwritten only
    // when confirmed, and that is decided before anything is sent.
    QStringList knownDatabases;
    // The account the database server reads files as ("mssql" on Linux).
    QString serverAccount;
    // Where the raw backup may be written when the archive's own folder
    // cannot take it, in order of preference.
    QStringList spareFolders;
    QString detailLogPath;  // empty: no detail log
    // What opens an encrypted archive; unused for a plain one.
    ArchiveKey key;
};

// One restore from an archive: an encrypted archive's header opened with the
// key given (a key that does not open it ends the job before anything else),
// the archive checked against its manifest,
// the server asked whether the target exists (an existing one is overwritten
// only when confirmed: a database in the SIMPLE recovery model would be
// overwritten by its own backup without REPLACE, so the server's refusal is no
// safeguard), decompressed into a folder the server's account can read,
// verified by the server, then restored (REPLACE only when confirmed, MOVE
// when restored under a new name), and the raw file deleted whatever
// happened. An encrypted archive is decrypted and decompressed in one pass
// into the raw file: its plaintext archive is never written. Reports each stage through signals and never blocks its thread.
// Deleting a running job cancels it and removes what it wrote.
class RestoreJob : public QObject {
    Q_OBJECT
public:
    explicit RestoreJob(RestoreRequest request, QObject* parent = nullptr);
    ~RestoreJob() override;

    // Why the request must not start, in Turkish; empty when it may. Looks at
    // the request alone: nothing is read, written or sent.
    static QString refusal(const RestoreRequest& request);
    // Whether the target is one of the databases known to exist.
    static bool targetKnown(const RestoreRequest& request);
    // Whether the restore overwrites (REPLACE): confirmed by the exact name.
    static bool replaces(const RestoreRequest& request);
    // Whether the set's files go to new names (a restore under another name).
    static bool movesFiles(const RestoreRequest& request);

    void start();
    // Stops what runs; the raw file is removed, then finished() reports the cancel.
    void cancel();
    bool running() const { return state_ != State::Idle && state_ != State::Done; }

    static QString textChecking() { return QStringLiteral("ARŞİV DENETLENİYOR..."); }
    static QString textInflating() { return QStringLiteral("ARŞİV AÇILIYOR..."); }
    static QString textVerifying() { return QStringLiteral("SUNUCU YEDEĞİ DOĞRULUYOR..."); }
    static QString textRestoring() { return QStringLiteral("DATABASE GERİ YÜKLENİYOR..."); }
    static QString textCleanup() { return QStringLiteral("DOSYALAR TEMİZLENİYOR..."); }
    static QString textDone() { return QStringLiteral("GERİ YÜKLEME İŞLEMİ BAŞARIYLA BİTTİ"); }
    static QString textFailed() { return QStringLiteral("GERİ YÜKLEME İŞLEMİ YAPILAMADI !"); }

signals:
    void stageChanged(const QString& text);
    void progressChanged(int value);
    // Something worth telling that does not change the outcome (a raw file
    // that could not be deleted).
    void notice(const QString& text);
    // The server has a database of the target's name (`name` as the server
    // spells it), whether or not its overwrite was confirmed.
    void targetExists(const QString& name);
    // The job is over; `reason` says why it failed (empty on success).
    void finished(bool ok, const QString& reason);

private:
    enum class State {
        Idle,
        Checking,
        Probing,
        Inflating,
        Verifying,
        Listing,
        Restoring,
        Cleanup,
        Done
    };

    void checkArchive();
    // An encrypted archive's header and key, before anything else.
    void openKey();
    void checkDigest();
    // Asks the server whether the target exists; goes on with `next` when it
    // does not, or when its overwrite is confirmed, and fails otherwise.
    void probe(std::function<void()> next);
    void prepareFolder();
    void inflate();
    void verify();
    void listFiles();
    void restore();
    void sendRestore();
    void cleanUp();
    void fail(const QString& reason);
    void stage(State s, const QString& text, int progress);
    void detail(const QString& line) const;
    DbTask* statement(const QString& sql, bool longRunning);
    void dropDb();

    RestoreRequest req_;
    State state_ = State::Idle;
    DetailLog detailLog_;
    QString work_;                     // the folder of the raw file, ours to remove
    std::unique_ptr<QLockFile> lock_;  // held while work_ is in use
    QString raw_;
    QList<FileMove> moves_;
    QByteArray fileKey_;  // an encrypted archive's, once its header is open
    bool probed_ = false;  // the server was asked before the set reached it
    bool ok_ = false;
    bool cancelled_ = false;
    QString reason_;
    DbTask* db_ = nullptr;
    // The digest, then the decompression; reset before the folder goes.
    std::unique_ptr<BackgroundTask> reader_;
    std::unique_ptr<BackgroundTask> cleanup_;  // the raw file's removal
};

}  // namespace morvane
