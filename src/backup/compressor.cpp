#include "backup/compressor.h"

#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryFile>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/durable.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvane {

namespace {

// 128 KiB blocks keep the ratio within a fraction of a percent of one
// continuous stream (each block is primed with the 32 KiB before it) while
// giving the workers enough to do between hand-offs.
constexpr qsizetype kBlock = 128 * 1024;
constexpr qsizetype kDict = 32 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

struct Block {
    qint64 index = 0;
    std::shared_ptr<const std::vector<unsigned char>> input;
    std::shared_ptr<const std::vector<unsigned char>> previous;  // for the dictionary
    bool last = false;
    std::unique_ptr<unsigned char[]> output;  // left uninitialised: deflate fills it
    size_t outputSize = 0;
    uLong crc = 0;
    bool done = false;
    bool failed = false;
};

// Compresses blocks on `threads` workers; the caller feeds blocks in order
// and takes them back in order.
class Pool {
public:
    Pool(int threads, int level) : level_(level) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    void submit(std::shared_ptr<Block> b) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(b);
            order_.push_back(std::move(b));
        }
        wake_.notify_one();
    }

    qsizetype pending() const {
        std::lock_guard lock(m_);
        return order_.size();
    }

    // The oldest submitted block, once it is compressed.
    std::shared_ptr<Block> takeOldest() {
        std::unique_lock lock(m_);
        done_.wait(lock, [this] { return order_.front()->done; });
        auto b = std::move(order_.front());
        order_.pop_front();
        return b;
    }

private:
    void work() {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Raw deflate: the gzip header and trailer are written once, around all blocks.
        const bool ready = deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (;;) {
            std::shared_ptr<Block> b;
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_ && queue_.empty()) break;
                b = std::move(queue_.front());
                queue_.pop_front();
            }
            b->failed = !ready || !compress(z, *b);
            {
                std::lock_guard lock(m_);
                b->done = true;
            }
            done_.notify_all();
        }
        if (ready) deflateEnd(&z);
    }

    static bool compress(z_stream& z, Block& b) {
        const auto& in = *b.input;
        b.crc = crc32(0L, in.data(), uInt(in.size()));
        if (deflateReset(&z) != Z_OK) return false;
        if (b.previous && !b.previous->empty()) {
            const auto& p = *b.previous;
            const qsizetype n = std::min<qsizetype>(kDict, qsizetype(p.size()));
            if (deflateSetDictionary(&z, p.data() + p.size() - n, uInt(n)) != Z_OK) return false;
        }
        const size_t room = deflateBound(&z, uLong(in.size())) + 16;
        b.output.reset(new unsigned char[room]);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = b.output.get();
        z.avail_out = uInt(room);
        // A sync flush ends each block on a byte boundary, so the pieces join
        // into one deflate stream; only the last one finishes it.
        const int rc = deflate(&z, b.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (b.last ? rc != Z_STREAM_END : (rc != Z_OK || z.avail_in != 0 || z.avail_out == 0))
            return false;
        b.outputSize = room - z.avail_out;
        return true;
    }

    const int level_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Block>> queue_;
    std::deque<std::shared_ptr<Block>> order_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
};

