#include "archive/compressor.h"

#include <zlib.h>

#ifdef MORVANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

#include "common/fileerrors.h"
#include "platform/durable.h"
#include "platform/priority.h"
#include "platform/serveraccess.h"
#include "platform/traits.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_CLMUL_CRC 1
#define MORVANE_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace morvane {

namespace {

constexpr qsizetype kBlock = kCompressBlock;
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

#ifdef MORVANE_SHA_NI
// SHA-256 rounds with the processor's SHA extensions, `blocks` 64-byte blocks.
// The archive's digest runs beside the compression on a busy machine: this
// is about seven times the speed of Qt's portable one (0.8 against 0.11 GB/s here).
__attribute__((target("sha,ssse3,sse4.1"))) void sha256Blocks(uint32_t state[8],
                                                              const unsigned char* data,
                                                              size_t blocks) {
    alignas(16) static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions want the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }
        // Sixteen groups of four rounds; w holds the last four groups of the
        // message schedule, each group extended from the four before it.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g >= 4)
                w[g & 3] = _mm_sha256msg2_epu32(
                    _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]),
                                  _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4)),
                    w[(g + 3) & 3]);
            __m128i msg = _mm_add_epi32(
                w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, state1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(state1, tmp, 8));
}

bool haveShaNi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}
#endif

// SHA-256, by the processor's SHA extensions where it has them, by Qt's
// implementation elsewhere.
class Sha256 {
public:
    Sha256() {
#ifdef MORVANE_SHA_NI
        static const bool fast = haveShaNi();
        if (fast) return;
#endif
        qt_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    }

    void add(const unsigned char* p, size_t n) {
        if (qt_) {
            qt_->addData(QByteArrayView(reinterpret_cast<const char*>(p), qsizetype(n)));
            return;
        }
#ifdef MORVANE_SHA_NI
        total_ += n;
        if (used_ > 0) {
            const size_t take = std::min(n, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ < sizeof buffer_) return;
            sha256Blocks(state_, buffer_, 1);
            used_ = 0;
        }
        if (n >= 64) {
            sha256Blocks(state_, p, n / 64);
            p += n / 64 * 64;
            n %= 64;
        }
        std::memcpy(buffer_, p, n);
        used_ = n;
#endif
    }

    QByteArray result() {
        if (qt_) return qt_->result();
        QByteArray digest(32, Qt::Uninitialized);
#ifdef MORVANE_SHA_NI
        const uint64_t bits = total_ * 8;
        buffer_[used_++] = 0x80;
        if (used_ > 56) {
            std::memset(buffer_ + used_, 0, sizeof buffer_ - used_);
            sha256Blocks(state_, buffer_, 1);
            used_ = 0;
        }
        std::memset(buffer_ + used_, 0, 56 - used_);
        for (int i = 0; i < 8; ++i) buffer_[56 + i] = uchar(bits >> (56 - 8 * i));
        sha256Blocks(state_, buffer_, 1);
        for (int i = 0; i < 32; ++i) digest[i] = char(state_[i / 4] >> (24 - 8 * (i % 4)));
#endif
        return digest;
    }

private:
    std::unique_ptr<QCryptographicHash> qt_;
#ifdef MORVANE_SHA_NI
    uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char buffer_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
#endif
};

// One block's buffers. The main thread owns a fixed ring of these for the
// whole run: every block reuses a slot, so no block costs an allocation (a
// fresh 512 KiB buffer per block would mean mmap, page faults and zeroing).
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

ArchiveWriteHook& writeHook() {
    static ArchiveWriteHook hook;
    return hook;
}

// One gzip member fed in pieces, inflated as any single-member inflater would
// read it. zlib's gzip mode already compares the trailer's CRC-32 and length
// with what it inflated, so no second CRC pass is needed: what is left is to
// compare the trailer with the source, and to refuse anything after the member.
class ArchiveCheck {
public:
    ArchiveCheck(const QString& archive, const QByteArray& fileKey) : archive_(archive), out_(256 * 1024) {
        if (!fileKey.isEmpty()) decrypt_ = age::Decryptor::withFileKey(fileKey);
#ifdef MORVANE_HAVE_ISAL
        isal_inflate_init(&s_);
        s_.crc_flag = ISAL_GZIP;  // the header parsed, the trailer's CRC and length checked
        ready_ = true;
#else
        ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
#endif
    }
    ~ArchiveCheck() {
#ifndef MORVANE_HAVE_ISAL
        if (ready_) inflateEnd(&z_);
#endif
    }
    ArchiveCheck(const ArchiveCheck&) = delete;
    ArchiveCheck& operator=(const ArchiveCheck&) = delete;

