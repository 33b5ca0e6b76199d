#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "log/activitylog.h"

namespace morvane {

// A read-only view of yedekleme.log as it was when opened: the whole records
// present then, mapped rather than read, so a log of years opens at once and
// costs little memory beyond the pages looked at. Later entries are not seen.
// The file must not shrink while a snapshot is open; the one thing that
// shrinks it, clearing the log, closes the snapshot first.
class LogSnapshot {
public:
    LogSnapshot() = default;
    LogSnapshot(const LogSnapshot&) = delete;
    LogSnapshot& operator=(const LogSnapshot&) = delete;
    ~LogSnapshot() { close(); }

    bool open(const QString& path);
    void close();

    qint64 count() const { return count_; }
    LogKaydi at(qint64 i) const;
    quint8 kodAt(qint64 i) const { return data_[i * LogKaydi::kSize + LogKaydi::kSize - 1]; }
    // All whole records, count() * 60 bytes.
    QByteArrayView bytes() const {
        return QByteArrayView(reinterpret_cast<const char*>(data_), count_ * LogKaydi::kSize);
    }
    QString errorString() const { return error_; }

private:
    QFile file_;
    const uchar* data_ = nullptr;
    uchar* mapped_ = nullptr;
    QByteArray copy_;  // when the file cannot be mapped
    qint64 count_ = 0;
    QString error_;
};

// A record field decoded from Windows-1254 and trimmed; table driven, because
// an export decodes two fields of every record.
QString decodeLogField(QByteArrayView bytes);
LogKaydi decodeLogRecord(QByteArrayView record);

// One exported line without its line end: "date - message" in double quotes.
QString logExportLine(const LogKaydi& k);

// Appends one line per record, for the first `records` records of the log
// file at `logPath`, to `path`: logExportLine() followed by CR LF, in the
// platform's own text encoding (the ANSI code page on Windows, UTF-8
// elsewhere). The log is read in blocks through its own handle. The export
// file is closed again whatever happens. On failure returns false and sets
// `error`; lines written before the failure stay.
bool appendLogExportFromFile(const QString& path, const QString& logPath, qint64 records,
                             QString* error);

}  // namespace morvane
