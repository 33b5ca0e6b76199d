/*
 * Carries out one restore as a chain of asynchronous stages, each started from the event loop. The
 * archive is checked: its key is opened when encrypted and its bytes are hashed against the
 * manifest. The server is then asked whether the target exists, and a locked work folder with room
 * is made for the raw file, into which the archive is inflated on a background task. Finally the
 * server verifies the set, lists its files when the database is renamed, and restores it. The
 * stage answers share state_, so one that arrives after a cancel or failure is ignored. db_ holds
 * the single statement in flight. Every outcome ends in cleanUp, which deletes the raw file and
 * folder before emitting finished.
 */
#include "restore/restorejob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "archive/manifest.h"
#include "common/texts.h"
#include "platform/serveraccess.h"
#include "restore/inflate.h"

namespace morvane {

namespace {

// Bar percentages at which each stage starts; between() spreads a stage's progress up to the next
// one. For example, inflating moves the bar from 10 to 45.
constexpr int kProgressCheck = 2;
constexpr int kProgressInflate = 10;
constexpr int kProgressVerify = 45;
constexpr int kProgressRestore = 50;
constexpr int kProgressRestoreEnd = 98;
constexpr int kProgressDone = 100;

// The bar needs no more than a few hundred steps per file.
constexpr qint64 kReportEvery = 4 * 1024 * 1024;

// Path in the platform's separators, for messages and the detail log.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// True when any message of the result carries any of the given native numbers; a result with no
// messages, or an empty list of numbers, gives false.
bool hasMessage(const DbResult& r, std::initializer_list<int> numbers) {
    for (const DbMessage& m : r.messages)
        for (int n : numbers)
            if (m.native == n) return true;
    return false;
}

// The driver's and the server's words for "no session": a refused login, an
// unknown or unreachable server.
bool notConnected(const DbResult& r) {
    // One matching message is enough. A failed result with no such message is treated as a failure
    // of the statement itself, not of the login.
    for (const DbMessage& m : r.messages)
        if (m.native == 18456 || m.native == 18452 || m.native == 4060 || m.native == 20002 ||
            m.native == 20009 || m.native == 20013 || m.sqlState == QLatin1String("08001") ||
            m.sqlState == QLatin1String("28000"))
            return true;
    return false;
}

// A restore's own folder, its raw file, and the lock that says a restore
// still uses them.
const QString kWorkPrefix = QStringLiteral(".morvane-geri-yukleme-");
// The only file a work folder is meant to hold besides the lock. The clean-ups delete just this
// name and then rmdir, which removes only an empty folder, so a folder holding anything else
// stays.
const QString kRawName = QStringLiteral("geri-yukleme.bak");
const QString kLockName = QStringLiteral("kullanimda.lock");

// The folders of restores that ended without their clean-up (a killed
// process, a power cut) in `base`, removed: their raw files are as large as
// the databases. One whose lock a live process holds is left alone.
QStringList removeAbandoned(const QString& base) {
    QStringList removed;
    // Hidden is needed because the prefix starts with a dot, which hides such folders from a plain
    // listing on Unix-like systems.
    const QFileInfoList found = QDir(base).entryInfoList(
        {kWorkPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& dir : found) {
        // A link is never followed, so nothing outside `base` is deleted through one.
        if (dir.isSymLink()) continue;
        const QString lockPath = QDir(dir.filePath()).filePath(kLockName);
        // A folder made this moment may not have its lock yet.
        if (!QFileInfo::exists(lockPath) &&
            dir.lastModified().secsTo(QDateTime::currentDateTime()) < 60)
            continue;
        // The lock serves as a probe. Taking it proves no live process holds it, and this job's
        // own folder stays locked by its lock_ while it runs.
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);  // stale only when its process is gone, however long it runs
        if (!lock.tryLock(0)) continue;
        // The raw file goes first and the lock is released next, so rmdir meets an empty folder. A
        // folder with other files stays and is not reported.
        QFile::remove(QDir(dir.filePath()).filePath(kRawName));
        lock.unlock();
        if (QDir().rmdir(dir.filePath())) removed << dir.filePath();
    }
    return removed;
}

// The inflate task's answer. The folders it removed travel with the result so they are logged on
// the job's thread.
struct Unpacked {
    InflateResult result;
    QStringList abandoned;  // earlier restores' folders removed first
};

// The clean-up task's answer. hadRaw makes the log say "deleted" only when a raw file was there;
// problem is empty on success.
struct Removal {
    bool hadRaw = false;
    QString problem;
};

// A size for a person: kilobytes for the small, megabytes for the rest;
// what is needed rounds up, what is free rounds down.
QString amount(qint64 bytes, bool up) {
    // Ten MiB and above count in megabytes. For example, 15,000,000 bytes is (15,000,000 +
    // 1,048,575) / 1,048,576 = 15 MB when rounded up and 14 MB when rounded down, while 5,242,880
    // bytes is 5,120 KB.
    const qint64 unit = bytes >= 10 * 1048576 ? 1048576 : 1024;
    const qint64 n = (bytes + (up ? unit - 1 : 0)) / unit;
    return (n == 0 ? QStringLiteral("0") : groupedNumber(n)) +
           (unit == 1024 ? QStringLiteral(" KB") : QStringLiteral(" MB"));
}

// Maps done/total into [from, to], computed in qint64 so large files cannot overflow. For example,
// from 10 to 45 with 50 of 200 gives 10 + 35*50/200 = 18. done is clamped to total, and an unknown
// total (≤ 0) stays at from.
int between(int from, int to, qint64 done, qint64 total) {
    return total <= 0 ? from : from + int((to - from) * std::min(done, total) / total);
}

}  // namespace

// reader_ runs the key opening, the hashing and the inflation one at a time; cleanup_ only deletes
// the raw file. Both are owned by the job.
RestoreJob::RestoreJob(RestoreRequest request, QObject* parent)
    : QObject(parent),
      req_(std::move(request)),
      detailLog_(req_.detailLogPath),
      reader_(std::make_unique<BackgroundTask>(this)),
      cleanup_(std::make_unique<BackgroundTask>(this)) {}

// The order matters. Any statement is cancelled and the file key wiped first. The reader is
// stopped before the raw file is removed, and the lock is released before rmdir, because the lock
// file lives in the folder that rmdir needs empty. raw_ and work_ are still set here only when
// cleanUp could not remove them.
RestoreJob::~RestoreJob() {
    dropDb();
    fileKey_.fill('\0');
    // The reader stops within one piece and removes its partial file; only
    // then may the folder go.
    reader_.reset();
    cleanup_.reset();
    if (!raw_.isEmpty()) QFile::remove(raw_);
    lock_.reset();
    if (!work_.isEmpty()) QDir().rmdir(work_);
}

// Checks the target against the caller's list of names using sameDatabaseName. That list may be
// stale, which is why probe asks the server again.
bool RestoreJob::targetKnown(const RestoreRequest& request) {
    for (const QString& name : request.knownDatabases)
        if (sameDatabaseName(name, request.target)) return true;
    return false;
}

// An empty confirmation never counts, even against an empty target. The comparison is exact, not
// sameDatabaseName.
bool RestoreJob::replaces(const RestoreRequest& request) {
    return !request.confirmation.isEmpty() && request.confirmation == request.target;
}

// A different name from the archive's database needs new physical file names, so listFiles runs
// before the restore.
bool RestoreJob::movesFiles(const RestoreRequest& request) {
    return !sameDatabaseName(request.target, request.archive.database);
}

// The checks run in order and the first problem wins; none of them contacts the server. For
// example, a confirmation that differs from the target is reported before the known-target check.
// An empty result means the request may go ahead.
QString RestoreJob::refusal(const RestoreRequest& request) {
    const QString nameProblem = targetNameProblem(request.target);
    if (!nameProblem.isEmpty()) return nameProblem;
    if (request.connection.server.trimmed().isEmpty())
        return QStringLiteral("Sunucu adı boş: hangi sunucuya geri yükleneceği belli değil.");
    if (!QFileInfo(request.archive.path).isFile())
        return QStringLiteral("Arşiv bulunamadı: %1").arg(native(request.archive.path));
    if (request.archive.extraFile)
        return QStringLiteral(
                   "%1 bir database yedeği değil: %2 onu bir dosyanın arşivi olarak "
                   "listeliyor.")
            .arg(native(request.archive.path), manifestFileName());
    if (request.archive.encrypted && request.key.isEmpty())
        return QStringLiteral(
                   "Şifreli arşivi açmak için gizli anahtar dosyasını ya da arşiv parolasını "
                   "verin: %1 age ile şifrelenmiş. Sunucuya hiçbir şey gönderilmedi.")
            .arg(native(request.archive.path));
    if (!request.confirmation.isEmpty() && request.confirmation != request.target)
        return QStringLiteral(
                   "Onay için yazılan ad (\"%1\") geri yüklenecek database'in adıyla "
                   "(\"%2\") aynı değil; hiçbir şey yapılmadı.")
            .arg(request.confirmation, request.target);
    if (targetKnown(request) && !replaces(request))
        return QStringLiteral(
                   "\"%1\" database'i sunucuda var ve üzerine yazılması onaylanmadı; "
                   "hiçbir şey yapılmadı. Üzerine yazmak için database'in adını "
                   "aynen yazarak onaylayın.")
            .arg(request.target);
    return {};
}

// Appends one line to the detail log at the request's path.
void RestoreJob::detail(const QString& line) const {
    detailLog_.append(line);
}

// The state is set before the signals, so a receiver that cancels sees the new stage. verify() and
// restore() check for that right after. A negative progress leaves the bar where it is.
void RestoreJob::stage(State s, const QString& text, int progress) {
    state_ = s;
    emit stageChanged(text);
    if (progress >= 0) emit progressChanged(progress);
}

// Disconnecting first keeps a deleted task's late signals away from this job's handlers. The
// method does nothing without a statement.
void RestoreJob::dropDb() {
    if (!db_) return;
    db_->disconnect(this);
    delete db_;  // cancels a statement still running
    db_ = nullptr;
}

// Only one statement is ever in flight: starting one drops the previous one.
DbTask* RestoreJob::statement(const QString& sql, bool longRunning) {
    dropDb();
    db_ = DbTask::statement(req_.connection, sql, longRunning, this);
    return db_;
}

// Only an idle job starts, and Checking is set even on refusal, so a second start() does nothing.
// The refusal, too, reaches finished only after start() has returned.
void RestoreJob::start() {
    if (state_ != State::Idle) return;
    const QString no = refusal(req_);
    if (!no.isEmpty()) {
        state_ = State::Checking;
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, this, [this, no] { fail(no); });
        return;
    }
    detail(QStringLiteral("Geri yükleme başladı: %1 -> [%2], sunucu %3 (%4)")
               .arg(native(req_.archive.path), req_.target, req_.connection.server,
                    replaces(req_)     ? QStringLiteral("üzerine yazılarak")
                    : movesFiles(req_) ? QStringLiteral("yeni adla, dosyaları yeni adlarla")
                                       : QStringLiteral("kendi adıyla")));
    stage(State::Checking, textChecking(), kProgressCheck);
    QTimer::singleShot(0, this, &RestoreJob::checkArchive);
}

