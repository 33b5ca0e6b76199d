#include "log/activitylog.h"

#include <QDir>
#include <QFileInfo>

#include "common/ansi.h"
#include "common/clock.h"
#include "common/fileerrors.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "platform/durable.h"

namespace morvane {

QByteArray LogKaydi::encode(const QDateTime& when, const QString& message, quint8 kod) {
    QByteArray rec;
    rec.reserve(kSize);
    rec += ansiField(generalDateTime(when), kTarihWidth);
    rec += ansiField(message, kAciklamaWidth);
    rec += char(kod);
    return rec;
}

LogKaydi LogKaydi::decode(QByteArrayView r) {
    LogKaydi k;
    k.tarih = fromAnsi(r.sliced(0, kTarihWidth)).trimmed();
    k.aciklama = fromAnsi(r.sliced(kTarihWidth, kAciklamaWidth)).trimmed();
    k.kod = quint8(r.at(kSize - 1));
    return k;
}

bool ActivityLog::open(const QString& path) {
    file_.close();
    file_.setFileName(path);
    // Unbuffered: a record either reaches the file in one write or the
    // failure is seen at once, never later from a buffer with the next entry.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        error_ = file_.errorString();
        return false;
    }
    error_.clear();
    return true;
}

qint64 ActivityLog::recordCount() const {
    return file_.isOpen() ? file_.size() / LogKaydi::kSize : QFileInfo(file_.fileName()).size() / LogKaydi::kSize;
}

bool ActivityLog::append(quint8 kod, const QString& message, const QDateTime& when) {
    if (!file_.isOpen()) {
        error_ = QStringLiteral("günlük dosyası açık değil");
        return false;
    }
    const QByteArray rec = LogKaydi::encode(when.isValid() ? when : morvane::now(), message, kod);
    const qint64 before = file_.size();
    const qint64 at = (before / LogKaydi::kSize) * LogKaydi::kSize;
    if (!file_.seek(at) || file_.write(rec) != rec.size() || !syncToDisk(file_)) {
        error_ = writeProblem(file_.fileName(), file_);
        // A record that could not be written whole leaves the log exactly as
        // it was: its history intact, the next entry at a whole-record offset.
        if (file_.size() != before) file_.resize(before);
        return false;
    }
    // A torn tail longer than this record would otherwise survive behind it.
    if (file_.size() > at + rec.size()) file_.resize(at + rec.size());
    return true;
}

bool ActivityLog::clear() {
    const QString p = file_.fileName();
    file_.close();
    bool ok = true;
    QString why;
    if (QFile::exists(p) && !QFile::remove(p)) {
        ok = false;
        QFile f(p);
        why = f.errorString();
    }
    if (!open(p)) return false;
    if (!ok) {
        // Could not delete it: empty it in place so the log still starts over.
        if (!file_.resize(0)) {
            error_ = why.isEmpty() ? file_.errorString() : why;
            return false;
        }
    }
    return true;
}

bool writeLogEntry(ActivityLog& log, LogKod kod, const QString& message, QString* problem) {
    if (log.append(quint8(kod), message)) return true;
    logDetail(QStringLiteral("Günlük kaydı yazılamadı (%1): %2 — \"%3\"")
                  .arg(log.path(), log.errorString(), message));
    if (problem)
        *problem = QStringLiteral("Günlük dosyasının yazılabilir olduğunu ve diskte yer olduğunu "
                                  "denetleyin: günlük kaydı yazılamadı (%1: %2).")
                       .arg(QDir::toNativeSeparators(log.path()), log.errorString());
    return false;
}

}  // namespace morvane
