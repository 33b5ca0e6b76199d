#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "common/background.h"

namespace morvane {

struct CompressResult {
    bool ok = false;
    bool cancelled = false;
    QString error;      // the file and the system's reason, for the user
    quint32 crc = 0;    // CRC-32 of the source as read
    qint64 length = 0;  // bytes of the source as read
};

struct CompressOptions {
    int threads = 0;  // compression workers; 0 = the machine's cores
    // The workers yield to everything else on the machine (see platform/priority.h).
    bool background = true;
};

// Compresses `source` into one gzip member at `destination` with zlib level
// `level`. The output is written under a temporary name beside the
// destination and renamed only when complete and on disk. Blocking; for
// worker threads and tools.
CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress,
                            const std::atomic_bool* cancel, const CompressOptions& options);
// The same with the default options on `threads` workers (0 = the machine's cores).
CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress = {},
                            const std::atomic_bool* cancel = nullptr, int threads = 0);

// Reads the archive back in one pass, as any single-member inflater would, and
// checks it against the source's CRC and length. Trailing bytes are an error.
bool verifyArchive(const QString& archive, quint32 crc, qint64 length, QString* error,
                   const std::atomic_bool* cancel = nullptr);

// Ziple's engine: one compression on a worker thread, completion as a queued
// signal. Deleting it, or cancel(), stops the workers and removes the temporary file.
class Compressor : public QObject {
    Q_OBJECT
public:
    explicit Compressor(QObject* parent = nullptr);
    ~Compressor() override;
    void start(const QString& source, const QString& destination, int level);
    void cancel();
    bool busy() const;

signals:
    void progress(qint64 done, qint64 total);
    void finished(const morvane::CompressResult& result);

private:
    BackgroundTask task_;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::CompressResult)