// The state check drops this timer call when a cancel or failure came first.
void RestoreJob::checkArchive() {
    if (state_ != State::Checking) return;
    if (req_.archive.encrypted)
        openKey();
    else
        checkDigest();
}

// The worker captures copies of the path, key and encryption, not the job. On success the file key
// is kept for inflate(); a cancel seen in the answer goes straight to cleanUp.
void RestoreJob::openKey() {
    reader_->start(
        [archive = req_.archive.path, key = req_.key,
         encryption = req_.archive.encryption](const BackgroundTask::Handle&) {
            return openArchiveKey(archive, key, encryption);
        },
        [this](KeyCheck k) {
            if (state_ != State::Checking) return;
            if (cancelled_) {
                cleanUp();
                return;
            }
            if (!k.ok) {
                fail(k.error + QStringLiteral(" Sunucuya hiçbir şey gönderilmedi."));
                return;
            }
            fileKey_ = std::move(k.fileKey);
            detail(QStringLiteral("Şifreli arşivin başlığı %1 ile açıldı: %2")
                       .arg(k.byPassphrase
                                ? QStringLiteral("parola")
                                : QStringLiteral("gizli anahtar dosyası (%1)")
                                      .arg(native(req_.key.identityFile)),
                            native(req_.archive.path)));
            checkDigest();
        });
}