    // The file's bytes: an encrypted archive is authenticated and decrypted first.
    bool feed(const unsigned char* p, size_t n) {
        if (!error_.isEmpty()) return false;
        if (!decrypt_) return inflateSome(p, n);
        plain_.clear();
        QString why;
        if (!decrypt_->update(reinterpret_cast<const char*>(p), qsizetype(n), &plain_, &why))
            return fail(why);
        return inflateSome(reinterpret_cast<const unsigned char*>(plain_.constData()), size_t(plain_.size()));
    }

    bool inflateSome(const unsigned char* p, size_t n) {
        if (!error_.isEmpty()) return false;
        if (!ready_) return fail(QStringLiteral("zlib başlatılamadı"));
        if (n == 0) return true;
        if (ended_) return fail(QStringLiteral("arşivin sonunda fazladan veri var"));
#ifdef MORVANE_HAVE_ISAL
        // A second, independent inflater (several times zlib's speed): what
        // zlib wrote is read back by other code.
        s_.next_in = const_cast<unsigned char*>(p);
        s_.avail_in = uint32_t(n);
        for (;;) {
            s_.next_out = out_.data();
            s_.avail_out = uint32_t(out_.size());
            const int rc = isal_inflate(&s_);
            inflated_ += qint64(out_.size() - s_.avail_out);
            if (rc != ISAL_DECOMP_OK)
                return fail(rc == ISAL_INCORRECT_CHECKSUM
                                ? QStringLiteral("bozuk arşiv (sondaki CRC ya da uzunluk tutmuyor)")
                                : QStringLiteral("bozuk arşiv (sıkıştırılmış veri okunamıyor, %1)").arg(rc));
            if (s_.block_state == ISAL_BLOCK_FINISH) {
                ended_ = true;
                return s_.avail_in == 0 ||
                       fail(QStringLiteral("arşivin sonunda fazladan veri var"));
            }
            if (s_.avail_in == 0 && s_.avail_out != 0) return true;
        }
#else
        z_.next_in = const_cast<unsigned char*>(p);
        z_.avail_in = uInt(n);
        for (;;) {
            z_.next_out = out_.data();
            z_.avail_out = uInt(out_.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            inflated_ += qint64(out_.size() - z_.avail_out);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                return z_.avail_in == 0 ||
                       fail(QStringLiteral("arşivin sonunda fazladan veri var"));
            }
            // Z_BUF_ERROR with input left over would mean zlib is stuck, not waiting.
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) return true;
            if (rc != Z_OK) {
                const QByteArray msg = z_.msg ? QByteArray(z_.msg) : QByteArray();
                return fail(msg.contains("check")
                                ? QStringLiteral("bozuk arşiv (sondaki CRC ya da uzunluk tutmuyor)")
                                : QStringLiteral("bozuk arşiv (sıkıştırılmış veri okunamıyor: %1)")
                                      .arg(QString::fromLatin1(msg)));
            }
            if (z_.avail_in == 0 && z_.avail_out != 0) return true;
        }
#endif
    }

    // After the last piece: the member ended, and it holds the source.
    bool finish(quint32 crc, qint64 length) {
        if (!error_.isEmpty()) return false;
        if (decrypt_) {
            plain_.clear();
            QString why;
            if (!decrypt_->finish(&plain_, &why)) return fail(why);
            if (!inflateSome(reinterpret_cast<const unsigned char*>(plain_.constData()),
                             size_t(plain_.size())))
                return false;
        }
        if (!ended_) return fail(QStringLiteral("arşiv eksik"));
        if (inflated_ != length)
            return fail(
                QStringLiteral("uzunluk tutmuyor (%1 yerine %2)").arg(length).arg(inflated_));
        // In gzip mode the inflater leaves the inflated data's CRC-32 here,
        // and it has already found it equal to the trailer's.
#ifdef MORVANE_HAVE_ISAL
        const quint32 got = s_.crc;
#else
        const quint32 got = quint32(z_.adler);
#endif
        if (got != crc) return fail(QStringLiteral("CRC tutmuyor"));
        return true;
    }

    bool fail(const QString& why) {
        error_ = QStringLiteral("%1: %2").arg(native(archive_), why);
        return false;
    }
    const QString& error() const { return error_; }

