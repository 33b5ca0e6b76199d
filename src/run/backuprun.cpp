#include "run/backuprun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "archive/compressor.h"
#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "archive/retention.h"
#include "common/clock.h"
#include "common/fileerrors.h"
#include "common/texts.h"
#include "database/connectionstring.h"
#include "platform/drives.h"
#include "platform/durable.h"
#include "platform/localhost.h"
#include "platform/machinelock.h"
#include "platform/serveraccess.h"
#include "platform/traits.h"
#include "remote/remotecopy.h"
#include "schedule/scheduler.h"
#include "settings/secretkeeper.h"

namespace morvane {

namespace {

constexpr int kProgressFolders = 5;
constexpr int kProgressDatabase = 20;  // the databases share 20..60 equally
constexpr int kProgressCompress = 60;  // the extra files 60..95 by their sizes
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

// The raw backup of a database: "<name>.bak", or "<name>.bak.<n>" when that
// is taken. Such a name is never an archive ("….z", "….z.age"), a temporary
// archive ("….part") or the manifest, whatever the database is called, and
// it belongs to exactly one database: "Muhasebe.bak.2023" is a raw file of
// "Muhasebe", never of "Muhasebe.2023" (whose are "Muhasebe.2023.bak…").
QString rawName(const QString& database, int n) {
    const QString base = database + QStringLiteral(".bak");
    return n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
}

bool isRawOf(const QString& fileName, const QString& database) {
    const QString base = database + QStringLiteral(".bak");
    const Qt::CaseSensitivity cs = platform::fileNameCase();
    if (fileName.compare(base, cs) == 0) return true;
    if (fileName.size() <= base.size() + 1 || !fileName.startsWith(base, cs) ||
        fileName[base.size()] != QLatin1Char('.'))
        return false;
    for (qsizetype i = base.size() + 1; i < fileName.size(); ++i)
        if (fileName[i] < QLatin1Char('0') || fileName[i] > QLatin1Char('9')) return false;
    return true;
}

QString someNames(const QStringList& names) {
    constexpr int kShown = 5;
    QString s = names.mid(0, kShown).join(QStringLiteral(", "));
    if (names.size() > kShown)
        s += QStringLiteral(" ve %1 tane daha").arg(groupedNumber(names.size() - kShown));
    return s;
}

}  // namespace

bool isUserDatabase(const QString& name) {
    for (const char* system : {"master", "model", "msdb", "tempdb"})
        if (name.compare(QLatin1String(system), Qt::CaseInsensitive) == 0) return false;
    return true;
}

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
    if (follow_) follow_->abandon();
    if (compressor_) {
        compressor_->disconnect(this);
        delete compressor_;  // stops the workers and removes the temporary file
        compressor_ = nullptr;
    }
    cleanup_.cancel();
    for (auto& s : steps_) s->disconnect(this);
    steps_.clear();  // a step under way is cancelled with it
    takeBackServerAccess(false);
    lock_.reset();
}

void BackupRun::stop() {
    if (stopping_ || state_ == State::Done) return;
    stopping_ = true;
    if (state_ == State::Idle) return;  // start() ends it at once
    detail(QStringLiteral("Yedekleme durduruluyor: kullanıcı durdurdu."));
    stage(textStopping(), -1);
    if (db_) {
        db_->disconnect(this);
        delete db_;  // the server's statement is cancelled; the driver's wait is not ours
        db_ = nullptr;
    }
    // The server's account writes nothing more here, whatever its cancel takes.
    takeBackServerAccess(false);
    // An archive waiting for the server's verdict never takes its final name.
    if (serverCheck_) serverCheck_->settle(QStringLiteral("kullanıcı durdurdu"));
    preflight_.cancel();
    // The compression stops on its thread and removes its temporary itself;
    // its result comes back to onCompressed.
    if (compressor_) compressor_->cancel();
    for (auto& st : steps_) st->disconnect(this);
    steps_.clear();  // a step under way is cancelled with it
    windDown();
}