void RestoreJob::checkDigest() {
    const ArchiveChoice& a = req_.archive;
    // Without a 32-byte digest in the manifest, hashing is skipped. The probe then waits until
    // after inflation, since probed_ stays false.
    if (!a.listed || a.sha256.size() != 32) {
        detail(QStringLiteral("%1 bu arşivin SHA-256 değerini vermiyor; arşiv açılırken %2CRC-32 "
                              "değeriyle denetlenecek: %3")
                   .arg(manifestFileName(),
                        a.encrypted ? QStringLiteral("şifresinin doğrulamasıyla ve ") : QString(),
                        native(a.path)));
        prepareFolder();
        return;
    }
    const qint64 size = QFileInfo(a.path).size();
    // A cheap size comparison before reading the whole file; a negative listedSize means the
    // manifest gives none.
    if (a.listedSize >= 0 && size != a.listedSize) {
        fail(QStringLiteral("Arşiv bozuk ya da değişmiş: %1 %2 bayt, %3 dosyasına göre %4 bayt "
                            "olmalı. Sunucuya hiçbir şey gönderilmedi.")
                 .arg(native(a.path))
                 .arg(size)
                 .arg(manifestFileName())
                 .arg(a.listedSize));
        return;
    }
    reader_->start(
        [this, path = a.path](const BackgroundTask::Handle& h) {
            // Starting one step below zero makes the first call report. A 10 MiB file reports at
            // 0, 4, 8 and then 10 MiB, because done == total always reports.
            qint64 last = -kReportEvery;
            return sha256OfFile(
                path,
                [this, &h, &last](qint64 done, qint64 total) {
                    if (done - last < kReportEvery && done != total) return;
                    last = done;
                    h.post([this, done, total] {
                        // Posted updates can arrive after the stage has moved on; the check keeps
                        // them from moving the bar back.
                        if (state_ == State::Checking)
                            emit progressChanged(
                                between(kProgressCheck, kProgressInflate, done, total));
                    });
                },
                h.cancelFlag());
        },
        [this](const DigestResult& d) {
            if (state_ != State::Checking) return;
            // Either the worker saw the cancel flag or cancel() was called after it had finished.
            if (d.cancelled || cancelled_) {
                cleanUp();
                return;
            }
            if (!d.ok) {
                fail(QStringLiteral("Arşiv okunamadı: %1").arg(d.error));
                return;
            }
            if (d.sha256 != req_.archive.sha256) {
                fail(QStringLiteral("Arşiv bozuk ya da değişmiş: %1 dosyasının SHA-256 değeri "
                                    "(%2) %3 dosyasındakiyle (%4) tutmuyor. Sunucuya hiçbir şey "
                                    "gönderilmedi.")
                         .arg(native(req_.archive.path), QString::fromLatin1(d.sha256.toHex()),
                              manifestFileName(),
                              QString::fromLatin1(req_.archive.sha256.toHex())));
                return;
            }
            detail(QStringLiteral("Arşiv %1 ile doğrulandı (SHA-256 %2): %3")
                       .arg(manifestFileName(), QString::fromLatin1(d.sha256.toHex()),
                            native(req_.archive.path)));
            // The archive is sound: the server may be asked now, before the
            // long decompression rather than after it.
            probe([this] { prepareFolder(); });
        });
}