void putLe32(unsigned char* p, quint32 v) {
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

// Makes the rename itself durable: the directory entry is on disk too.
void syncFolder(const QString& folder) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// Reads up to `n` bytes; short only at the end of the file. -1 on a read error.
qint64 readFull(QFile& f, unsigned char* into, qint64 n) {
    qint64 got = 0;
    while (got < n) {
        const qint64 r = f.read(reinterpret_cast<char*>(into) + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += r;
    }
    return got;
}

}  // namespace

CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress,
                            const std::atomic_bool* cancel, int threads) {
    CompressResult r;
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
        r.error = QStringLiteral("Geçersiz sıkıştırma düzeyi: %1").arg(level);
        return r;
    }
    if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));

    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("%1: %2").arg(
            native(source), QFileInfo::exists(source) && !QFileInfo(source).isFile()
                                ? QStringLiteral("bir dosya değil")
                                : in.errorString());
        return r;
    }
    const qint64 total = in.size();

    // The archive grows under a name that is never a final ".z" name; it takes
    // the final name only when complete and on disk.
    const QFileInfo destInfo(destination);
    QTemporaryFile out(destInfo.absolutePath() + QLatin1Char('/') + destInfo.fileName() +
                       QStringLiteral(".XXXXXX.part"));
    out.setAutoRemove(true);
    if (!out.open()) {
        r.error = QStringLiteral("%1: %2").arg(native(destination), out.errorString());
        return r;
    }
    auto writeError = [&](const QString& what) {
        r.error = QStringLiteral("%1: %2").arg(native(destination), what);
        return r;
    };

    // gzip header: no name, no time stamp (the archive's own time is the file's).
    const unsigned char header[10] = {
        0x1f, 0x8b, 8, 0, 0, 0, 0, 0, uchar(level == 9 ? 2 : level == 1 ? 4 : 0),
#ifdef Q_OS_WIN
        0
#else
        3
#endif
    };
    if (out.write(reinterpret_cast<const char*>(header), sizeof header) != qint64(sizeof header))
        return writeError(out.errorString());

    uLong crc = crc32(0L, Z_NULL, 0);
    qint64 done = 0;
    {
        Pool pool(threads, level == Z_DEFAULT_COMPRESSION ? 6 : level);
        const qsizetype inFlight = qsizetype(threads) * 2 + 2;
        std::shared_ptr<const std::vector<unsigned char>> previous;
        qint64 index = 0;
        bool eof = false;
        QString failure;

        auto drainOne = [&]() -> bool {
            auto b = pool.takeOldest();
            if (b->failed) {
                failure = QStringLiteral("%1: sıkıştırma hatası").arg(native(source));
                return false;
            }
            if (out.write(reinterpret_cast<const char*>(b->output.get()), qint64(b->outputSize)) !=
                qint64(b->outputSize)) {
                failure = QStringLiteral("%1: %2").arg(native(destination), out.errorString());
                return false;
            }
            crc = crc32_combine(crc, b->crc, z_off_t(b->input->size()));
            done += qint64(b->input->size());
            if (progress) progress(done, total);
            return true;
        };

        // Read one block ahead, so the block that turns out to be the last is known as such.
        auto readBlock = [&]() -> std::shared_ptr<std::vector<unsigned char>> {
            auto buf = std::make_shared<std::vector<unsigned char>>(kBlock);
            const qint64 got = readFull(in, buf->data(), kBlock);
            if (got < 0) return nullptr;
            buf->resize(size_t(got));
            return buf;
        };
        auto current = readBlock();
        bool ok = current != nullptr;
        if (!ok) failure = QStringLiteral("%1: %2").arg(native(source), in.errorString());
        while (ok && !eof) {
            if (cancelled()) {
                r.cancelled = true;
                ok = false;
                break;
            }
            std::shared_ptr<std::vector<unsigned char>> next;
            if (current->size() == size_t(kBlock)) {
                next = readBlock();
                if (!next) {
                    failure = QStringLiteral("%1: %2").arg(native(source), in.errorString());
                    ok = false;
                    break;
                }
            }
            eof = !next || next->empty();
            auto b = std::make_shared<Block>();
            b->index = index++;
            b->input = current;
            b->previous = previous;
            b->last = eof;
            previous = current;
            pool.submit(std::move(b));
            current = std::move(next);
            while (ok && pool.pending() >= (eof ? 1 : inFlight)) ok = drainOne();
        }
        // Whatever is still in flight is finished by the pool's destructor.
        if (!ok && !r.cancelled && r.error.isEmpty()) r.error = failure;
        if (!ok) return r;
    }
    unsigned char trailer[8];
    putLe32(trailer, quint32(crc));
    putLe32(trailer + 4, quint32(done & 0xffffffffu));
    if (out.write(reinterpret_cast<const char*>(trailer), 8) != 8)
        return writeError(out.errorString());
    if (cancelled()) {
        r.cancelled = true;
        return r;
    }
    if (!syncToDisk(out))
        return writeError(out.errorString().isEmpty() ? QStringLiteral("diske yazılamadı")
                                                      : out.errorString());
    out.close();
    if (out.error() != QFileDevice::NoError) return writeError(out.errorString());

    // Replaces an existing archive of that name only now, in one step.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(out.fileName().toStdU16String()),
                            std::filesystem::path(destInfo.absoluteFilePath().toStdU16String()),
                            ec);
    if (ec) return writeError(QString::fromLocal8Bit(ec.message().c_str()));
    out.setAutoRemove(false);
    syncFolder(destInfo.absolutePath());

    r.ok = true;
    r.crc = quint32(crc);
    r.length = done;
    return r;
}

