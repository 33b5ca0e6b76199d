#include "log/logsnapshot.h"

#include <array>

#include <QStringEncoder>

#include "common/ansi.h"

namespace morvane {

namespace {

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
    close();
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) {
        error_ = file_.errorString();
        return false;
    }
    // A torn last record (a crash mid-write) is not a row.
    const qint64 n = file_.size() / LogKaydi::kSize;
    if (n == 0) {
        file_.close();
        return true;
    }
    mapped_ = file_.map(0, n * LogKaydi::kSize);
    if (mapped_) {
        data_ = mapped_;
    } else {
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
    if (mapped_) file_.unmap(mapped_);
    mapped_ = nullptr;
    data_ = nullptr;
    copy_.clear();
    count_ = 0;
    file_.close();
}

LogKaydi LogSnapshot::at(qint64 i) const {
    return decodeLogRecord(QByteArrayView(reinterpret_cast<const char*>(data_) + i * LogKaydi::kSize,
                                          LogKaydi::kSize));
}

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
    k.kod = quint8(r.at(LogKaydi::kSize - 1));
    return k;
}

QString logExportLine(const LogKaydi& k) {
    return QLatin1Char('"') + k.tarih + QStringLiteral(" - ") + k.aciklama + QLatin1Char('"');
}

bool appendLogExport(const QString& path, QByteArrayView records, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) *error = f.errorString();
        return false;
    }
    QStringEncoder enc(QStringConverter::System);
    QByteArray chunk;
    constexpr qsizetype kChunk = 1 << 20;
    chunk.reserve(kChunk + 256);
    auto flush = [&] {
        if (f.write(chunk) != chunk.size()) return false;
        chunk.clear();
        return true;
    };
    const qsizetype n = records.size() / LogKaydi::kSize;
    for (qsizetype i = 0; i < n; ++i) {
        const LogKaydi k = decodeLogRecord(records.sliced(i * LogKaydi::kSize, LogKaydi::kSize));
        chunk += enc.encode(logExportLine(k));
        chunk += "\r\n";
        if (chunk.size() >= kChunk && !flush()) break;
    }
    const bool ok = f.error() == QFileDevice::NoError && flush() && f.flush();
    if (!ok && error) *error = f.errorString();
    f.close();
    return ok && f.error() == QFileDevice::NoError;
}

}  // namespace morvane