// Asks the server whether the target exists. It runs next() when the target is absent, or present
// with replacing confirmed. Otherwise it fails, even when refusal() passed on a stale list of
// known databases. probed_ records that the login and the lookup succeeded.
void RestoreJob::probe(std::function<void()> next) {
    state_ = State::Probing;
    DbTask* t = statement(databaseLookupStatement(req_.target), false);
    connect(
        t, &DbTask::finished, this,
        [this, next = std::move(next)](const DbResult& result, const QList<DatabaseRow>&) {
            if (state_ != State::Probing) return;
            dropDb();
            std::optional<ExistingDatabase> found;
            // A failed statement is attributed to the login only when its messages say so; an
            // unparsable answer counts as the lookup failing.
            if (!result.ok || !parseDatabaseLookup(result.rows, &found)) {
                // The first statement is also the first login.
                fail(!result.ok && notConnected(result)
                         ? QStringLiteral("Sunucuya bağlanılamadı: %1").arg(result.errorText())
                         : QStringLiteral("Sunucu, \"%1\" database'inin var olup olmadığını "
                                          "bildiremedi: %2")
                               .arg(req_.target,
                                    result.ok ? QStringLiteral("yanıtı beklenen biçimde değil")
                                              : result.errorText()));
                return;
            }
            probed_ = true;
            if (!found) {
                detail(
                    QStringLiteral("Sunucuda \"%1\" adında bir database yok.").arg(req_.target));
                next();
                return;
            }
            detail(QStringLiteral("Sunucuda \"%1\" database'i var (durumu %2, kurtarma "
                                  "modeli %3).")
                       .arg(found->name, found->state, found->recovery));
            // Emitted before the confirmation is checked, so listeners learn the server's spelling
            // of the name either way.
            emit targetExists(found->name);
            if (!replaces(req_)) {
                fail(QStringLiteral(
                         "Yeni bir ad verin ya da üzerine yazmak için database'in adını "
                         "onay olarak aynen yeniden yazın (komut satırında: --replace "
                         "\"%1\"). \"%2\" "
                         "adında bir database sunucuda zaten var ve üzerine yazılması "
                         "onaylanmadı; sunucuya geri yükleme komutu gönderilmedi.")
                         .arg(req_.target, found->name));
                return;
            }
            next();
        });
}

