#include "backup/compressor.h"

#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/durable.h"
#include "platform/priority.h"
#include "platform/traits.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_CLMUL_CRC 1
#include <immintrin.h>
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

#ifdef MORVANE_CLMUL_CRC

// CRC-32 by carry-less multiplication: folds 64 bytes at a time, then
// reduces to 32 bits. Same result as zlib's crc32(); `len` is at least 64
// and a multiple of 16; `crc` is the pre-/post-conditioned (inverted) value.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Clmul(const unsigned char* buf, size_t len,
                                                               uint32_t crc) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
    x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    while (len >= 64) {
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        y5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
        y6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
        y7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
        y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        len -= 64;
    }
    // Fold the four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return uint32_t(_mm_extract_epi32(x1, 1));
}
#endif

// zlib's crc32(), with the bulk done by carry-less multiplication where the
// processor has it.
uLong blockCrc(const unsigned char* buf, size_t len) {
    uLong crc = crc32(0L, Z_NULL, 0);
#ifdef MORVANE_CLMUL_CRC
    static const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (clmul && len >= 64) {
        const size_t bulk = len & ~size_t(15);
        crc = ~crc32Clmul(buf, bulk, ~uint32_t(crc)) & 0xffffffffu;
        buf += bulk;
        len -= bulk;
    }
#endif
    return len ? crc32_z(crc, buf, len) : crc;
}

// One block's buffers. The main thread owns a fixed ring of these for the
// whole run: every block reuses a slot, so no block costs an allocation (a
// fresh 128 KiB buffer per block would mean mmap, page faults and zeroing).
struct Slot {
    std::unique_ptr<unsigned char[]> input;   // kBlock bytes
    size_t inputSize = 0;
    std::unique_ptr<unsigned char[]> output;  // outputRoom bytes
    size_t outputRoom = 0;
    size_t outputSize = 0;
    const unsigned char* dict = nullptr;  // the 32 KiB before the block, if any
    size_t dictSize = 0;
    bool last = false;
    uLong crc = 0;
    bool done = false;
    bool failed = false;
};

// Compresses blocks on `threads` workers; the caller feeds blocks in order
// and takes them back in order.
class Pool {
public:
    Pool(int threads, int level, bool background) : level_(level) {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this, background] {
                if (background) platform::enterBackgroundPriority();
                {
                    std::lock_guard lock(m_);
                    ++started_;
                }
                done_.notify_one();
                work();
            });
        // No block is compressed before every worker has taken its priority.
        std::unique_lock lock(m_);
        done_.wait(lock, [this, threads] { return started_ == threads; });
    }
    ~Pool() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    void submit(Slot* b) {
        b->done = false;
        b->failed = false;
        {
            std::lock_guard lock(m_);
            queue_.push_back(b);
            order_.push_back(b);
        }
        wake_.notify_one();
    }

    qsizetype pending() const {
        std::lock_guard lock(m_);
        return qsizetype(order_.size());
    }

    // The oldest submitted block, once it is compressed.
    Slot* takeOldest() {
        std::unique_lock lock(m_);
        waiting_ = true;
        done_.wait(lock, [this] { return order_.front()->done; });
        waiting_ = false;
        Slot* b = order_.front();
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
            Slot* b = nullptr;
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_ && queue_.empty()) break;
                b = queue_.front();
                queue_.pop_front();
            }
            b->failed = !ready || !compress(z, *b);
            bool wake;
            {
                std::lock_guard lock(m_);
                b->done = true;
                wake = waiting_ && order_.front() == b;
            }
            if (wake) done_.notify_one();
        }
        if (ready) deflateEnd(&z);
    }

    static bool compress(z_stream& z, Slot& b) {
        b.crc = blockCrc(b.input.get(), b.inputSize);
        if (deflateReset(&z) != Z_OK) return false;
        if (b.dict && b.dictSize > 0 &&
            deflateSetDictionary(&z, b.dict, uInt(b.dictSize)) != Z_OK)
            return false;
        const size_t room = deflateBound(&z, uLong(b.inputSize)) + 16;
        if (room > b.outputRoom) return false;
        z.next_in = b.input.get();
        z.avail_in = uInt(b.inputSize);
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
    std::deque<Slot*> queue_;
    std::deque<Slot*> order_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
    bool waiting_ = false;  // the main thread sleeps in takeOldest()
    int started_ = 0;
};

// The largest output deflate can produce for one full block with our settings.
size_t outputRoomFor(int level) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    size_t room = compressBound(uLong(kBlock)) + 1024;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
        room = std::max(room, size_t(deflateBound(&z, uLong(kBlock))) + 16);
        deflateEnd(&z);
    }
    return room;
}

void putLe32(unsigned char* p, quint32 v) {
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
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
    CompressOptions options;
    options.threads = threads;
    return compressFile(source, destination, level, progress, cancel, options);
}

CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress,
                            const std::atomic_bool* cancel, const CompressOptions& options) {
    CompressResult r;
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
        r.error = QStringLiteral("Geçersiz sıkıştırma düzeyi: %1").arg(level);
        return r;
    }
    const int threads = options.threads > 0
                            ? options.threads
                            : int(std::max(1u, std::thread::hardware_concurrency()));

    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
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
        platform::gzipOsCode()};
    if (out.write(reinterpret_cast<const char*>(header), sizeof header) != qint64(sizeof header))
        return writeError(out.errorString());

    uLong crc = crc32(0L, Z_NULL, 0);
    qint64 done = 0;
    {
        const int zlevel = level == Z_DEFAULT_COMPRESSION ? 6 : level;
        const qsizetype inFlight = qsizetype(threads) * 2 + 2;
        // Slots in use at once: the blocks in flight, the one before the oldest
        // of them (its dictionary), the one being submitted and the one read ahead.
        std::vector<Slot> ring(size_t(inFlight + 2));
        const size_t room = outputRoomFor(zlevel);
        for (auto& s : ring) {
            s.input.reset(new unsigned char[kBlock]);
            s.output.reset(new unsigned char[room]);
            s.outputRoom = room;
        }
        Pool pool(threads, zlevel, options.background);
        const Slot* previous = nullptr;
        qint64 index = 0;
        bool eof = false;
        QString failure;

        auto drainOne = [&]() -> bool {
            Slot* b = pool.takeOldest();
            if (b->failed) {
                failure = QStringLiteral("%1: sıkıştırma hatası").arg(native(source));
                return false;
            }
            if (out.write(reinterpret_cast<const char*>(b->output.get()), qint64(b->outputSize)) !=
                qint64(b->outputSize)) {
                failure = QStringLiteral("%1: %2").arg(native(destination), out.errorString());
                return false;
            }
            crc = crc32_combine(crc, b->crc, z_off_t(b->inputSize));
            done += qint64(b->inputSize);
            if (progress) progress(done, total);
            return true;
        };

        // Read one block ahead, so the block that turns out to be the last is known as such.
        auto readBlock = [&](Slot& s) -> bool {
            const qint64 got = readFull(in, s.input.get(), kBlock);
            if (got < 0) return false;
            s.inputSize = size_t(got);
            return true;
        };
        Slot* current = &ring[0];
        bool ok = readBlock(*current);
        if (!ok) failure = QStringLiteral("%1: %2").arg(native(source), in.errorString());
        while (ok && !eof) {
            if (cancelled()) {
                r.cancelled = true;
                ok = false;
                break;
            }
            Slot* next = nullptr;
            if (current->inputSize == size_t(kBlock)) {
                next = &ring[size_t((index + 1) % qint64(ring.size()))];
                if (!readBlock(*next)) {
                    failure = QStringLiteral("%1: %2").arg(native(source), in.errorString());
                    ok = false;
                    break;
                }
            }
            eof = !next || next->inputSize == 0;
            if (previous && previous->inputSize > 0) {
                const size_t n = std::min(size_t(kDict), previous->inputSize);
                current->dict = previous->input.get() + previous->inputSize - n;
                current->dictSize = n;
            } else {
                current->dict = nullptr;
                current->dictSize = 0;
            }
            current->last = eof;
            ++index;
            previous = current;
            pool.submit(current);
            current = next;
            while (ok && pool.pending() >= (eof ? 1 : inFlight)) ok = drainOne();
        }
        // Whatever is still in flight is finished by the pool's destructor,
        // which runs before the ring it works on is freed.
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
    // The temporary file is private to its owner; the archive takes its
    // source's permissions instead, as gzip does.
    out.setPermissions(QFileInfo(source).permissions());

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

Compressor::Compressor(QObject* parent) : QObject(parent), task_(this) {
    static const int registered = qRegisterMetaType<morvane::CompressResult>();
    Q_UNUSED(registered);
}

// The task's end waits for the worker: cancellation is seen between blocks,
// so the wait is short, and afterwards the temporary file is gone.
Compressor::~Compressor() = default;

bool Compressor::busy() const {
    return task_.running();
}

void Compressor::cancel() {
    task_.cancel();
}

void Compressor::start(const QString& source, const QString& destination, int level) {
    task_.start(
        [this, source, destination, level](const BackgroundTask::Handle& h) {
            // This thread does the job's reading and writing, and ends with it.
            // Only its disk priority goes down: its processor share is small,
            // and the result it hands back must not wait for a busy processor.
            platform::enterBackgroundIo();
            qint64 lastReported = -1;
            auto report = [this, &h, &lastReported](qint64 done, qint64 total) {
                // A few hundred updates per file at most: the bar needs no more.
                if (lastReported >= 0 && done != total && done - lastReported < 4 * 1024 * 1024)
                    return;
                lastReported = done;
                h.post([this, done, total] { emit progress(done, total); });
            };
            return compressFile(source, destination, level, report, h.cancelFlag());
        },
        [this](const CompressResult& result) { emit finished(result); });
}

}  // namespace morvane
