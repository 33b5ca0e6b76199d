/*
 * Reads the activity log as fixed-size records: open() maps every whole record of the file, or
 * copies them when mapping fails, and at() decodes one record on demand. Each text field is
 * trimmed of spaces and NULs and turned into characters byte by byte through a 256-entry table
 * built once from fromAnsi. The export does not use a snapshot: appendLogExportFromFile reopens
 * the log, reads a given number of records in blocks, and ExportWriter assembles quoted CR LF
 * lines from pre-encoded pieces in a buffer that is written out about every megabyte.
 */
#include "log/logsnapshot.h"

#include <QStringEncoder>
#include <array>

#include "common/ansi.h"

namespace morvane {

namespace {

// Built once on first use, which the language makes safe across the GUI and export threads. A byte
// that fromAnsi does not turn into exactly one character maps to U+FFFD.
const std::array<QChar, 256>& ansiTable() {
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            const QString s = fromAnsi(QByteArrayView(&c, 1));
            t[b] = s.size() == 1 ? s.at(0) : QChar(QChar::ReplacementCharacter);
        }
        return t;
    }();
    return table;
}

}  // namespace

bool LogSnapshot::open(const QString& path) {
    // Reopening drops the old mapping or copy first; after a failure the snapshot is empty with
    // error_ set.
    close();
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) {
        error_ = file_.errorString();
        return false;
    }
    // A torn last record (a crash mid-write) is not a row.
    const qint64 n = file_.size() / LogKaydi::kSize;
    // An empty log is a success with no rows, and the file is closed so that nothing holds it.
    if (n == 0) {
        file_.close();
        return true;
    }
    // While mapped, file_ stays open, since close() unmaps through it.
    mapped_ = file_.map(0, n * LogKaydi::kSize);
    if (mapped_) {
        data_ = mapped_;
    } else {
        // Fallback: the records are read into copy_ and the file is closed; a short read counts as
        // a failure.
        copy_ = file_.read(n * LogKaydi::kSize);
        if (copy_.size() != n * LogKaydi::kSize) {
            error_ = file_.errorString();
            close();
            return false;
        }
        data_ = reinterpret_cast<const uchar*>(copy_.constData());
        file_.close();
    }
    count_ = n;
    error_.clear();
    return true;
}

void LogSnapshot::close() {
    // Unmapped before the file is closed.
    if (mapped_) file_.unmap(mapped_);
    mapped_ = nullptr;
    data_ = nullptr;
    copy_.clear();
    count_ = 0;
    file_.close();
}

// The offset comes straight from i, so i must lie in 0..count()-1.
LogKaydi LogSnapshot::at(qint64 i) const {
    return decodeLogRecord(QByteArrayView(
        reinterpret_cast<const char*>(data_) + i * LogKaydi::kSize, LogKaydi::kSize));
}

// Leading and trailing spaces and NULs are trimmed: the bytes "  ab" followed by two NULs give
// "ab", and an all-blank field gives an empty string.
QString decodeLogField(QByteArrayView bytes) {
    const auto& table = ansiTable();
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\0')) ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
    QString s(end - begin, Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = begin; i < end; ++i) *out++ = table[uchar(bytes[i])];
    return s;
}

LogKaydi decodeLogRecord(QByteArrayView r) {
    LogKaydi k;
    k.tarih = decodeLogField(r.sliced(0, LogKaydi::kTarihWidth));
    k.aciklama = decodeLogField(r.sliced(LogKaydi::kTarihWidth, LogKaydi::kAciklamaWidth));
    // The code is the record's last byte, read unsigned, so it lies in 0..255.
    k.kod = quint8(r.at(LogKaydi::kSize - 1));
    return k;
}

QString logExportLine(const LogKaydi& k) {
    return QLatin1Char('"') + k.tarih + QStringLiteral(" - ") + k.aciklama + QLatin1Char('"');
}