void RestoreJob::prepareFolder() {
    // A folder of our own for the raw file, beside the archive when its
    // folder takes one (it has room: the raw backup was there before), and
    // where the server's account may read.
    QStringList bases{QFileInfo(req_.archive.path).absolutePath()};
    for (const QString& f : req_.spareFolders)
        if (!f.isEmpty()) bases << QDir::cleanPath(QFileInfo(f).absoluteFilePath());
    // Avoids trying the archive's folder twice when it is also listed as a spare.
    bases.removeDuplicates();
    // The set must fit before a byte of it is written: a disk filled to the
    // brim hurts everything else on it. The manifest tells its size; an
    // archive it does not list tells it modulo 4 GiB.
    const InflatedSize need = inflatedSize(
        req_.archive.path, req_.archive.listed ? req_.archive.rawSize : qint64(-1));
    // One reason per folder tried, joined into the failure when none works.
    QStringList problems;
    QStringList tooSmall;  // "<folder> klasöründe <n> boş", for each place without room
    for (const QString& base : std::as_const(bases)) {
        if (!QDir().mkpath(base)) {
            problems << QStringLiteral("%1: klasör oluşturulamadı").arg(native(base));
            continue;
        }
        // A negative size (unknown) on either side skips the room check. For example, needing 12
        // GiB with 8 GiB free rejects this folder, and the next one is tried.
        const qint64 free = QStorageInfo(base).bytesAvailable();
        if (need.bytes >= 0 && free >= 0 && free < need.bytes) {
            tooSmall << QStringLiteral("%1 klasöründe %2 boş").arg(native(base), amount(free, false));
            problems << tooSmall.last();
            continue;
        }
        // The XXXXXX is replaced by unique characters, so concurrent restores get separate
        // folders.
        QTemporaryDir dir(QDir(base).filePath(kWorkPrefix + QStringLiteral("XXXXXX")));
        if (!dir.isValid()) {
            problems << QStringLiteral("%1: %2").arg(native(base), dir.errorString());
            continue;
        }
        // The folder must outlive this object; cleanUp and the destructor remove it.
        dir.setAutoRemove(false);
        // Held while the folder is in use: a later restore that finds the
        // folder without a live holder knows it was abandoned.
        auto lock = std::make_unique<QLockFile>(QDir(dir.path()).filePath(kLockName));
        lock->setStaleLockTime(0);
        // Without the lock the empty folder is removed at once, rather than left for a later scan.
        if (!lock->tryLock(0)) {
            problems << QStringLiteral("%1: %2 kilitlenemedi").arg(native(base), kLockName);
            QDir().rmdir(dir.path());
            continue;
        }
        QStringList changed;
        const QString denied =
            platform::grantServerAccess(dir.path(), req_.serverAccount, &changed);
        for (const QString& c : std::as_const(changed))
            detail(
                QStringLiteral("%1 hesabına izin verildi: %2").arg(req_.serverAccount, native(c)));
        // A non-empty text means access could not be granted. The lock is released first because
        // its file sits in the folder rmdir needs empty.
        if (!denied.isEmpty()) {
            lock.reset();
            QDir().rmdir(dir.path());
            problems << denied;
            continue;
        }
        // The first folder that passes every step is used and the rest are not tried.
        work_ = dir.path();
        lock_ = std::move(lock);
        break;
    }
    // The disk-space message is used only when every folder failed for lack of room. For example,
    // if one folder is too small and another could not be created, the general message follows
    // instead.
    if (work_.isEmpty() && !tooSmall.isEmpty() && tooSmall.size() == problems.size()) {
        fail(QStringLiteral("Diskte yer açın ya da arşivi daha geniş bir diske kopyalayıp oradan "
                            "geri yükleyin: arşiv açıldığında %1%2 tutuyor, %3. Sunucuya hiçbir "
                            "şey gönderilmedi.")
                 .arg(need.exact ? QString() : QStringLiteral("en az "), amount(need.bytes, true),
                      tooSmall.join(QStringLiteral(", "))));
        return;
    }
    if (work_.isEmpty()) {
        fail(QStringLiteral("Arşivin açılacağı bir klasör hazırlanamadı. %1")
                 .arg(problems.join(QLatin1Char(' '))));
        return;
    }
    // raw_ is set only once a folder is held, so the clean-ups never delete a file outside one.
    raw_ = QDir(work_).filePath(kRawName);
    inflate();
}