void BackupRun::windDown() {
    if (!stopping_ || rawRemoving_ || state_ == State::Done || state_ == State::Idle) return;
    // A compression or a clean-up under way ends first; each comes back here.
    if (compressing_ || cleanup_.running()) return;
    rawRemoving_ = true;
    // This run's raw backup is no backup once the run is stopped: the server
    // was cut off while it wrote it, or its archive was never finished. An
    // earlier run's stays until an archive of that database is verified.
    struct Removal {
        bool removed = false;
        QString why;  // not removed: the system's reason
    };
    cleanup_.start(
        [raw = raw_](const BackgroundTask::Handle&) {
            Removal r;
            if (raw.isEmpty() || (!QFileInfo::exists(raw) && !QFileInfo(raw).isSymLink())) return r;
            std::unique_ptr<QFile> blocks;
            r.removed = removeFileHoldingBlocks(raw, &r.why, &blocks);
            if (blocks) {
                auto held = std::make_shared<std::unique_ptr<QFile>>(std::move(blocks));
                BackgroundTask::runDetached([held] { held->reset(); });
            }
            return r;
        },
        [this, raw = raw_](const Removal& r) {
            if (r.removed)
                detail(QStringLiteral("Yarım kalan yedek dosyası silindi: %1").arg(native(raw)));
            else if (!r.why.isEmpty())
                detail(QStringLiteral("Yarım kalan yedek dosyası silinemedi: %1 (%2)")
                           .arg(native(raw), r.why));
            finishStopped();
        });
}

void BackupRun::finishStopped() {
    state_ = State::Done;
    takeBackServerAccess(false);
    outcome_ = RunOutcome{};
    outcome_.folder = folder_;
    outcome_.date = req_.date;
    outcome_.items = int(items_.size());
    for (const RunItem& it : std::as_const(items_)) {
        if (it.state == RunItem::State::Done) continue;
        ++outcome_.failedItems;
        if (it.kind == RunItem::Kind::Database) outcome_.failedDatabases << it.name;
    }
    outcome_.reason = textStoppedReason();
    // A folder this run made and left empty does not stay to look like a backup.
    if (madeFolder_) QDir().rmdir(QDir::cleanPath(folder_));
    lock_.reset();
    stage(textStopped(), -1);
    detailLog_.append({textStopped(), outcome_.reason});
    emit logEntry(LogKod::Hata);
    emit finished(false, outcome_.reason);
}

void BackupRun::detail(const QString& line) const {
    detailLog_.append(line);
}

void BackupRun::stage(const QString& text, int value) {
    // A stage that comes back (the next database's compression) is not news.
    if (text != lastStage_) {
        lastStage_ = text;
        emit stageChanged(text);
    }
    if (value >= 0) emit progressChanged(value);
}

void BackupRun::progress(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const RunItem& it = items_[next_];
    double value = kProgressCompress;
    if (it.kind == RunItem::Kind::Database) {
        // Its share: the first half for the server's backup, the second for the archive.
        const double share = double(kProgressCompress - kProgressDatabase) / databaseCount_;
        const double within = state_ == State::Database ? fraction / 2 : 0.5 + fraction / 2;
        value = kProgressDatabase + share * (double(next_) + within);
    } else if (extraBytes_ > 0) {
        value = kProgressCompress + double(kProgressCompressEnd - kProgressCompress) *
                                        double(extraDone_ + qint64(fraction * currentBytes_)) /
                                        double(extraBytes_);
    }
    emit progressChanged(std::min(int(value), kProgressCompressEnd));
}

void BackupRun::start() {
    if (state_ != State::Idle) return;
    // Made now, with the secrets put in since the run was made; a caller's
    // own steps (addStep) come after them.
    RunSteps own = followUpSteps(req_);
    steps_.insert(steps_.begin(), std::make_move_iterator(own.begin()),
                  std::make_move_iterator(own.end()));
    state_ = State::Folders;
    startedAt_ = morvane::now();
    detail(QStringLiteral("Yedekleme başladı: %1").arg(native(folder_)));
    if (!req_.compressionProblem.isEmpty()) detail(req_.compressionProblem);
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

QString BackupRun::remoteSecretName() const {
    const auto target = remote::parseRemoteTarget(req_.remoteTarget, nullptr);
    if (!target) return {};
    return target->kind == remote::RemoteTarget::Kind::S3 ? SecretKeeper::s3SecretKey()
                                                          : SecretKeeper::sftpPassword();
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
            lock_.reset();
            abort(QStringLiteral("%1 klasörüne şu anda başka bir yedekleme yazıyor (%2); aynı "
                                 "klasöre aynı anda iki yedekleme yapılmaz.")
                      .arg(native(root), why));
            return false;
        case platform::MachineLock::Result::Refused:
            break;
    }
    lock_.reset();
    abort(why + QStringLiteral(" Yedekleme başlatılmadı."));
    return false;
}