namespace {

// Turns records into export lines and writes them to an open file.
class ExportWriter {
public:
    // The buffer holds kChunk plus one longest line, and write() flushes as soon as kChunk is
    // passed, so one more line always fits.
    explicit ExportWriter(QFile& f) : f_(f), chunk_(kChunk + kMaxLine, Qt::Uninitialized) {
        // Every Windows-1254 byte once through the platform's encoder; lines
        // are then put together from those pieces, the same bytes as encoding
        // logExportLine() line by line, at a fraction of the cost.
        const auto& table = ansiTable();
        QStringEncoder enc(QStringConverter::System);
        for (int b = 0; b < 256; ++b) piece_[b] = enc.encode(QString(table[b]));
        start_ = p_ = chunk_.data();
    }

    bool write(QByteArrayView records) {
        const qsizetype n = records.size() / LogKaydi::kSize;
        for (qsizetype i = 0; i < n; ++i) {
            const QByteArrayView r = records.sliced(i * LogKaydi::kSize, LogKaydi::kSize);
            put("\"");
            putField(r.sliced(0, LogKaydi::kTarihWidth));
            put(" - ");
            putField(r.sliced(LogKaydi::kTarihWidth, LogKaydi::kAciklamaWidth));
            put("\"\r\n");
            // flush() resets p_ to the start even when the write fails; the failure then ends the
            // loop.
            if (p_ - start_ >= kChunk && !flush()) return false;
        }
        return true;
    }

    bool flush() {
        const qint64 len = p_ - start_;
        p_ = start_;
        return f_.write(start_, len) == len;
    }

private:
    static constexpr qsizetype kChunk = 1 << 20;
    // At most 8 bytes per field byte (putField cuts each piece to 8), plus 8 for the quotes, the "
    // - " and the CR LF.
    static constexpr qsizetype kMaxLine =
        8 + (LogKaydi::kTarihWidth + LogKaydi::kAciklamaWidth) * 8;

    // Straight into the buffer: per-byte appends to a QByteArray cost more
    // than everything else here together.
    void putField(QByteArrayView field) {
        qsizetype begin = 0;
        qsizetype end = field.size();
        while (begin < end && (field[begin] == ' ' || field[begin] == '\0')) ++begin;
        while (end > begin && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
        for (qsizetype i = begin; i < end; ++i) {
            const QByteArray& bytes = piece_[uchar(field[i])];
            const qsizetype len = std::min<qsizetype>(bytes.size(), 8);
            for (qsizetype k = 0; k < len; ++k) *p_++ = bytes[k];
        }
    }
    void put(const char* text) {
        while (*text) *p_++ = *text++;
    }

    QFile& f_;
    std::array<QByteArray, 256> piece_;
    QByteArray chunk_;
    char* start_ = nullptr;
    char* p_ = nullptr;
};

// QFile::close() flushes too, so an error it meets is checked after closing, and the first error
// found is the one reported.
bool finish(QFile& f, bool ok, QString* error) {
    if (ok) ok = f.flush();
    if (!ok && error) *error = f.errorString();
    f.close();
    if (ok && f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString();
        return false;
    }
    return ok;
}

}  // namespace

bool appendLogExportFromFile(const QString& path, const QString& logPath, qint64 records,
                             QString* error) {
    QFile log(logPath);
    // The log is opened first, so an unreadable log leaves the target file untouched.
    if (!log.open(QIODevice::ReadOnly)) {
        if (error) *error = log.errorString();
        return false;
    }
    QFile f(path);
    // Append: the export goes after whatever the chosen file already holds.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) *error = f.errorString();
        return false;
    }
    ExportWriter w(f);
    constexpr qint64 kBlock = 16384 * LogKaydi::kSize;
    bool ok = true;
    // left counts bytes, not records; the loop also stops once a write fails.
    for (qint64 left = records * LogKaydi::kSize; ok && left > 0;) {
        const QByteArray block = log.read(std::min(left, kBlock));
        // A log cleared meanwhile ends the export early; a read error fails it.
        if (block.isEmpty()) {
            if (log.error() != QFileDevice::NoError) {
                if (error) *error = log.errorString();
                f.close();
                return false;
            }
            break;
        }
        left -= block.size();
        ok = w.write(block);
    }
    // The last, partly filled buffer is written before the file is flushed and closed.
    return finish(f, ok && w.flush(), error);
}

}  // namespace morvane