// The abandoned-folder scan and the inflation both run on the worker. The file key is captured by
// value, so the worker reads nothing of the job but its posted updates.
void RestoreJob::inflate() {
    stage(State::Inflating, textInflating(), kProgressInflate);
    reader_->start(
        [this, archive = req_.archive.path, raw = raw_,
         fileKey = fileKey_](const BackgroundTask::Handle& h) {
            Unpacked out;
            // The raw file's folder's parent is the base folder that was chosen, which is the only
            // one scanned.
            out.abandoned = removeAbandoned(QFileInfo(QFileInfo(raw).path()).path());
            qint64 last = -kReportEvery;
            out.result = inflateArchive(
                archive, raw,
                [this, &h, &last](qint64 done, qint64 total) {
                    if (done - last < kReportEvery && done != total) return;
                    last = done;
                    h.post([this, done, total] {
                        if (state_ == State::Inflating)
                            emit progressChanged(
                                between(kProgressInflate, kProgressVerify, done, total));
                    });
                },
                h.cancelFlag(), fileKey);
            return out;
        },
        [this](const Unpacked& unpacked) {
            if (state_ != State::Inflating) return;
            for (const QString& dir : unpacked.abandoned)
                detail(QStringLiteral("Yarıda kalmış bir geri yüklemenin dosyaları silindi: %1")
                           .arg(native(dir)));
            const InflateResult& r = unpacked.result;
            // The partial raw file is already gone: inflateArchive removes its destination on any
            // failure.
            if (r.cancelled || cancelled_) {
                cleanUp();
                return;
            }
            // Reported apart from other failures, with how much had been written, so the person
            // knows to free space.
            if (r.diskFull) {
                fail(QStringLiteral("Diskte yer açın ya da arşivi daha geniş bir diske kopyalayıp "
                                    "oradan geri yükleyin: arşiv açılırken %1 klasörünün diski "
                                    "doldu (%2 yazılmıştı); yarım kalan dosya silindi. Sunucuya "
                                    "hiçbir şey gönderilmedi.")
                         .arg(native(QFileInfo(raw_).absolutePath()), amount(r.written, true)));
                return;
            }
            if (!r.ok) {
                fail(QStringLiteral("Arşiv açılamadı: %1. Sunucuya hiçbir şey gönderilmedi.")
                         .arg(r.error));
                return;
            }
            detail(QStringLiteral("Arşiv açıldı: %1 -> %2 (%3 bayt)")
                       .arg(native(req_.archive.path), native(raw_))
                       .arg(r.written));
            // Without the manifest's digest only the decompression shows the
            // archive whole; a damaged one never reaches the server at all.
            if (probed_)
                verify();
            else
                probe([this] { verify(); });
        });
}