void BackupRun::KlasorOlustur() {
    if (state_ != State::Folders) return;
    if (stopping_) {
        windDown();
        return;
    }
    // Archives meant to be encrypted are never written in the clear.
    if (!req_.encryptionProblem.isEmpty()) {
        abort(req_.encryptionProblem);
        return;
    }
    if (needsArchivePassphrase()) {
        abort(textNoArchivePassphrase());
        return;
    }
    if (!req_.driveRoot.isEmpty()) {
        const QString problem = driveProblem(req_.driveRoot, req_.driveWasAbsent);
        if (!problem.isEmpty()) {
            abort(problem);
            return;
        }
    }
    auto make = [this](const QString& dir) {
        if (QFileInfo(dir).isDir() || QDir().mkpath(dir)) return true;
        abort(QStringLiteral("%1: klasör oluşturulamadı%2")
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
        abort(linkInstead);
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
        abort(linkInstead);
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
    if (stopping_) {
        windDown();
        return;
    }
    itemsReached_ = true;
    if (!req_.databaseOn) {
        ZiplemeFonksiyonu();
        return;
    }
    state_ = State::Listing;
    stage(textDatabase(), kProgressDatabase);
    if (req_.databases.isEmpty() && !req_.allDatabases) {
        leadProblem_ = QStringLiteral("Yedeklenecek database seçilmemiş.");
        ZiplemeFonksiyonu();
        return;
    }
    QTimer::singleShot(0, this, &BackupRun::listDatabases);
}

void BackupRun::listDatabases() {
    if (state_ != State::Listing || stopping_) return;
    // Before the server is asked for any backup: is it on this machine (it
    // writes the file on its own disk), which databases does it have, and
    // in what state? Asked once per run: every "all user databases" run
    // takes the list afresh.
    preflight_.start(
        [p = req_.connection](const BackgroundTask::Handle& h) {
            Preflight out;
            out.place = platform::placeOf(parseServerName(p.server).host);
            if (out.place == platform::HostPlace::Elsewhere) return out;
            out.list = runStatement(p, QStringLiteral("sp_databases"), {}, false, h.cancelFlag());
            if (out.list.ok && !h.cancelled())
                out.states = runStatement(p, QStringLiteral("SELECT name, state_desc FROM sys.databases"),
                                          {}, false, h.cancelFlag());
            return out;
        },
        [this](const Preflight& pf) { onPreflight(pf); });
}

void BackupRun::onPreflight(const Preflight& pf) {
    if (state_ != State::Listing || stopping_) return;
    if (pf.place == platform::HostPlace::Elsewhere) {
        listProblem_ = QStringLiteral("Server adı (%1) bu bilgisayarı göstermiyor. Sunucu yedeği "
                                      "kendi bilgisayarının diskine yazar, bu bilgisayardaki %2 "
                                      "klasörüne değil: programı sunucunun bilgisayarında çalıştırın.")
                           .arg(req_.connection.server, native(folder_));
    } else if (!pf.list.ok) {
        listProblem_ = QStringLiteral("Database yedeği alınamadı: %1").arg(pf.list.errorText());
    } else {
        databasesListed_ = true;
        for (const QStringList& r : pf.list.rows) {
            if (r.isEmpty() || r[0].isEmpty()) continue;
            ServerDatabase d;
            d.name = r[0];
            bool known = false;
            const qint64 kb = r.value(1).toLongLong(&known);
            if (known) d.sizeKb = kb;
            d.listed = true;
            serverDatabases_ << d;
        }
        // The state of each, and the databases the login cannot open (an
        // offline one is missing from sp_databases, but it is not gone).
        if (pf.states.ok) {
            for (const QStringList& r : pf.states.rows) {
                if (r.isEmpty() || r[0].isEmpty()) continue;
                auto same = std::find_if(serverDatabases_.begin(), serverDatabases_.end(),
                                         [&](const ServerDatabase& d) { return d.name == r[0]; });
                if (same != serverDatabases_.end()) {
                    same->state = r.value(1);
                } else {
                    ServerDatabase d;
                    d.name = r[0];
                    d.state = r.value(1);
                    serverDatabases_ << d;
                }
            }
        }
    }
    ZiplemeFonksiyonu();
}

const BackupRun::ServerDatabase* BackupRun::findDatabase(const QString& name) const {
    // The name as the server spells it (names compare without case on most servers).
    for (const ServerDatabase& d : serverDatabases_)
        if (d.name == name) return &d;
    for (const ServerDatabase& d : serverDatabases_)
        if (d.name.compare(name, Qt::CaseInsensitive) == 0) return &d;
    return nullptr;
}

void BackupRun::ZiplemeFonksiyonu() {
    // Every item with its archive's name, before anything is written: two
    // items that would write one archive never overwrite each other (the
    // later one is refused), and no name can reach a file the run keeps for
    // itself (the manifest, the raw files, the temporary archives).
    items_.clear();
    if (req_.databaseOn && leadProblem_.isEmpty()) {
        QStringList names;
        if (!req_.allDatabases) {
            names = req_.databases;
        } else if (databasesListed_) {
            for (const ServerDatabase& d : std::as_const(serverDatabases_))
                if (isUserDatabase(d.name)) names << d.name;
        } else {
            leadProblem_ = listProblem_;
        }
        QSet<QString> asked;  // one database asked for twice is backed up once
        for (const QString& name : std::as_const(names)) {
            if (asked.contains(name.toCaseFolded())) continue;
            asked.insert(name.toCaseFolded());
            RunItem it;
            it.kind = RunItem::Kind::Database;
            it.name = name;
            if (const ServerDatabase* d = findDatabase(name)) it.name = d->name;
            items_ << it;
        }
    }
    databaseCount_ = int(items_.size());
    for (const ExtraFile& f : req_.extras) {
        RunItem it;
        it.name = f.name;
        it.source = f.path;
        items_ << it;
    }
    QSet<QString> taken;
    const QString suffix = req_.encryptTo.isEmpty() ? QStringLiteral(".z") : QStringLiteral(".z.age");
    for (RunItem& it : items_) {
        const bool database = it.kind == RunItem::Kind::Database;
        auto refuse = [&it](const QString& why) {
            it.state = RunItem::State::Failed;
            it.reason = why;
        };
        if (database && it.name.compare(QLatin1String("tempdb"), Qt::CaseInsensitive) == 0) {
            refuse(QStringLiteral("tempdb'yi yedeklenecek database'lerden çıkarın: sunucu onu her "
                                  "açılışta yeniden kurar ve yedeğinin alınmasına izin vermez."));
            continue;
        }
        if (unsafeFileName(it.name)) {
            refuse(database ? QStringLiteral("Database adı bir dosya adı olamaz: %1").arg(it.name)
                            : QStringLiteral("%1: dosya adı geçersiz (\"%2\")")
                                  .arg(native(it.source), it.name));
            continue;
        }
        const QString archive = folder_ + it.name + suffix;
        if (taken.contains(archiveKey(archive))) {
            refuse(QStringLiteral("%1 için listede başka bir ad verin: aynı adlı arşiv (%2) bu "
                                  "yedeklemede başka bir öğenin; üzerine yazılmadı.")
                       .arg(database ? it.name : native(it.source), native(archive)));
            continue;
        }
        taken.insert(archiveKey(archive));
        it.archive = archive;
        if (database && !databasesListed_) refuse(listProblem_);
        if (!database) extraBytes_ += std::max<qint64>(QFileInfo(it.source).size(), 0);
    }
    next_ = 0;
    QTimer::singleShot(0, this, &BackupRun::nextItem);
}

void BackupRun::nextItem() {
    if (state_ == State::Done || state_ == State::Idle || state_ == State::Steps || stopping_) return;
    // Items refused while they were named, and sources that are not there,
    // fail at once, without a thread each, a few hundred per turn of the
    // event loop: a list of thousands of missing files neither takes hours
    // nor holds up the window.
    for (int quick = 0; next_ < items_.size(); ++quick) {
        if (quick == 256) {
            QTimer::singleShot(0, this, &BackupRun::nextItem);
            return;
        }
        RunItem& it = items_[next_];
        if (it.state == RunItem::State::Waiting && it.kind == RunItem::Kind::File &&
            !QFileInfo(it.source).isFile()) {
            QFile missing(it.source);
            it.state = RunItem::State::Failed;
            it.reason = QStringLiteral("Sıkıştırılamadı: %1: %2")
                            .arg(native(it.source), readProblem(it.source, missing));
        }
        if (it.state == RunItem::State::Waiting) break;
        if (it.kind == RunItem::Kind::File) extraDone_ += std::max<qint64>(QFileInfo(it.source).size(), 0);
        ++next_;
    }
    if (next_ >= items_.size()) {
        endItems();
        return;
    }
    if (current().kind == RunItem::Kind::Database)
        BackUpAl();
    else
        Ziple();
}

void BackupRun::itemFailed(const QString& reason) {
    RunItem& it = current();
    // The first reason is the item's; whatever else went wrong with it is the run's.
    if (it.state == RunItem::State::Failed) {
        failures_ << reason;
        return;
    }
    it.state = RunItem::State::Failed;
    it.reason = reason;
}

void BackupRun::problem(const QString& reason) {
    failures_ << reason;
}

void BackupRun::itemEnded() {
    RunItem& it = current();
    if (it.state == RunItem::State::Waiting) it.state = RunItem::State::Done;
    // What belonged to this database goes with it; the next starts afresh.
    takeBackServerAccess(true);
    serverGrant_.reset();
    database_.clear();
    raw_.clear();
    databaseReady_ = false;
    serverCheck_.reset();
    follow_.reset();
    earlyResult_.reset();
    serverRefused_ = false;
    compressionEnded_ = false;
    archived_ = false;
    ++next_;
    QTimer::singleShot(0, this, &BackupRun::nextItem);
}

void BackupRun::BackUpAl() {
    state_ = State::Database;
    const QString asked = current().name;
    stage(textDatabase(), -1);
    emit itemChanged(asked, int(next_ + 1), int(items_.size()));
    progress(0);
    const ServerDatabase* d = findDatabase(asked);
    if (!d) {
        itemFailed(QStringLiteral("Sunucuda \"%1\" adında bir database yok; bu database "
                                  "yedeklenmedi. Yedeklenecek database'i listeden yeniden seçin.")
                       .arg(asked));
        itemEnded();
        return;
    }
    if (!d->state.isEmpty() && d->state.compare(QLatin1String("ONLINE"), Qt::CaseInsensitive) != 0) {
        itemFailed(QStringLiteral("\"%1\" database'ini sunucuda kullanıma açın: şu anda %2 "
                                  "durumunda, yedeği alınamadı.")
                       .arg(d->name, d->state));
        itemEnded();
        return;
    }
    database_ = d->name;
    // The raw file and its archive must fit, with a margin; a database above
    // 2 TB has no size in the list and is not checked.
    if (d->sizeKb && *d->sizeKb > 0) {
        const qint64 kb = *d->sizeKb;
        const qint64 need = kb * 1024 / 2 * 3 + 64 * 1024 * 1024;
        const qint64 free = QStorageInfo(folder_).bytesAvailable();
        if (free >= 0 && free < need) {
            itemFailed(QStringLiteral("Hedef diskte yer yetmiyor: %1 MB boş, \"%2\" (%3 MB) "
                                      "için yedek ve arşivi en az %4 MB gerektirir.")
                           .arg(groupedNumber(free / 1048576), database_,
                                groupedNumber(kb / 1024), groupedNumber(need / 1048576)));
            itemEnded();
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
        itemFailed(denied);
        itemEnded();
        return;
    }
    // Exactly this run's set: a fresh file, never appended to one an earlier
    // run left behind (that one stays until this run's archive is verified).
    for (int n = 0;; ++n) {
        raw_ = folder_ + rawName(database_, n);
        if (!QFileInfo::exists(raw_) && !QFileInfo(raw_).isSymLink()) break;
    }
    detail(QStringLiteral("Database yedeği: %1 -> %2").arg(database_, native(raw_)));
    db_ = DbTask::backup(req_.connection, database_, raw_, this);
    connect(db_, &DbTask::progress, this, [this](int percent) {
        if (state_ == State::Database) progress(percent / 100.0);
    });
    // The raw file is compressed as the server writes it: when the server is
    // done, only its last blocks are left (and whatever it wrote again).
    serverCheck_ = std::make_shared<ServerCheck>();
    follow_ = std::make_shared<SourceFollow>();
    startCompressor(raw_, true);
    auto dropCompression = [this] {
        follow_->abandon();
        if (compressor_) {
            compressor_->disconnect(this);
            delete compressor_;  // the temporary archive goes with it
            compressor_ = nullptr;
        }
    };
    connect(db_, &DbTask::finished, this,
            [this, dropCompression](const DbResult& result, const QList<DatabaseRow>&) {
        if (state_ != State::Database) return;
        db_->deleteLater();
        db_ = nullptr;
        if (result.cancelled) {
            dropCompression();
            takeBackServerAccess(false);
            return;
        }
        if (!result.ok) {
            dropCompression();
            takeBackServerAccess(true);
            removeFailedRaw();
            itemFailed(QStringLiteral("\"%1\" database yedeği alınamadı: %2")
                           .arg(database_, result.errorText()));
            itemEnded();
            return;
        }
        // From here on the server only reads its file back: nothing in the
        // folder can be made, renamed or removed by its account any more, so
        // what is checked now is what the compressor reads.
        failures_ << serverGrant_->narrow();
        if (!platform::isPlainFile(raw_)) {
            dropCompression();
            takeBackServerAccess(true);
            itemFailed(QStringLiteral("Sunucunun hesabını denetleyip yedeklemeyi yeniden "
                                      "başlatın: %1 sıradan bir dosya değil (bir bağlantı ya "
                                      "da başka bir adı da olan bir dosya), okunmadı ve "
                                      "arşivlenmedi.")
                           .arg(native(raw_)));
            itemEnded();
            return;
        }
        detail(QStringLiteral("Database yedeği alındı: %1").arg(native(raw_)));
        // The server reads its set back while its last blocks are compressed:
        // the archive takes its final name only once the server has found the
        // set whole.
        databaseReady_ = true;
        verifyOnServer();
        Ziple();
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
            // The server's verdict is the item's reason, whatever the archive did meanwhile.
            RunItem& it = current();
            if (it.state == RunItem::State::Failed) failures_ << it.reason;
            it.state = RunItem::State::Failed;
            it.reason = why;
            serverRefused_ = true;
            // Its archive, done or not, never takes the final name.
            serverCheck_->settle(why);
        } else {
            detail(QStringLiteral("Sunucu yedeği doğruladı: %1").arg(native(raw_)));
            serverCheck_->settle(QString());
        }
        if (compressionEnded_) databaseSettled();
    });
}

void BackupRun::removeFailedRaw() {
    // A set the server did not finish or cannot read is not a backup: nothing
    // half-written may be mistaken for one.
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

void BackupRun::Ziple() {
    state_ = State::Compressing;
    const RunItem& it = current();
    const bool database = it.kind == RunItem::Kind::Database;
    const QString source = database ? raw_ : it.source;
    currentBytes_ = std::max<qint64>(QFileInfo(source).size(), 0);
    stage(textCompress(), -1);
    emit itemChanged(it.name, int(next_ + 1), int(items_.size()));
    progress(0);
    if (!database) {
        startCompressor(source, false);
        return;
    }
    // The file is final: what was compressed meanwhile is checked against
    // it, and the rest compressed.
    follow_->finalize();
    if (earlyResult_) onCompressed(*std::exchange(earlyResult_, std::nullopt));
}

void BackupRun::startCompressor(const QString& source, bool database) {
    if (!compressor_) {
        compressor_ = new Compressor(this);
        connect(compressor_, &Compressor::progress, this, [this](qint64 done, qint64 total) {
            if (state_ == State::Compressing && total > 0) progress(double(done) / double(total));
        });
        connect(compressor_, &Compressor::finished, this, [this](const CompressResult& r) {
            // One that could not even start while the server writes is told
            // once the server is done.
            if (state_ == State::Database && !r.cancelled) {
                earlyResult_ = r;
                // Its workers are done: a stop meanwhile need not wait for it.
                compressing_ = false;
                if (stopping_) windDown();
            } else {
                onCompressed(r);
            }
        });
    }
    CompressOptions options;
    options.encryptTo = req_.encryptTo;
    if (database) {
        options.beforeFinalName = [check = serverCheck_] { return check->wait(); };
        options.follow = follow_;
    }
    compressing_ = true;
    compressor_->start(source, current().archive, req_.compression, options);
}

void BackupRun::onCompressed(const CompressResult& r) {
    compressing_ = false;
    if (state_ != State::Compressing) {
        // Cancelled by a stop while the server still wrote: the stop goes on.
        if (stopping_) windDown();
        return;
    }
    // A stop that came too late for this archive: it is whole and verified,
    // and its manifest line is written as any other's.
    const bool stopped = stopping_;
    if (stopped && (r.cancelled || !r.ok || (current().kind == RunItem::Kind::Database && serverRefused_))) {
        windDown();
        return;
    }
    if (r.cancelled) return;
    RunItem& it = current();
    const bool database = it.kind == RunItem::Kind::Database;
    const QString source = database ? raw_ : it.source;
    // Every archive was read back from its file while it was written; one
    // that failed that check never took its final name.
    if (database && serverRefused_) {
        // Already the item's failure: the server could not read the set.
    } else if (!r.verifyError.isEmpty()) {
        itemFailed(QStringLiteral("Arşiv doğrulanamadı: %1").arg(r.verifyError));
    } else if (!r.ok) {
        itemFailed(QStringLiteral("Sıkıştırılamadı: %1").arg(r.error));
    } else {
        detail(QStringLiteral("Sıkıştırıldı: %1 -> %2 (%3 bayt -> %4 bayt)")
                   .arg(native(source), native(it.archive))
                   .arg(r.length)
                   .arg(r.archiveSize));
        if (r.recompressedBlocks > 0)
            detail(QStringLiteral("Sunucunun sonradan yeniden yazdığı yerler arşivde yeniden "
                                  "sıkıştırıldı: %1 (%2 blok)")
                       .arg(native(it.archive))
                       .arg(r.recompressedBlocks));
        detail(QStringLiteral("Arşiv doğrulandı: %1 (SHA-256 %2)")
                   .arg(native(it.archive), QString::fromLatin1(r.sha256.toHex())));
        it.size = r.archiveSize;
        // The folder's manifest lists the archive as soon as it is there: what a
        // restore checks against, and what tells old folders of ours from others.
        ManifestEntry e;
        e.archive = QFileInfo(it.archive).fileName();
        e.kind = database ? ManifestEntry::Kind::Database : ManifestEntry::Kind::File;
        e.source = database ? database_ : QDir::toNativeSeparators(it.source);
        if (database) e.server = req_.connection.server;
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
        if (database) archived_ = r.verified;
    }
    if (stopped) {
        if (r.ok) it.state = RunItem::State::Done;
        windDown();
        return;
    }
    if (!database) {
        extraDone_ += currentBytes_;
        itemEnded();
        return;
    }
    compressionEnded_ = true;
    // On once the server's check has ended too.
    if (!db_) databaseSettled();
}

void BackupRun::databaseSettled() {
    if (archived_ && !serverRefused_) {
        DosyaTemizle();
        return;
    }
    if (serverRefused_)
        removeFailedRaw();
    else if (databaseReady_)
        itemFailed(QStringLiteral("%1: arşivi doğrulanmadı, silinmedi").arg(native(raw_)));
    itemEnded();
}

void BackupRun::DosyaTemizle() {
    // The raw backup goes as soon as its own archive is verified, and a raw
    // file an earlier run left of the same database goes with it. Freeing a
    // file of hundreds of megabytes takes a noticeable while: not on this
    // thread, and the run waits for the names to go, not for the disk to
    // take the blocks back.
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
            if (state_ != State::Compressing) return;
            for (const QString& path : gone) {
                if (notRemoved.contains(path))
                    problem(QStringLiteral("%1: silinemedi (%2)")
                                .arg(native(path), notRemoved.value(path)));
                else if (path == raw_)
                    detail(QStringLiteral("Silindi: %1").arg(native(path)));
                else
                    detail(QStringLiteral("Önceki bir yedeklemeden kalan yedek dosyası "
                                          "silindi: %1")
                               .arg(native(path)));
            }
            if (!stopping_) {
                itemEnded();
                return;
            }
            if (archived_ && current().state == RunItem::State::Waiting)
                current().state = RunItem::State::Done;
            windDown();
        });
}

QStringList BackupRun::leftoverRaws() const {
    // What earlier runs of this database left: its raw file's names.
    QStringList out;
    const QDir dir(folder_);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        if (isRawOf(name, database_) && QFileInfo(path) != QFileInfo(raw_)) out << path;
    }
    return out;
}

