#include "backup/backuprun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include "backup/compressor.h"
#include "common/clock.h"
#include "common/texts.h"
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
      cleanup_(this) {}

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
    if (compressor_) {
        compressor_->disconnect(this);
        delete compressor_;  // stops the workers and removes the temporary file
        compressor_ = nullptr;
    }
    cleanup_.cancel();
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

void BackupRun::KlasorOlustur() {
    if (state_ != State::Folders) return;
    QString root = req_.backupRoot;
    for (const QString& dir : {root, folder_}) {
        if (QFileInfo(dir).isDir()) continue;
        if (!QDir().mkpath(dir)) {
            fail(QStringLiteral("%1: klasör oluşturulamadı%2")
                     .arg(native(dir), QFileInfo::exists(QDir::cleanPath(dir))
                                           ? QStringLiteral(" (aynı adda bir dosya var)")
                                           : QString()));
            return;
        }
    }
    if (req_.databaseOn) {
        state_ = State::Database;
        stage(textDatabase(), kProgressDatabase);
        QTimer::singleShot(0, this, &BackupRun::BackUpAl);
    } else {
        ZiplemeFonksiyonu();
    }
}

void BackupRun::BackUpAl() {
    if (state_ != State::Database) return;
    if (req_.database.isEmpty()) {
        fail(QStringLiteral("Yedeklenecek database seçilmemiş."));
        return;
    }
    if (unsafeFileName(req_.database)) {
        fail(QStringLiteral("Database adı bir dosya adı olamaz: %1").arg(req_.database));
        return;
    }
    const QString raw = folder_ + req_.database;
    detail(QStringLiteral("Database yedeği: %1 -> %2").arg(req_.database, native(raw)));
    db_ = DbTask::backup(req_.connection, req_.database, raw, this);
    connect(db_, &DbTask::progress, this, [this](int percent) {
        if (state_ != State::Database) return;
        const int p = std::clamp(percent, 0, 100);
        emit progressChanged(kProgressDatabase + (kProgressCompress - kProgressDatabase) * p / 100);
    });
    connect(
        db_, &DbTask::finished, this, [this](const DbResult& result, const QList<DatabaseRow>&) {
            if (state_ != State::Database) return;
            db_->deleteLater();
            db_ = nullptr;
            if (result.cancelled) return;
            if (!result.ok) {
                const QString why = result.errorText();
                fail(QStringLiteral("Database yedeği alınamadı: %1")
                         .arg(why.isEmpty() ? QStringLiteral("sunucu hata bildirdi") : why));
                return;
            }
            detail(
                QStringLiteral("Database yedeği alındı: %1").arg(native(folder_ + req_.database)));
            ZiplemeFonksiyonu();
        });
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
        const QString archive = folder_ + name + QStringLiteral(".z");
        // Two rows with one archive name would overwrite each other: the second fails.
        if (names.contains(archiveKey(archive))) {
            failures_ << QStringLiteral("%1: aynı adlı arşiv (%2) bu yedeklemede zaten yazıldı")
                             .arg(native(source), native(archive));
            return;
        }
        names.insert(archiveKey(archive));
        jobs_.push_back({source, archive, database, std::max<qint64>(QFileInfo(source).size(), 0)});
        totalBytes_ += jobs_.back().size;
    };
    if (req_.databaseOn) add(folder_ + req_.database, req_.database, true);
    for (const ExtraFile& f : req_.extras) add(f.path, f.name, false);
    for (const QString& f : failures_) detail(f);
    next_ = 0;
    QTimer::singleShot(0, this, &BackupRun::Ziple);
}

void BackupRun::Ziple() {
    if (state_ != State::Compressing) return;
    if (next_ >= jobs_.size()) {
        if (!failures_.isEmpty()) {
            fail(failures_.join(QStringLiteral("; ")));
            return;
        }
        DosyaTemizle();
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
    compressor_->start(job.source, job.archive, kLevel);
}

void BackupRun::onCompressed(const CompressResult& r) {
    if (state_ != State::Compressing || r.cancelled) return;
    const Job job = jobs_[next_];
    doneBytes_ += job.size;
    ++next_;
    QTimer::singleShot(0, this, &BackupRun::Ziple);
    // Every archive was read back from its file while it was written; one
    // that failed that check never took its final name.
    if (!r.verifyError.isEmpty()) {
        failures_ << QStringLiteral("Arşiv doğrulanamadı: %1").arg(r.verifyError);
        detail(failures_.back());
        return;
    }
    if (!r.ok) {
        failures_ << r.error;
        detail(QStringLiteral("Sıkıştırılamadı: %1").arg(r.error));
        return;
    }
    detail(QStringLiteral("Sıkıştırıldı: %1 -> %2 (%3 bayt -> %4 bayt)")
               .arg(native(job.source), native(job.archive))
               .arg(r.length)
               .arg(r.archiveSize));
    detail(QStringLiteral("Arşiv doğrulandı: %1 (SHA-256 %2)")
               .arg(native(job.archive), QString::fromLatin1(r.sha256.toHex())));
    // The raw backup goes only once its archive has been read back whole.
    if (job.database) databaseArchived_ = r.verified;
}

void BackupRun::DosyaTemizle() {
    if (req_.databaseOn) {
        state_ = State::Cleanup;
        stage(textCleanup(), -1);
        const QString raw = folder_ + req_.database;
        if (!databaseArchived_) {
            fail(QStringLiteral("%1: arşivi doğrulanmadı, silinmedi").arg(native(raw)));
            return;
        }
        // Freeing a file of hundreds of megabytes takes a noticeable while: not on this thread.
        cleanup_.start(
            [raw](const BackgroundTask::Handle&) {
                QFile f(raw);
                const bool removed = f.remove();
                return std::pair{removed, removed ? QString() : f.errorString()};
            },
            [this, raw](const std::pair<bool, QString>& removed) {
                if (state_ != State::Cleanup) return;
                if (!removed.first) {
                    fail(QStringLiteral("%1: silinemedi (%2)").arg(native(raw), removed.second));
                    return;
                }
                detail(QStringLiteral("Silindi: %1").arg(native(raw)));
                YedeklemeBitti();
            });
        return;
    }
    YedeklemeBitti();
}

void BackupRun::YedeklemeBitti() {
    state_ = State::Done;
    delete compressor_;
    compressor_ = nullptr;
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
    delete compressor_;
    compressor_ = nullptr;
    stage(textFailed(), -1);
    detail(textFailed() + QStringLiteral(" ") + reason);
    emit logEntry(LogKod::Hata);
    emit finished(false, reason);
}

}  // namespace morvane
