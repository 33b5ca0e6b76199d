#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/background.h"
#include "crypto/age.h"

namespace morvane {

// Each block of the source is deflated on its own worker, primed with the
// 32 KiB before it. At 512 KiB the priming is a sixteenth of the work (at
// 128 KiB it cost about 3 % more processor time for the same ratio), and the
// workers still hand off often enough to share a small file.
inline constexpr qsizetype kCompressBlock = 512 * 1024;

// "Sikistirma Duzeyi": how hard the archives are compressed. Every level
// writes one gzip member that any inflater reads.
enum class CompressionLevel {
    Dengeli,  // zlib's level 5: the default
    Hizli,    // ISA-L's deflate (zlib's level 1 where ISA-L is missing): for a short window
    Siki,     // zlib's level 9: for a slow link
};
// The setting's words ("dengeli", "hizli", "siki"; any case, the Turkish
// letters too); nothing for anything else.
std::optional<CompressionLevel> parseCompressionLevel(const QString& text);
QString compressionLevelName(CompressionLevel level);
// The zlib level compressFile() takes for it.
int zlibLevelOf(CompressionLevel level);

// A source the database server is still writing. The compressor follows the
// file as it grows and compresses what has arrived; the writer's side says
// when the file's bytes are final (or will never be). Shared by both sides.
class SourceFollow {
public:
    enum class State { Writing, Final, Abandoned };
    void finalize() { set(State::Final); }
    void abandon() { set(State::Abandoned); }
    State state() const {
        std::lock_guard lock(m_);
        return state_;
    }
    // The state, once it has changed from Writing or `ms` have passed.
    State waitFor(int ms) const {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return state_ != State::Writing; });
        return state_;
    }

private:
    void set(State s) {
        {
            std::lock_guard lock(m_);
            if (state_ == State::Writing) state_ = s;
        }
        cv_.notify_all();
    }
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    State state_ = State::Writing;
};

struct CompressResult {
    bool ok = false;  // the archive is under its final name: complete, on disk, verified if asked
    bool cancelled = false;
    QString error;      // the file and the system's reason, for the user
    quint32 crc = 0;    // CRC-32 of the source as read
    qint64 length = 0;  // bytes of the source as read
    // The archive as read back from its file while it was written inflated to
    // exactly the source's CRC-32 and length, with nothing after its end.
    bool verified = false;
    QString verifyError;     // why that check failed, naming the archive; empty otherwise
    QByteArray sha256;       // SHA-256 of the archive's bytes as they are in the file (32 bytes)
    qint64 archiveSize = 0;  // bytes of the archive
    bool encrypted = false;  // the gzip member is inside an age file
    // A followed source: bytes compressed before the writer was done, and
    // blocks compressed again because the final file differed there (or
    // follows a block that did).
    qint64 compressedWhileWriting = 0;
    int recompressedBlocks = 0;
};

struct CompressOptions {
    int threads = 0;  // compression workers; 0 = the machine's cores
    // Reads the archive back from the file as it grows and refuses it the
    // final name unless it inflates to the source. Off only for measurements.
    bool verify = true;
    // The workers yield to everything else on the machine (see platform/priority.h).
    bool background = true;
    // Asked on the compressing thread once the archive is complete, on disk
    // and verified, right before it takes its final name (it may wait): an
    // empty answer lets it, a reason refuses it (the temporary file goes, the
    // result carries the reason). What the archive's source still waits for
    // (the server reading its own backup back) can so run alongside.
    std::function<QString()> beforeFinalName;
    // Not empty: the gzip member is encrypted as it is written, in the age
    // format, for these recipients; the read-back decrypts with the file key
    // it keeps in memory, so no identity is needed on this machine.
    QList<age::Recipient> encryptTo;
    // ISA-L's deflate instead of zlib's; `level` is then not used.
    bool fast = false;
    // Set: `source` is still being written by the database server. It is
    // opened only as a plain file with one name, never through a link,
    // followed as it grows and compressed block by block as it arrives (a
    // block of zeros counts as not yet written until a later one holds data:
    // a server may size the file first). Once the follow is final, every
    // block compressed meanwhile is compared (CRC-32) with the file read
    // again; a block that differs is compressed again with the one after it
    // (primed with it), the archive rewritten from the old one's unchanged
    // blocks, so the archive is always exactly the final file.
    std::shared_ptr<SourceFollow> follow;
};

// Compresses `source` into one gzip member at `destination` with zlib level
// `level`. The output is written under a temporary name beside the
// destination and renamed only when complete, on disk and (by default)
// verified; its SHA-256 is computed from the same read-back. Blocking; for
// worker threads and tools.
CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress,
                            const std::atomic_bool* cancel, const CompressOptions& options);
// The archive's name while it is written: its final name (".z"), then a dot,
// six letters and ".part", as the temporary file beside it takes them. What
// a killed compression leaves has such a name; nothing else of the program does.
QString archiveTemporaryTemplate(const QString& destination);
bool isArchiveTemporaryName(const QString& fileName);

// The same with the default options on `threads` workers (0 = the machine's cores).
CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress = {},
                            const std::atomic_bool* cancel = nullptr, int threads = 0);

// For tests: called on the writing thread each time a piece of the archive
// has reached its temporary file at `path`, bytes [from, to), before the
// check may read it, so a test can damage what the check will see. Set it
// only while no compression runs; an empty function removes it.
using ArchiveWriteHook = std::function<void(const QString& path, qint64 from, qint64 to)>;
void setArchiveWriteHookForTesting(ArchiveWriteHook hook);

// Reads a finished archive back in one pass, as any single-member inflater
// would, and checks it against the source's CRC and length, with the same
// strictness as the check during compression. Trailing bytes are an error.
bool verifyArchive(const QString& archive, quint32 crc, qint64 length, QString* error,
                   const std::atomic_bool* cancel = nullptr);

// Ziple's engine: one compression on a worker thread, completion as a queued
// signal. Deleting it, or cancel(), stops the workers and removes the temporary file.
class Compressor : public QObject {
    Q_OBJECT
public:
    explicit Compressor(QObject* parent = nullptr);
    ~Compressor() override;
    // `options` gives the gate before the final name, the recipients and a
    // follow; its `fast` and the workers are set from `level`.
    void start(const QString& source, const QString& destination, CompressionLevel level,
               CompressOptions options = {});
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
