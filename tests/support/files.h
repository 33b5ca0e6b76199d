#pragma once
// File helpers shared by the tests: whole-file reads and writes, a strict
// single-member gzip reader, and the activity log's records.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <zlib.h>

#include "log/activitylog.h"

namespace morvane::testing {

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A single-member inflater: one inflate stream with gzip framing must end
// exactly at the end of the data.
inline bool inflateOneMember(const QByteArray& gz, QByteArray* out) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    z.avail_in = uInt(gz.size());
    QByteArray buf(1 << 16, Qt::Uninitialized);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = uInt(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buf.constData(), buf.size() - z.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// The archive's contents, or a marker that cannot be mistaken for them.
inline QByteArray gunzip(const QString& path) {
    const QByteArray gz = readFile(path);
    if (gz.isEmpty()) return "<unreadable>";
    QByteArray out;
    return inflateOneMember(gz, &out) ? out : QByteArray("<broken>");
}

// A file or folder nobody may change, root included (chattr +i), for as long
// as this lives. set() is false where the file system has no such flag.
class Immutable {
public:
    Immutable() = default;
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    ~Immutable() {
        if (!path_.isEmpty()) QProcess::execute(QStringLiteral("chattr"), {"-i", path_});
    }
    bool set(const QString& path) {
        if (QProcess::execute(QStringLiteral("chattr"), {"+i", path}) != 0) return false;
        path_ = path;
        return true;
    }

private:
    QString path_;
};

// Every whole record of an activity log.
inline QList<LogKaydi> logRecords(const QString& path) {
    const QByteArray all = readFile(path);
    QList<LogKaydi> out;
    for (qsizetype at = 0; at + LogKaydi::kSize <= all.size(); at += LogKaydi::kSize)
        out << LogKaydi::decode(QByteArrayView(all).sliced(at, LogKaydi::kSize));
    return out;
}

inline int countCode(const QList<LogKaydi>& records, quint8 kod) {
    int n = 0;
    for (const LogKaydi& k : records) n += k.kod == kod;
    return n;
}

}  // namespace morvane::testing