// The server checks the raw set as a long-running statement. Reaching here means inflation
// succeeded and the target was probed.
void RestoreJob::verify() {
    stage(State::Verifying, textVerifying(), kProgressVerify);
    if (state_ != State::Verifying) return;  // cancelled by a receiver of the stage
    DbTask* t = statement(verifyStatement(raw_), true);
    connect(t, &DbTask::finished, this, [this](const DbResult& result, const QList<DatabaseRow>&) {
        if (state_ != State::Verifying) return;
        dropDb();
        if (!result.ok) {
            // The first statement is also the first login: a refused one is no verdict on the set.
            fail((notConnected(result) ? QStringLiteral("Sunucuya bağlanılamadı: %1")
                                       : QStringLiteral("Sunucu yedeği doğrulayamadı: %1"))
                     .arg(result.errorText()));
            return;
        }
        detail(QStringLiteral("Sunucu yedeği doğruladı: %1").arg(native(raw_)));
        // Renaming needs the set's file list first; keeping the archive's name restores its files
        // as they are.
        if (movesFiles(req_))
            listFiles();
        else
            restore();
    });
}

// An empty or unparsable list fails, since movesFor needs the files to give each a new physical
// name.
void RestoreJob::listFiles() {
    state_ = State::Listing;
    DbTask* t = statement(fileListStatement(raw_), false);
    connect(t, &DbTask::finished, this, [this](const DbResult& result, const QList<DatabaseRow>&) {
        if (state_ != State::Listing) return;
        dropDb();
        const QList<BackupFile> files =
            result.ok ? parseFileList(result.rows) : QList<BackupFile>();
        if (files.isEmpty()) {
            fail(QStringLiteral("Sunucu yedekteki database dosyalarını listeleyemedi: %1")
                     .arg(result.ok ? QStringLiteral("liste boş ya da beklenen biçimde değil")
                                    : result.errorText()));
            return;
        }
        moves_ = movesFor(files, req_.archive.database, req_.target);
        for (const FileMove& m : std::as_const(moves_))
            detail(QStringLiteral("Dosya yeni adıyla: %1 -> %2").arg(m.logical, m.physical));
        restore();
    });
}

void RestoreJob::restore() {
    stage(State::Restoring, textRestoring(), kProgressRestore);
    if (state_ != State::Restoring) return;  // cancelled by a receiver of the stage
    // Asked again right before: a database made while the archive was being
    // opened would be overwritten all the same without REPLACE.
    if (replaces(req_))
        sendRestore();
    else
        probe([this] { sendRestore(); });
}

