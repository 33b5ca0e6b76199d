#include "log/activitylog.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "common/ansi.h"
#include "common/clock.h"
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
    opened_ = file_.open(path, &error_);
    if (opened_) error_.clear();
    return opened_;
}

void ActivityLog::close() {
    file_.close();
    opened_ = false;
}

qint64 ActivityLog::recordCount() const {
    const qint64 size = file_.isOpen() ? file_.size() : QFileInfo(file_.path()).size();
    return std::max<qint64>(size, 0) / LogKaydi::kSize;
}

bool ActivityLog::append(quint8 kod, const QString& message, const QDateTime& when) {
    if (!opened_) {
        error_ = QStringLiteral("günlük dosyası açık değil");
        return false;
    }
    const QByteArray rec = LogKaydi::encode(when.isValid() ? when : morvane::now(), message, kod);
    using Locked = platform::SharedAppendFile::Locked;
    return file_.withLock(
        [&rec](Locked& f) {
            const qint64 size = f.size();
            if (size < 0) return false;
            // A torn tail (a crash mid-write) is cut off rather than padded
            // out to a record: padded, it would become a row with a made-up
            // code that the viewer lists and the status takes for an event;
            // cut, nothing is lost that any reader counted, since every
            // reader takes whole records from the start only.
            const qint64 whole = size - size % LogKaydi::kSize;
            if (whole != size && !f.truncate(whole)) return false;
            if (!f.append(rec)) return false;
            if (f.sync()) return true;
            // Not known to be on disk: taken back, so the log stays as it was
            // and the caller is told the entry is missing.
            f.truncate(whole);
            return false;
        },
        &error_);
}

bool ActivityLog::clear() {
    if (!opened_) {
        error_ = QStringLiteral("günlük dosyası açık değil");
        return false;
    }
    using Locked = platform::SharedAppendFile::Locked;
    return file_.withLock([](Locked& f) { return f.truncate(0) && f.sync(); }, &error_);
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