private:
    QString archive_;
    std::unique_ptr<age::Decryptor> decrypt_;
    QByteArray plain_;
#ifdef MORVANE_HAVE_ISAL
    inflate_state s_{};
#else
    z_stream z_{};
#endif
    bool ready_ = false;
    bool ended_ = false;
    qint64 inflated_ = 0;
    std::vector<unsigned char> out_;
    QString error_;
};

// Reads the archive back from its file while it is being written, in order
// and only as far as the writer says the file holds: what is hashed and
// checked is what reached the file, not the writer's memory. Runs on a thread
// of its own, so the check overlaps the compression.
class ReadBack {
public:
    struct Verdict {
        bool ok = false;
        bool cancelled = false;
        QString error;
        QByteArray sha256;
    };

    ReadBack(const QString& path, const QString& archive, const QByteArray& fileKey, bool verify,
             bool background, const std::atomic_bool* cancel)
        : path_(path), check_(archive, fileKey), archive_(archive), verify_(verify), cancel_(cancel) {
        thread_ = std::thread([this, background] {
            if (background) platform::enterBackgroundPriority();
            {
                std::lock_guard lock(m_);
                started_ = true;
            }
            wake_.notify_all();
            run();
        });
        // Nothing is read back before the thread has taken its priority.
        std::unique_lock lock(m_);
        wake_.wait(lock, [this] { return started_; });
    }
    ~ReadBack() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // The file now holds `written` bytes of the archive.
    void publish(qint64 written) {
        {
            std::lock_guard lock(m_);
            written_ = written;
        }
        wake_.notify_one();
    }
    // Nothing more comes; the source had this CRC-32 and length.
    void complete(quint32 crc, qint64 length) {
        {
            std::lock_guard lock(m_);
            complete_ = true;
            crc_ = crc;
            length_ = length;
        }
        wake_.notify_one();
    }
    // The check has already failed: writing on is wasted.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    Verdict wait() {
        if (thread_.joinable()) thread_.join();
        return verdict_;
    }

private:
    void run() {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return fail(readProblem(path_, f));
        std::vector<unsigned char> buffer(256 * 1024);
        qint64 read = 0;
        for (;;) {
            qint64 available = 0;
            quint32 crc = 0;
            qint64 length = 0;
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [&] { return stop_ || complete_ || written_ > read; });
                if (stop_) return;
                available = written_ - read;
                crc = crc_;
                length = length_;
            }
            if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
                verdict_.cancelled = true;
                return;
            }
            if (available == 0) {
                // Complete and all read. Bytes beyond what the writer wrote would
                // go under the final name unchecked.
                if (f.size() != read)
                    return fail(QStringLiteral("arşivin sonunda fazladan veri var"));
                if (verify_ && !check_.finish(crc, length)) return failWith(check_.error());
                verdict_.sha256 = sha_.result();
                verdict_.ok = true;
                return;
            }
            const qint64 n = std::min(available, qint64(buffer.size()));
            const qint64 got = readFull(f, buffer.data(), n);
            if (got < 0) return fail(readProblem(path_, f));
            if (got < n) return fail(QStringLiteral("dosya yazılandan kısa"));
            sha_.add(buffer.data(), size_t(n));
            if (verify_ && !check_.feed(buffer.data(), size_t(n))) return failWith(check_.error());
            read += n;
        }
    }

    void fail(const QString& why) { failWith(QStringLiteral("%1: %2").arg(native(archive_), why)); }
    void failWith(const QString& error) {
        verdict_.error = error;
        failed_ = true;
    }

    const QString path_;
    ArchiveCheck check_;
    const QString archive_;
    const bool verify_;
    const std::atomic_bool* cancel_;
    Sha256 sha_;
    Verdict verdict_;  // the thread's until it is joined
    std::atomic_bool failed_{false};
    std::mutex m_;
    std::condition_variable wake_;
    qint64 written_ = 0;
    bool complete_ = false;
    bool stop_ = false;
    bool started_ = false;
    quint32 crc_ = 0;
    qint64 length_ = 0;
    std::thread thread_;
};

}  // namespace