// The state is set again because probe() leaves it at Probing. The full statement goes to the
// detail log. Server percentages map into 50..98; for example, 50% gives 50 + 48*50/100 = 74.
void RestoreJob::sendRestore() {
    state_ = State::Restoring;
    const QString sql = restoreStatement(req_.target, raw_, replaces(req_), moves_);
    detail(QStringLiteral("Sunucuya gönderildi: %1").arg(sql));
    DbTask* t = statement(sql, true);
    connect(t, &DbTask::progress, this, [this](int percent) {
        if (state_ == State::Restoring)
            emit progressChanged(between(kProgressRestore, kProgressRestoreEnd, percent, 100));
    });
    connect(t, &DbTask::finished, this, [this](const DbResult& result, const QList<DatabaseRow>&) {
        if (state_ != State::Restoring) return;
        dropDb();
        if (!result.ok) {
            QString reason =
                QStringLiteral("Database geri yüklenemedi: %1").arg(result.errorText());
            // The hint about confirming is added only when not replacing and the server reports
            // one of these message numbers.
            if (!replaces(req_) && hasMessage(result, {3154, 3159}))
                reason += QStringLiteral(
                              " \"%1\" adında bir database sunucuda zaten var; "
                              "üzerine yazmak için adını yeniden yazarak onaylayın "
                              "(komut satırında: --replace \"%1\").")
                              .arg(req_.target);
            fail(reason);
            return;
        }
        // Set before cleanUp, so finish reports success; a raw file that cannot be removed then
        // gives only a notice, not a failure.
        ok_ = true;
        detail(QStringLiteral("Database geri yüklendi: [%1] <- %2")
                   .arg(req_.target, native(req_.archive.path)));
        cleanUp();
    });
}

// Ignored when the job is not running or already cleaning up. While the reader runs, its answer
// sees cancelled_ and calls cleanUp. Otherwise the statement in flight is cancelled and the
// clean-up starts here.
void RestoreJob::cancel() {
    if (!running() || state_ == State::Cleanup) return;
    cancelled_ = true;
    ok_ = false;
    reason_ = QStringLiteral("Geri yükleme iptal edildi.");
    detail(reason_);
    if (reader_->running()) {
        // Its answer, cancelled or finished just before, leads to the clean-up.
        reader_->cancel();
        return;
    }
    dropDb();
    cleanUp();
}

// The single path for every failure: it keeps the reason for finished and the log, cancels any
// statement, then cleans up.
void RestoreJob::fail(const QString& reason) {
    ok_ = false;
    reason_ = reason;
    dropDb();
    cleanUp();
}

// Cleanup makes the stage answers' state checks fail, so late answers do nothing. Without a work
// folder, finish runs at once. Otherwise the raw file is deleted on cleanup_. If that fails, raw_,
// work_ and the lock are kept, so the destructor tries again and other restores leave the folder
// alone.
void RestoreJob::cleanUp() {
    state_ = State::Cleanup;
    auto finish = [this] {
        state_ = State::Done;
        if (ok_) {
            emit progressChanged(kProgressDone);
            emit stageChanged(textDone());
            detail(textDone());
            emit finished(true, QString());
        } else {
            emit stageChanged(textFailed());
            detailLog_.append(QStringList{textFailed(), reason_});
            emit finished(false, reason_);
        }
    };
    if (work_.isEmpty()) {
        finish();
        return;
    }
    emit stageChanged(textCleanup());
    // A raw file of many gigabytes takes a while to free: not on this thread.
    cleanup_->start(
        [raw = raw_](const BackgroundTask::Handle&) {
            Removal out;
            QFile f(raw);
            // False when inflation never created the file or removed its partial file itself.
            out.hadRaw = f.exists();
            if (out.hadRaw && !f.remove())
                out.problem =
                    QStringLiteral("%1 silinemedi (%2)").arg(native(raw), f.errorString());
            return out;
        },
        [this, finish](Removal r) {
            if (r.problem.isEmpty()) {
                // The lock file must go before rmdir can remove the now-empty folder.
                lock_.reset();
                if (!QDir().rmdir(work_))
                    r.problem = QStringLiteral("%1 klasörü silinemedi").arg(native(work_));
            }
            if (r.problem.isEmpty()) {
                if (r.hadRaw) detail(QStringLiteral("Silindi: %1").arg(native(raw_)));
                raw_.clear();
                work_.clear();
            } else {
                const QString text = QStringLiteral("Geçici dosya kaldı: %1").arg(r.problem);
                detail(text);
                emit notice(text);
            }
            finish();
        });
}

}  // namespace morvane
