#include "backup/backuprun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QSet>
#include <QTimer>
#include <memory>
#include <vector>

#include "backup/compressor.h"
#include "common/clock.h"
#include "common/fileerrors.h"
#include "common/texts.h"
#include "backup/connectionstring.h"
#include "backup/manifest.h"
#include "backup/retention.h"
#include "backup/scheduler.h"
#include "platform/drives.h"
#include "platform/durable.h"
#include "platform/localhost.h"
#include "platform/serveraccess.h"
#include "platform/machinelock.h"
#include "platform/traits.h"

namespace morvane {

namespace {

constexpr int kLevel = 5;
constexpr int kProgressFolders = 5;
constexpr int kProgressDatabase = 20;
constexpr int kProgressCompress = 60;
constexpr int kProgressCompressEnd = 95;
constexpr int kProgressDone = 100;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A name that would leave the dated folder, or name no file at all.
bool unsafeFileName(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
           name.contains(QChar(0));
}

QString archiveKey(const QString& path) {
    return platform::fileNameCase() == Qt::CaseInsensitive ? path.toCaseFolded() : path;
}

}  // namespace

// ---- BackupRun -----------------------------------------------------------------

BackupRun::BackupRun(RunRequest request, QObject* parent)
    : QObject(parent),
      req_(std::move(request)),
      folder_(datedFolder(req_.backupRoot, req_.date)),
      detailLog_(req_.detailLogPath),
      cleanup_(this),
      preflight_(this, BackgroundTask::Ending::Detach) {}

BackupRun::~BackupRun() {
    cancel();
}

QString BackupRun::datedFolder(const QString& backupRoot, const QDate& date) {
    QString root = backupRoot;
    const QChar sep = root.endsWith(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/')) && !root.endsWith(QLatin1Char('\\')))
        root += sep;
    return root + date.toString(QStringLiteral("yyyyMMdd")) + sep;
}

void BackupRun::cancel() {
    if (state_ == State::Done || state_ == State::Idle) {
        state_ = State::Done;
    } else {
        state_ = State::Done;
        detail(QStringLiteral("Yedekleme iptal edildi."));
    }
    if (db_) {
        db_->disconnect(this);
        delete db_;  // cancels the statement; the raw file stays as the server left it
        db_ = nullptr;
    }
    // A compression waiting for the server's verdict must not wait for ever.
    if (serverCheck_) serverCheck_->settle(QStringLiteral("iptal edildi"));
    if (compressor_) {
        compressor_->disconnect(this);
        delete compressor_;  // stops the workers and removes the temporary file
        compressor_ = nullptr;
    }
    cleanup_.cancel();
    takeBackServerAccess(false);
    lock_.reset();
}

void BackupRun::detail(const QString& line) const {
    detailLog_.append(line);
}

void BackupRun::stage(const QString& text, int progress) {
    emit stageChanged(text);
    if (progress >= 0) emit progressChanged(progress);
}

void BackupRun::start() {
    if (state_ != State::Idle) return;
    state_ = State::Folders;
    detail(QStringLiteral("Yedekleme başladı: %1").arg(native(folder_)));
    stage(textFolders(), kProgressFolders);
    // Each step starts from the event loop, so the window shows the stage first.
    QTimer::singleShot(0, this, &BackupRun::KlasorOlustur);
}

bool BackupRun::needsArchivePassphrase() const {
    for (const age::Recipient& r : req_.encryptTo)
        if (r.x25519.isEmpty() && r.passphrase.isEmpty()) return true;
    return false;
}

void BackupRun::setArchivePassphrase(const QString& passphrase, const QString& whyNone) {
    if (passphrase.isEmpty()) {
        if (!whyNone.isEmpty())
            req_.encryptionProblem =
                whyNone + QStringLiteral(" Yedekleme yapılmadı; hiçbir şey şifresiz yazılmadı.");
        return;
    }
    for (age::Recipient& r : req_.encryptTo)
        if (r.x25519.isEmpty()) r.passphrase = passphrase;
}

QString BackupRun::textNoArchivePassphrase() {
    return QStringLiteral(
        "Arşiv parolasını \"morvane-backup --store-secret arsiv\" komutuyla kaydedin: ayarlardaki "
        "\"Arsiv Sifreleme Alicilari\" arşivlerin parolayla şifrelenmesini istiyor, ama kayıtlı bir "
        "arşiv parolası yok. Yedekleme yapılmadı; hiçbir şey şifresiz yazılmadı.");
}

bool BackupRun::takeLock() {
    // Inside the root itself: only who may write the root can make the lock,
    // and whoever writes there (the window, --run-backup, the service, root)
    // finds the same one.
    const QString root = QDir::cleanPath(QFileInfo(req_.backupRoot).absoluteFilePath());
    lock_ = std::make_shared<platform::MachineLock>();
    QString why;
    switch (lock_->tryLock(root, runLockName(), &why)) {
        case platform::MachineLock::Result::Taken:
            return true;
        case platform::MachineLock::Result::Held:
            fail(QStringLiteral("%1 klasörüne şu anda başka bir yedekleme yazıyor (%2); aynı "
                                "klasöre aynı anda iki yedekleme yapılmaz.")
                     .arg(native(root), why));
            break;
        case platform::MachineLock::Result::Refused:
            fail(why + QStringLiteral(" Yedekleme başlatılmadı."));
            break;
    }
    lock_.reset();
    return false;
}

void BackupRun::KlasorOlustur() {
    if (state_ != State::Folders) return;
    // Archives meant to be encrypted are never written in the clear.
    if (!req_.encryptionProblem.isEmpty()) {
        fail(req_.encryptionProblem);
        return;
    }
    if (needsArchivePassphrase()) {
        fail(textNoArchivePassphrase());
        return;
    }
    if (!req_.driveRoot.isEmpty()) {
        const QString problem = driveProblem(req_.driveRoot, req_.driveWasAbsent);
        if (!problem.isEmpty()) {
            fail(problem);
            return;
        }
    }
    auto make = [this](const QString& dir) {
        if (QFileInfo(dir).isDir() || QDir().mkpath(dir)) return true;
        fail(QStringLiteral("%1: klasör oluşturulamadı%2")
                 .arg(native(dir), QFileInfo::exists(QDir::cleanPath(dir))
                                       ? QStringLiteral(" (aynı adda bir dosya var)")
                                       : QString()));
        return false;
    };
    // The lock lives in the root, so the root comes first.
    if (!make(req_.backupRoot) || !takeLock()) return;
    // The dated folder is a folder the run makes, never a link someone put
    // in its place: where a link leads is not where the backups belong.
    const QString dated = QDir::cleanPath(folder_);
    const QString linkInstead =
        QStringLiteral("Hedef olarak başka bir klasör seçin ya da %1 bağlantısını kaldırın: "
                       "tarihli klasörün yerinde bir sembolik bağlantı var ve program "
                       "bağlantının gösterdiği yere yazmaz.")
            .arg(native(dated));
    if (platform::folderOwner(dated) == platform::FolderOwner::Link) {
        fail(linkInstead);
        return;
    }
    if (!QFileInfo(folder_).isDir()) {
        if (!make(folder_)) return;
        madeFolder_ = true;
    }
    // The folder is ours alone; the server's account gets its way in only
    // while it writes and reads back the raw file. Another user's folder is
    // left as it is.
    QString owner, why;
    switch (platform::folderOwner(dated, &owner)) {
    case platform::FolderOwner::Link:
        fail(linkInstead);
        return;
    case platform::FolderOwner::Other:
        detail(QStringLiteral("%1 klasörü %2 kullanıcısına ait; izinlerine dokunulmadı.")
                   .arg(native(dated), owner));
        break;
    case platform::FolderOwner::Us:
        if (!platform::makeFolderPrivate(dated, &why))
            detail(QStringLiteral("Uyarı: %1 klasörü yalnız size açık yapılamadı (%2); içindekiler "
                                  "diskin izin verdiği kadar açık.")
                       .arg(native(dated), why));
        break;
    case platform::FolderOwner::Missing:
        break;
    }
    // With the root's lock held no other run writes under it: a temporary
    // archive there is what a killed run left, and it would keep its folder
    // from ever being cleaned up. Gone before this run writes any of its own.
    cleanup_.start(
        [root = req_.backupRoot, log = detailLog_, lock = lock_](const BackgroundTask::Handle&) {
            return removeLeftoverTemporaries(root, log).removed.size();
        },
        [this](qsizetype) { foldersReady(); });
}

void BackupRun::foldersReady() {
    if (state_ != State::Folders) return;
    if (req_.databaseOn) {
        state_ = State::Database;
        stage(textDatabase(), kProgressDatabase);
        if (!req_.database.isEmpty()) emit itemChanged(req_.database, 1, 1);
        QTimer::singleShot(0, this, &BackupRun::BackUpAl);
    } else {
        ZiplemeFonksiyonu();
    }
}

void BackupRun::BackUpAl() {
    if (state_ != State::Database) return;
    if (req_.database.isEmpty()) {
        databaseFailed(QStringLiteral("Yedeklenecek database seçilmemiş."));
        return;
    }
    if (unsafeFileName(req_.database)) {
        databaseFailed(QStringLiteral("Database adı bir dosya adı olamaz: %1").arg(req_.database));
        return;
    }
    // Before the server is asked: is it on this machine (it writes the file
    // on its own disk), does it have the database, is there room?
    preflight_.start(
        [p = req_.connection](const BackgroundTask::Handle& h) {
            Preflight out;
            out.place = platform::placeOf(parseServerName(p.server).host);
            if (out.place != platform::HostPlace::Elsewhere)
                out.list = runStatement(p, QStringLiteral("sp_databases"), {}, false, h.cancelFlag());
            return out;
        },
        [this](const Preflight& pf) { onPreflight(pf); });
}

void BackupRun::onPreflight(const Preflight& pf) {
    if (state_ != State::Database) return;
    if (pf.place == platform::HostPlace::Elsewhere) {
        databaseFailed(QStringLiteral("Server adı (%1) bu bilgisayarı göstermiyor. Sunucu yedeği "
                                      "kendi bilgisayarının diskine yazar, bu bilgisayardaki %2 "
                                      "klasörüne değil: programı sunucunun bilgisayarında çalıştırın.")
                           .arg(req_.connection.server, native(folder_)));
        return;
    }
    if (!pf.list.ok) {
        databaseFailed(QStringLiteral("Database yedeği alınamadı: %1").arg(pf.list.errorText()));
        return;
    }
    // The name as the server spells it (names compare without case on most servers).
    std::optional<QStringList> row;
    for (const QStringList& r : pf.list.rows)
        if (!r.isEmpty() && r[0] == req_.database) row = r;
    for (const QStringList& r : pf.list.rows)
        if (!row && !r.isEmpty() && r[0].compare(req_.database, Qt::CaseInsensitive) == 0) row = r;
    if (!row) {
        databaseFailed(QStringLiteral("Sunucuda \"%1\" adında bir database yok; hiçbir database "
                                      "yedeklenmedi. Yedeklenecek database'i listeden yeniden seçin.")
                           .arg(req_.database));
        return;
    }
    database_ = row->at(0);
    // The raw file and its archive must fit, with a margin; a database above
    // 2 TB has no size in the list and is not checked.
    bool known = false;
    const qint64 kb = row->value(1).toLongLong(&known);
    if (known && kb > 0) {
        const qint64 need = kb * 1024 / 2 * 3 + 64 * 1024 * 1024;
        const qint64 free = QStorageInfo(folder_).bytesAvailable();
        if (free >= 0 && free < need) {
            databaseFailed(QStringLiteral("Hedef diskte yer yetmiyor: %1 MB boş, \"%2\" (%3 MB) "
                                          "için yedek ve arşivi en az %4 MB gerektirir.")
                               .arg(groupedNumber(free / 1048576), database_,
                                    groupedNumber(kb / 1024), groupedNumber(need / 1048576)));
            return;
        }
    }
    // The server writes the raw file as its own account: that account gets
    // its rights on the dated folder, and the files it makes stay ours.
    QStringList changed;
    serverGrant_ = std::make_unique<platform::ServerGrant>();
    const QString denied = serverGrant_->grant(folder_, req_.serverAccount, &changed);
    for (const QString& c : changed)
        detail(QStringLiteral("%1 hesabına izin verildi: %2").arg(req_.serverAccount, native(c)));
    if (!denied.isEmpty()) {
        databaseFailed(denied);
        return;
    }
    // Exactly this run's set: a fresh file, never appended to one an earlier
    // run left behind (that one stays until this run's archive is verified).
    raw_ = folder_ + database_;
    for (int n = 1; QFileInfo::exists(raw_); ++n)
        raw_ = folder_ + database_ + QLatin1Char('.') + QString::number(n);
    detail(QStringLiteral("Database yedeği: %1 -> %2").arg(database_, native(raw_)));
    db_ = DbTask::backup(req_.connection, database_, raw_, this);
    connect(db_, &DbTask::progress, this, [this](int percent) {
        if (state_ != State::Database) return;
        const int p = std::clamp(percent, 0, 100);
        emit progressChanged(kProgressDatabase + (kProgressCompress - kProgressDatabase) * p / 100);
    });
    connect(db_, &DbTask::finished, this, [this](const DbResult& result, const QList<DatabaseRow>&) {
        if (state_ != State::Database) return;
        db_->deleteLater();
        db_ = nullptr;
        if (result.cancelled) {
            takeBackServerAccess(false);
            return;
        }
        if (!result.ok) {
            takeBackServerAccess(true);
            removeFailedRaw();
            databaseFailed(QStringLiteral("Database yedeği alınamadı: %1").arg(result.errorText()));
            return;
        }
        // From here on the server only reads its file back: nothing in the
        // folder can be made, renamed or removed by its account any more, so
        // what is checked now is what the compressor reads.
        failures_ << serverGrant_->narrow();
        if (!platform::isPlainFile(raw_)) {
            takeBackServerAccess(true);
            databaseFailed(QStringLiteral("Sunucunun hesabını denetleyip yedeklemeyi yeniden "
                                          "başlatın: %1 sıradan bir dosya değil (bir bağlantı ya "
                                          "da başka bir adı da olan bir dosya), okunmadı ve "
                                          "arşivlenmedi.")
                               .arg(native(raw_)));
            return;
        }
        detail(QStringLiteral("Database yedeği alındı: %1").arg(native(raw_)));
        // The server reads its set back while it is compressed: the archive
        // takes its final name only once the server has found the set whole.
        databaseReady_ = true;
        serverCheck_ = std::make_shared<ServerCheck>();
        verifyOnServer();
        ZiplemeFonksiyonu();
    });
}

void BackupRun::verifyOnServer() {
    // The server reads its set back, checksums included.
    db_ = DbTask::statement(req_.connection, verifyStatement(raw_), true, this);
    connect(db_, &DbTask::finished, this, [this](const DbResult& result, const QList<DatabaseRow>&) {
        if (state_ == State::Done || state_ == State::Idle) return;
        db_->deleteLater();
        db_ = nullptr;
        // The server is done with its file, whatever its verdict.
        takeBackServerAccess(true);
        if (result.cancelled) {
            serverCheck_->settle(QStringLiteral("iptal edildi"));
            return;
        }
        if (!result.ok) {
            const QString why =
                QStringLiteral("Sunucu yedeği doğrulayamadı: %1").arg(result.errorText());
            failures_.prepend(why);
            serverRefused_ = true;
            // Its archive, done or not, never takes the final name; the raw
            // file goes once nothing reads it any more.
            if (databaseCompressed_) removeFailedRaw();
            serverCheck_->settle(why);
            return;
        }
        detail(QStringLiteral("Sunucu yedeği doğruladı: %1").arg(native(raw_)));
        serverCheck_->settle(QString());
    });
}

void BackupRun::removeFailedRaw() {
    // A set the server did not finish or cannot read is not a backup: nothing
    // half-written without an extension may be mistaken for one.
    databaseReady_ = false;
    if (raw_.isEmpty() || !QFileInfo::exists(raw_)) return;
    QFile f(raw_);
    if (f.remove())
        detail(QStringLiteral("Yarım kalan ya da doğrulanamayan yedek dosyası silindi: %1")
                   .arg(native(raw_)));
    else
        detail(QStringLiteral("Yarım kalan yedek dosyası silinemedi: %1 (%2)")
                   .arg(native(raw_), f.errorString()));
}

void BackupRun::takeBackServerAccess(bool duringRun) {
    if (!serverGrant_ || !serverGrant_->active()) return;
    QStringList taken;
    const QStringList problems = serverGrant_->revoke(&taken);
    for (const QString& t : std::as_const(taken))
        detail(QStringLiteral("%1 hesabının izni geri alındı: %2").arg(req_.serverAccount, native(t)));
    // An account that keeps its way in fails the run; after the run has
    // ended it can only be told in the detail log.
    if (duringRun)
        failures_ << problems;
    else
        for (const QString& p : problems) detail(p);
}

void BackupRun::databaseFailed(const QString& reason) {
    // The database's failure is the run's, but the extra files are still attempted.
    failures_.prepend(reason);
    ZiplemeFonksiyonu();
}

void BackupRun::ZiplemeFonksiyonu() {
    state_ = State::Compressing;
    stage(textCompress(), kProgressCompress);
    jobs_.clear();
    QSet<QString> names;
    auto add = [&](const QString& source, const QString& name, bool database) {
        if (unsafeFileName(name)) {
            failures_
                << QStringLiteral("%1: dosya adı geçersiz (\"%2\")").arg(native(source), name);
            return;
        }
        const QString archive = folder_ + name +
                                (req_.encryptTo.isEmpty() ? QStringLiteral(".z") : QStringLiteral(".z.age"));
        // Two rows with one archive name would overwrite each other: the second fails.
        if (names.contains(archiveKey(archive))) {
            failures_ << QStringLiteral("%1: aynı adlı arşiv (%2) bu yedeklemede zaten yazıldı")
                             .arg(native(source), native(archive));
            return;
        }
        names.insert(archiveKey(archive));
        jobs_.push_back(
            {source, archive, database, std::max<qint64>(QFileInfo(source).size(), 0), name});
        totalBytes_ += jobs_.back().size;
    };
    if (databaseReady_) add(raw_, database_, true);
    for (const ExtraFile& f : req_.extras) add(f.path, f.name, false);
    next_ = 0;
    QTimer::singleShot(0, this, &BackupRun::Ziple);
}

void BackupRun::Ziple() {
    if (state_ != State::Compressing) return;
    // Sources that are not there fail at once, without a thread each, a few
    // hundred per turn of the event loop: a list of thousands of missing
    // files neither takes hours nor holds up the window.
    for (int quick = 0; quick < 256 && next_ < jobs_.size(); ++quick) {
        const Job& j = jobs_[next_];
        if (QFileInfo(j.source).isFile()) break;
        QFile missing(j.source);
        failures_ << QStringLiteral("Sıkıştırılamadı: %1: %2")
                         .arg(native(j.source), readProblem(j.source, missing));
        ++next_;
    }
    if (next_ >= jobs_.size()) {
        DosyaTemizle();
        return;
    }
    if (!QFileInfo(jobs_[next_].source).isFile()) {
        QTimer::singleShot(0, this, &BackupRun::Ziple);
        return;
    }
    const Job& job = jobs_[next_];
    if (!compressor_) {
        compressor_ = new Compressor(this);
        connect(compressor_, &Compressor::progress, this, [this](qint64 done, qint64) {
            if (state_ != State::Compressing || totalBytes_ <= 0) return;
            const qint64 all = std::min(totalBytes_, doneBytes_ + done);
            emit progressChanged(
                int(kProgressCompress +
                    (kProgressCompressEnd - kProgressCompress) * all / totalBytes_));
        });
        connect(compressor_, &Compressor::finished, this, &BackupRun::onCompressed);
    }
    emit itemChanged(job.name, next_ + 1, int(jobs_.size()));
    std::function<QString()> gate;
    if (job.database && serverCheck_)
        gate = [check = serverCheck_] { return check->wait(); };
    compressor_->start(job.source, job.archive, kLevel, gate, req_.encryptTo);
}

void BackupRun::onCompressed(const CompressResult& r) {
    if (state_ != State::Compressing || r.cancelled) return;
    const Job job = jobs_[next_];
    doneBytes_ += job.size;
    ++next_;
    if (job.database) databaseCompressed_ = true;
    if (job.database && serverRefused_) {
        // Already a failure of the run: the server could not read the set.
        removeFailedRaw();
        QTimer::singleShot(0, this, &BackupRun::Ziple);
        return;
    }
    QTimer::singleShot(0, this, &BackupRun::Ziple);
    // Every archive was read back from its file while it was written; one
    // that failed that check never took its final name.
    // (Failures go to the detail log all together when the run ends.)
    if (!r.verifyError.isEmpty()) {
        failures_ << QStringLiteral("Arşiv doğrulanamadı: %1").arg(r.verifyError);
        return;
    }
    if (!r.ok) {
        failures_ << QStringLiteral("Sıkıştırılamadı: %1").arg(r.error);
        return;
    }
    detail(QStringLiteral("Sıkıştırıldı: %1 -> %2 (%3 bayt -> %4 bayt)")
               .arg(native(job.source), native(job.archive))
               .arg(r.length)
               .arg(r.archiveSize));
    detail(QStringLiteral("Arşiv doğrulandı: %1 (SHA-256 %2)")
               .arg(native(job.archive), QString::fromLatin1(r.sha256.toHex())));
    // The folder's manifest lists the archive as soon as it is there: what a
    // restore checks against, and what tells old folders of ours from others.
    ManifestEntry e;
    e.archive = QFileInfo(job.archive).fileName();
    e.kind = job.database ? ManifestEntry::Kind::Database : ManifestEntry::Kind::File;
    e.source = job.database ? database_ : QDir::toNativeSeparators(job.source);
    if (job.database) e.server = req_.connection.server;
    e.size = r.archiveSize;
    e.rawSize = r.length;
    e.sha256 = r.sha256;
    e.verified = r.verified;
    if (r.encrypted) {
        // Whom it was encrypted for: the key a restore will ask for.
        QStringList to;
        for (const age::Recipient& x : req_.encryptTo)
            to << (x.x25519.isEmpty() ? QStringLiteral("parola") : age::formatRecipient(x.x25519));
        e.encryption = QStringLiteral("age:") + to.join(QLatin1Char(','));
    }
    QString why;
    if (!updateManifest(folder_, {e}, &why))
        detail(QStringLiteral("Uyarı: içerik dosyası güncellenemedi: %1").arg(why));
    // The raw backup goes only once its archive has been read back whole.
    if (job.database) databaseArchived_ = r.verified;
}

void BackupRun::DosyaTemizle() {
    if (req_.databaseOn) {
        state_ = State::Cleanup;
        stage(textCleanup(), -1);
        // The raw backup goes once its archive is verified, whatever happened
        // to the extra files, and a raw file an earlier run left goes with
        // it; otherwise it stays, and the run fails saying so. Freeing a file
        // of hundreds of megabytes takes a noticeable while: not on this
        // thread, and the run waits for the names to go, not for the disk to
        // take the blocks back.
        if (databaseArchived_) {
            QStringList gone = leftoverRaws();
            gone.prepend(raw_);
            cleanup_.start(
                [gone](const BackgroundTask::Handle&) {
                    QHash<QString, QString> notRemoved;  // path -> why
                    auto held = std::make_shared<std::vector<std::unique_ptr<QFile>>>();
                    for (const QString& path : gone) {
                        QString why;
                        std::unique_ptr<QFile> blocks;
                        if (!removeFileHoldingBlocks(path, &why, &blocks))
                            notRemoved.insert(path, why);
                        else if (blocks)
                            held->push_back(std::move(blocks));
                    }
                    if (!held->empty()) BackgroundTask::runDetached([held] { held->clear(); });
                    return notRemoved;
                },
                [this, gone](const QHash<QString, QString>& notRemoved) {
                    if (state_ != State::Cleanup) return;
                    for (const QString& path : gone) {
                        if (notRemoved.contains(path))
                            failures_ << QStringLiteral("%1: silinemedi (%2)")
                                             .arg(native(path), notRemoved.value(path));
                        else if (path == raw_)
                            detail(QStringLiteral("Silindi: %1").arg(native(path)));
                        else
                            detail(QStringLiteral("Önceki bir yedeklemeden kalan yedek dosyası "
                                                  "silindi: %1")
                                       .arg(native(path)));
                    }
                    finishRun();
                });
            return;
        }
        if (databaseReady_)
            failures_ << QStringLiteral("%1: arşivi doğrulanmadı, silinmedi").arg(native(raw_));
    }
    finishRun();
}

void BackupRun::finishRun() {
    if (!failures_.isEmpty()) {
        fail(summary(failures_));
        return;
    }
    // Every archive verified: old dated folders may go (never the last good
    // backup of a database); a folder that cannot be deleted is a warning.
    if (req_.keepDays > kKeepEverything) {
        const BackupHistory history{periodDays(req_.period).value_or(kLongestPeriodDays),
                                    req_.lastBackup};
        cleanup_.start(
            [root = req_.backupRoot, keep = req_.keepDays, log = detailLog_, date = req_.date,
             history](const BackgroundTask::Handle&) {
                return removeOldBackups(root, keep, log, date, history).deleted.size();
            },
            [this](qsizetype) {
                if (state_ == State::Cleanup || state_ == State::Compressing) YedeklemeBitti();
            });
        return;
    }
    YedeklemeBitti();
}

QStringList BackupRun::leftoverRaws() const {
    // What earlier runs of this database left: its plain name and the fresh
    // names a run takes when that one is there.
    QStringList out;
    const QDir dir(folder_);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const bool plain = name == database_;
        bool numbered = false;
        if (name.startsWith(database_ + QLatin1Char('.')))
            name.mid(database_.size() + 1).toInt(&numbered);
        const QString path = dir.filePath(name);
        if ((plain || numbered) && QFileInfo(path) != QFileInfo(raw_)) out << path;
    }
    return out;
}

QString BackupRun::summary(const QStringList& failures) {
    // The reason line takes one line; the whole list is in the detail log.
    if (failures.size() == 1) return failures.first();
    return failures.first() + QStringLiteral(" (ve %1 sorun daha; hepsi ayrıntı günlüğünde)")
                                  .arg(groupedNumber(failures.size() - 1));
}

void BackupRun::YedeklemeBitti() {
    state_ = State::Done;
    delete compressor_;
    compressor_ = nullptr;
    takeBackServerAccess(false);
    lock_.reset();
    stage(textDone(), kProgressDone);
    detail(textDone());
    emit logEntry(LogKod::YedeklemeBitti);
    emit finished(true, QString());
}

void BackupRun::fail(const QString& reason) {
    state_ = State::Done;
    if (db_) {
        db_->disconnect(this);
        db_->deleteLater();
        db_ = nullptr;
    }
    if (serverCheck_) serverCheck_->settle(QStringLiteral("iptal edildi"));
    delete compressor_;
    compressor_ = nullptr;
    takeBackServerAccess(false);
    // A folder this run made and left empty (it stopped before anything was
    // written) does not stay behind to look like a backup.
    if (madeFolder_) QDir().rmdir(QDir::cleanPath(folder_));
    lock_.reset();
    stage(textFailed(), -1);
    // Every failure of the run, one line each, written in one go.
    QStringList lines = failures_;
    if (lines.isEmpty()) lines << reason;
    lines.prepend(textFailed());
    detailLog_.append(lines);
    emit logEntry(LogKod::Hata);
    emit finished(false, reason);
}

}  // namespace morvane