QString BackupRun::summary(const QStringList& failures, const QStringList& failedDatabases) {
    // The reason line takes one line; the whole list is in the detail log.
    if (failures.size() == 1) return failures.first();
    QString s = failures.first() + QStringLiteral(" (ve %1 sorun daha; hepsi ayrıntı günlüğünde)")
                                       .arg(groupedNumber(failures.size() - 1));
    if (!failedDatabases.isEmpty())
        s += QStringLiteral(" Yedeklenemeyen database'ler: %1.").arg(someNames(failedDatabases));
    return s;
}

void BackupRun::abort(const QString& reason) {
    problem(reason);
    endItems();
}

void BackupRun::endItems() {
    state_ = State::Steps;
    if (db_) {
        db_->disconnect(this);
        db_->deleteLater();
        db_ = nullptr;
    }
    if (serverCheck_) serverCheck_->settle(QStringLiteral("iptal edildi"));
    delete compressor_;
    compressor_ = nullptr;
    takeBackServerAccess(true);
    // Every failure in the order of the items, then the run's own: the
    // database that could not be backed up leads the reason line.
    QStringList all;
    if (!leadProblem_.isEmpty()) all << leadProblem_;
    outcome_ = RunOutcome{};
    outcome_.folder = folder_;
    outcome_.date = req_.date;
    outcome_.items = int(items_.size());
    outcome_.startedAt = startedAt_;
    outcome_.itemsEndedAt = morvane::now();
    for (const RunItem& it : std::as_const(items_)) {
        if (it.kind == RunItem::Kind::Database)
            outcome_.databases.push_back({it.name, it.state == RunItem::State::Done,
                                          it.state == RunItem::State::Done ? it.size : 0});
        if (it.state != RunItem::State::Failed) continue;
        ++outcome_.failedItems;
        if (it.kind == RunItem::Kind::Database) outcome_.failedDatabases << it.name;
        // One cause of many items (a server that cannot be reached) is told once.
        if (all.isEmpty() || all.last() != it.reason) all << it.reason;
    }
    outcome_.onlyDatabasesFailed = outcome_.failedItems > 0 && leadProblem_.isEmpty() &&
                                   failures_.isEmpty() &&
                                   outcome_.failedItems == outcome_.failedDatabases.size();
    all << failures_;
    failures_ = all;
    outcome_.ok = failures_.isEmpty();
    outcome_.archivesSound = outcome_.ok || outcome_.onlyDatabasesFailed;
    if (outcome_.ok) {
        outcome_.completedAt = morvane::now();
    } else {
        outcome_.reason = summary(failures_, outcome_.failedDatabases);
        // A folder this run made and left empty (it stopped before anything
        // was written) does not stay behind to look like a backup.
        if (madeFolder_) QDir().rmdir(QDir::cleanPath(folder_));
    }
    if (itemsReached_ && req_.databaseOn) stage(textCleanup(), -1);
    step_ = 0;
    nextStep();
}