bool verifyArchive(const QString& archive, quint32 crc, qint64 length, QString* error,
                   const std::atomic_bool* cancel) {
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("%1: %2").arg(native(archive), why);
        return false;
    };
    QFile f(archive);
    if (!f.open(QIODevice::ReadOnly)) return fail(f.errorString());
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 15 + 16) != Z_OK) return fail(QStringLiteral("zlib başlatılamadı"));
    std::vector<unsigned char> in(256 * 1024), outBuf(256 * 1024);
    uLong got = crc32(0L, Z_NULL, 0);
    qint64 len = 0;
    int rc = Z_OK;
    bool ended = false;
    while (!ended) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            inflateEnd(&z);
            return fail(QStringLiteral("iptal edildi"));
        }
        const qint64 n = f.read(reinterpret_cast<char*>(in.data()), qint64(in.size()));
        if (n < 0) {
            inflateEnd(&z);
            return fail(f.errorString());
        }
        if (n == 0) break;
        z.next_in = in.data();
        z.avail_in = uInt(n);
        do {
            z.next_out = outBuf.data();
            z.avail_out = uInt(outBuf.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                inflateEnd(&z);
                return fail(QStringLiteral("bozuk arşiv (%1)")
                                .arg(QString::fromLatin1(z.msg ? z.msg : "")));
            }
            const uInt produced = uInt(outBuf.size()) - z.avail_out;
            got = crc32(got, outBuf.data(), produced);
            len += produced;
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
        } while (z.avail_out == 0 || (z.avail_in > 0 && rc != Z_BUF_ERROR));
        if (ended && (z.avail_in > 0 || !f.atEnd())) {
            inflateEnd(&z);
            return fail(QStringLiteral("arşivin sonunda fazladan veri var"));
        }
    }
    inflateEnd(&z);
    if (!ended) return fail(QStringLiteral("arşiv eksik"));
    if (len != length)
        return fail(QStringLiteral("uzunluk tutmuyor (%1 yerine %2)").arg(length).arg(len));
    if (quint32(got) != crc) return fail(QStringLiteral("CRC tutmuyor"));
    return true;
}

// ---- Compressor -------------------------------------------------------------

struct Compressor::Shared {
    std::mutex m;
    Compressor* receiver = nullptr;  // cleared when the Compressor goes
    std::atomic_bool cancel{false};
    std::thread worker;
    std::atomic_bool running{false};
};

Compressor::Compressor(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    static const int registered = qRegisterMetaType<morvane::CompressResult>();
    Q_UNUSED(registered);
    shared_->receiver = this;
}

Compressor::~Compressor() {
    {
        std::lock_guard lock(shared_->m);
        shared_->receiver = nullptr;
    }
    shared_->cancel = true;
    // Cancellation is seen between blocks, so this wait is short; afterwards
    // the temporary file is gone.
    if (shared_->worker.joinable()) shared_->worker.join();
}

bool Compressor::busy() const {
    return shared_->running.load();
}

void Compressor::cancel() {
    shared_->cancel = true;
}

void Compressor::start(const QString& source, const QString& destination, int level) {
    if (shared_->worker.joinable()) shared_->worker.join();
    shared_->cancel = false;
    shared_->running = true;
    std::shared_ptr<Shared> s = shared_;
    s->worker = std::thread([s, source, destination, level] {
        qint64 lastReported = -1;
        auto report = [s, &lastReported](qint64 done, qint64 total) {
            // A few hundred updates per file at most: the bar needs no more.
            if (lastReported >= 0 && done != total && done - lastReported < 4 * 1024 * 1024) return;
            lastReported = done;
            std::lock_guard lock(s->m);
            if (s->receiver)
                QMetaObject::invokeMethod(
                    s->receiver, [r = s->receiver, done, total] { emit r->progress(done, total); },
                    Qt::QueuedConnection);
        };
        const CompressResult result = compressFile(source, destination, level, report, &s->cancel);
        std::lock_guard lock(s->m);
        s->running = false;
        if (s->receiver)
            QMetaObject::invokeMethod(
                s->receiver, [r = s->receiver, result] { emit r->finished(result); },
                Qt::QueuedConnection);
    });
}

}  // namespace morvane