QString archiveTemporaryTemplate(const QString& destination) {
    return destination + QStringLiteral(".XXXXXX.part");
}

bool isArchiveTemporaryName(const QString& fileName) {
    // QTemporaryFile puts letters where the X's are; digits are taken too.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.z\\.[A-Za-z0-9]{6}\\.part$"));
    return pattern.match(fileName).hasMatch();
}

CompressResult compressFile(const QString& source, const QString& destination, int level,
                            const std::function<void(qint64 done, qint64 total)>& progress,
                            const std::atomic_bool* cancel, int threads) {
    CompressOptions options;
    options.threads = threads;
    return compressFile(source, destination, level, progress, cancel, options);
}

void setArchiveWriteHookForTesting(ArchiveWriteHook hook) {
    writeHook() = std::move(hook);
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
        r.error = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
        return r;
    }
    const qint64 total = in.size();

    // The archive grows under a name that is never a final ".z" name; it takes
    // the final name only when complete, on disk and checked.
    const QFileInfo destInfo(destination);
    QTemporaryFile out(archiveTemporaryTemplate(destInfo.absoluteFilePath()));
    out.setAutoRemove(true);
    if (!out.open()) {
        r.error = QStringLiteral("%1: %2").arg(native(destination), writeProblem(destination, out));
        return r;
    }
    // The archive is its owner's alone from its first byte, whatever its
    // source allowed and whatever the folder's default ACL hands out (the
    // database server's account had one there while it wrote the raw file).
    if (QString why; !platform::keepFileToOwner(out.handle(), &why)) {
        r.error = QStringLiteral("%1: %2").arg(native(destination), why);
        return r;
    }
    auto writeError = [&](const QString& what) {
        r.error = QStringLiteral("%1: %2").arg(native(destination), what);
        return r;
    };
    age::Encryptor encryptor;
    const bool encrypting = !options.encryptTo.isEmpty();
    if (encrypting) {
        QString why;
        if (!encryptor.start(options.encryptTo, &why)) return writeError(why);
    }
    // Declared after `out`: stops reading before the temporary file goes.
    ReadBack back(out.fileName(), destination, encrypting ? encryptor.fileKey() : QByteArray(),
                  options.verify, options.background, cancel);
    auto checkFailed = [&] {
        const ReadBack::Verdict v = back.wait();
        r.error = r.verifyError = v.error;
        return r;
    };

    // Each piece goes to the file itself before the read-back may take it.
    // The disk gets it in steps as it comes, so that the sync at the end,
    // which the raw file's deletion waits for, is short.
    qint64 written = 0;
    qint64 writtenBack = 0;
    constexpr qint64 kWriteBackStep = 8 * 1024 * 1024;
    auto putRaw = [&](const char* data, qint64 n) {
        if (n == 0) return true;
        if (out.write(data, n) != n || !out.flush()) return false;
        const qint64 from = written;
        written += n;
        if (written - writtenBack >= kWriteBackStep) {
            startWriteBack(out, writtenBack, written);
            writtenBack = written;
        }
        if (const ArchiveWriteHook& hook = writeHook()) hook(out.fileName(), from, written);
        back.publish(written);
        return true;
    };
    // The gzip member's bytes; encrypted, only whole chunks reach the file.
    QByteArray sealed;
    auto put = [&](const unsigned char* data, qint64 n) {
        if (!encrypting) return putRaw(reinterpret_cast<const char*>(data), n);
        sealed.clear();
        return encryptor.update(reinterpret_cast<const char*>(data), n, &sealed) &&
               putRaw(sealed.constData(), sealed.size());
    };
    if (encrypting && !putRaw(encryptor.header().constData(), encryptor.header().size()))
        return writeError(writeProblem(destination, out));

    // gzip header: no name, no time stamp (the archive's own time is the file's).
    const unsigned char header[10] = {
        0x1f, 0x8b, 8, 0, 0, 0, 0, 0, uchar(level == 9 ? 2 : level == 1 ? 4 : 0),
        platform::gzipOsCode()};
    if (!put(header, sizeof header)) return writeError(writeProblem(destination, out));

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
        bool badArchive = false;
        QString failure;

        auto drainOne = [&]() -> bool {
            Slot* b = pool.takeOldest();
            if (b->failed) {
                failure = QStringLiteral("%1: sıkıştırma hatası").arg(native(source));
                return false;
            }
            if (!put(b->output.get(), qint64(b->outputSize))) {
                failure = QStringLiteral("%1: %2").arg(native(destination), writeProblem(destination, out));
                return false;
            }
            crc = crc32_combine(crc, b->crc, z_off_t(b->inputSize));
            done += qint64(b->inputSize);
            if (progress) progress(done, total);
            badArchive = back.failed();
            return !badArchive;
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
        if (!ok) failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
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
                    failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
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
        if (badArchive) return checkFailed();
        if (!ok && !r.cancelled && r.error.isEmpty()) r.error = failure;
        if (!ok) return r;
    }
    unsigned char trailer[8];
    putLe32(trailer, quint32(crc));
    putLe32(trailer + 4, quint32(done & 0xffffffffu));
    if (!put(trailer, 8)) return writeError(writeProblem(destination, out));
    if (encrypting) {
        sealed.clear();
        if (!encryptor.finish(&sealed) || !putRaw(sealed.constData(), sealed.size()))
            return writeError(writeProblem(destination, out));
    }
    back.complete(quint32(crc), done);
    if (cancelled()) {
        r.cancelled = true;
        return r;
    }
    // The disk catches up while the read-back finishes.
    if (!syncToDisk(out)) return writeError(writeProblem(destination, out));
    const ReadBack::Verdict verdict = back.wait();
    if (verdict.cancelled || cancelled()) {
        r.cancelled = true;
        return r;
    }
    if (!verdict.ok) return checkFailed();
    if (options.beforeFinalName) {
        const QString refused = options.beforeFinalName();
        if (cancelled()) {
            r.cancelled = true;
            return r;
        }
        if (!refused.isEmpty()) {
            r.error = refused;
            return r;
        }
    }
    out.close();
    if (out.error() != QFileDevice::NoError) return writeError(writeProblem(destination, out));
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
    r.verified = options.verify;
    r.sha256 = verdict.sha256;
    r.archiveSize = written;
    r.encrypted = encrypting;
    return r;
}