void BackupRun::nextStep() {
    // A stop drops the steps: the end is finishStopped()'s.
    if (state_ != State::Steps || stopping_) return;
    if (step_ >= steps_.size()) {
        if (outcome_.ok)
            YedeklemeBitti();
        else
            finishFailed();
        return;
    }
    RunStep* s = steps_[step_].get();
    connect(s, &RunStep::progressed, this,
            [this](const QString& text, const QString& item, double fraction) {
                if (state_ != State::Steps) return;
                // The bar's last stretch before the end; the item line carries
                // the step's own percentage.
                stage(text, kProgressCompressEnd +
                                int(std::clamp(fraction, 0.0, 1.0) *
                                    (kProgressDone - 1 - kProgressCompressEnd)));
                if (!item.isEmpty()) emit itemChanged(item, 1, 1);
            });
    connect(s, &RunStep::done, this, [this, s](bool ok, const QString& why) {
        if (state_ != State::Steps) return;
        if (!ok && s->failsRun()) {
            // A failure of the run like a failed item's, told with the others;
            // the archives stay as they are.
            failures_ << why;
            outcome_.ok = false;
            outcome_.completedAt = QDateTime();
            outcome_.reason = summary(failures_, outcome_.failedDatabases);
        } else if (!ok) {
            // Told as a failed item is, but the run's archives stand.
            outcome_.stepProblems << why;
            detail(QStringLiteral("UYARI: %1").arg(why));
        }
        ++step_;
        QTimer::singleShot(0, this, &BackupRun::nextStep);
    }, Qt::SingleShotConnection);
    s->start(outcome_);
}

void BackupRun::YedeklemeBitti() {
    state_ = State::Done;
    lock_.reset();
    stage(textDone(), kProgressDone);
    detail(textDone());
    emit logEntry(LogKod::YedeklemeBitti);
    emit finished(true, QString());
}

void BackupRun::finishFailed() {
    state_ = State::Done;
    lock_.reset();
    stage(textFailed(), -1);
    // Every failure of the run, one line each, written in one go.
    QStringList lines = failures_;
    lines.prepend(textFailed());
    detailLog_.append(lines);
    emit logEntry(LogKod::Hata);
    emit finished(false, outcome_.reason);
}

}  // namespace morvane