bool verifyArchive(const QString& archive, quint32 crc, qint64 length, QString* error,
                   const std::atomic_bool* cancel) {
    ArchiveCheck check(archive, {});
    auto failed = [&] {
        if (error) *error = check.error();
        return false;
    };
    QFile f(archive);
    if (!f.open(QIODevice::ReadOnly)) {
        check.fail(readProblem(archive, f));
        return failed();
    }
    std::vector<unsigned char> buffer(256 * 1024);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            check.fail(QStringLiteral("iptal edildi"));
            return failed();
        }
        const qint64 n = f.read(reinterpret_cast<char*>(buffer.data()), qint64(buffer.size()));
        if (n < 0) {
            check.fail(readProblem(archive, f));
            return failed();
        }
        if (n == 0) break;
        if (!check.feed(buffer.data(), size_t(n))) return failed();
    }
    return check.finish(crc, length) || failed();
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

void Compressor::start(const QString& source, const QString& destination, int level,
                       const std::function<QString()>& beforeFinalName,
                       const QList<age::Recipient>& encryptTo) {
    task_.start(
        [this, source, destination, level, beforeFinalName, encryptTo](const BackgroundTask::Handle& h) {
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
            CompressOptions options;
            options.beforeFinalName = beforeFinalName;
            options.encryptTo = encryptTo;
            return compressFile(source, destination, level, report, h.cancelFlag(), options);
        },
        [this](const CompressResult& result) { emit finished(result); });
}

}  // namespace morvane
