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
    std::unique_ptr<unsigned char[]> dict;  // kDict bytes: the end of the block before, if any
    size_t dictSize = 0;
    uLong crc = 0;
    bool done = false;
    bool failed = false;
};

// Compresses blocks on `threads` workers; the caller feeds blocks in order
// and takes them back in order.
class Pool {
public:
    Pool(int threads, int level, bool fast, bool background) : level_(level), fast_(fast) {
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

    // The oldest submitted block is compressed: takeOldest() will not wait.
    bool oldestDone() const {
        std::lock_guard lock(m_);
        return !order_.empty() && order_.front()->done;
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
#ifdef MORVANE_HAVE_ISAL
        if (fast_) return workWith([](Slot& b) { return isalCompress(b); });
#endif
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Raw deflate: the gzip header and trailer are written once, around all blocks.
        const bool ready = deflateInit2(&z, fast_ ? 1 : level_, Z_DEFLATED, -15, 8,
                                        Z_DEFAULT_STRATEGY) == Z_OK;
        workWith([&](Slot& b) { return ready && compress(z, b); });
        if (ready) deflateEnd(&z);
    }

    template <typename F>
    void workWith(F compressOne) {
        for (;;) {
            Slot* b = nullptr;
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_ && queue_.empty()) break;
                b = queue_.front();
                queue_.pop_front();
            }
            b->crc = blockCrc(b->input.get(), b->inputSize);
            b->failed = !compressOne(*b);
            bool wake;
            {
                std::lock_guard lock(m_);
                b->done = true;
                wake = waiting_ && order_.front() == b;
            }
            if (wake) done_.notify_one();
        }
    }

    static bool compress(z_stream& z, Slot& b) {
        if (deflateReset(&z) != Z_OK) return false;
        if (b.dictSize > 0 && deflateSetDictionary(&z, b.dict.get(), uInt(b.dictSize)) != Z_OK)
            return false;
        const size_t room = deflateBound(&z, uLong(b.inputSize)) + 16;
        if (room > b.outputRoom) return false;
        z.next_in = b.input.get();
        z.avail_in = uInt(b.inputSize);
        z.next_out = b.output.get();
        z.avail_out = uInt(room);
        // A sync flush ends each block on a byte boundary, so the pieces join
        // into one deflate stream, in any order of compression and whichever
        // turns out to be the last; the stream's final block comes after them.
        const int rc = deflate(&z, Z_SYNC_FLUSH);
        if (rc != Z_OK || z.avail_in != 0 || z.avail_out == 0) return false;
        b.outputSize = room - z.avail_out;
        return true;
    }

#ifdef MORVANE_HAVE_ISAL
    // ISA-L's fastest level: each block primed with the one before and ended
    // by a full flush, byte-aligned, so the pieces join as zlib's do.
    static bool isalCompress(Slot& b) {
        thread_local std::unique_ptr<isal_zstream> s;
        thread_local std::vector<uint8_t> levelBuffer;
        if (!s) {
            s = std::make_unique<isal_zstream>();
            isal_deflate_init(s.get());
            levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
            s->level = 1;
            s->level_buf = levelBuffer.data();
            s->level_buf_size = uint32_t(levelBuffer.size());
            s->gzip_flag = IGZIP_DEFLATE;
        }
        isal_deflate_reset(s.get());
        s->end_of_stream = 0;
        s->flush = FULL_FLUSH;
        if (b.dictSize > 0 &&
            isal_deflate_set_dict(s.get(), b.dict.get(), uint32_t(b.dictSize)) != COMP_OK)
            return false;
        s->next_in = b.input.get();
        s->avail_in = uint32_t(b.inputSize);
        s->next_out = b.output.get();
        s->avail_out = uint32_t(b.outputRoom);
        const int rc = isal_deflate(s.get());
        if (rc != COMP_OK || s->avail_in != 0 || s->avail_out == 0) return false;
        b.outputSize = b.outputRoom - s->avail_out;
        return true;
    }
#endif

    const int level_;
    const bool fast_;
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
    // Room enough for ISA-L's stored blocks on data that does not compress too.
    size_t room = std::max(size_t(compressBound(uLong(kBlock))) + 1024, size_t(kBlock + kBlock / 8 + 65536));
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

// Where a block's deflate bytes lie in the gzip member, and what it was made of.
struct BlockRecord {
    qint64 memberFrom = 0;
    qint64 outputSize = 0;
    uLong crc = 0;
    qint64 inputSize = 0;
};

// An archive's file while it is written: a temporary name beside the
// destination, the age stream around the member when encrypting, and the
// read-back that hashes and checks what reached the file.
class ArchiveSink {
public:
    ArchiveSink(const QString& destination, const CompressOptions& options,
                const std::atomic_bool* cancel)
        : destination_(destination),
          out_(archiveTemporaryTemplate(QFileInfo(destination).absoluteFilePath())),
          options_(options),
          cancel_(cancel) {
        out_.setAutoRemove(true);
    }
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    bool open(QString* error) {
        auto failed = [&](const QString& why) {
            *error = QStringLiteral("%1: %2").arg(native(destination_), why);
            return false;
        };
        if (!out_.open()) return failed(writeProblem(destination_, out_));
        // The archive is its owner's alone from its first byte, whatever its
        // source allowed and whatever the folder's default ACL hands out (the
        // database server's account has one there while it writes the raw file).
        if (QString why; !platform::keepFileToOwner(out_.handle(), &why)) return failed(why);
        encrypting_ = !options_.encryptTo.isEmpty();
        if (encrypting_) {
            QString why;
            if (!encryptor_.start(options_.encryptTo, &why)) return failed(why);
        }
        back_ = std::make_unique<ReadBack>(out_.fileName(), destination_,
                                           encrypting_ ? encryptor_.fileKey() : QByteArray(),
                                           options_.verify, options_.background, cancel_);
        if (encrypting_ && !putRaw(encryptor_.header().constData(), encryptor_.header().size()))
            return failed(writeProblem(destination_, out_));
        return true;
    }

    // The gzip member's bytes; encrypted, only whole chunks reach the file.
    bool put(const unsigned char* data, qint64 n) {
        member_ += n;
        if (!encrypting_) return putRaw(reinterpret_cast<const char*>(data), n);
        sealed_.clear();
        return encryptor_.update(reinterpret_cast<const char*>(data), n, &sealed_) &&
               putRaw(sealed_.constData(), sealed_.size());
    }
    bool finish(quint32 crc, qint64 length) {
        if (!endStream()) return false;
        back_->complete(crc, length);
        return true;
    }
    // Encrypted, the stream's last chunk goes out only now: an archive read
    // again for a rewrite must hold all that was put.
    bool endStream() {
        if (!encrypting_ || streamEnded_) return true;
        streamEnded_ = true;
        sealed_.clear();
        return encryptor_.finish(&sealed_) && putRaw(sealed_.constData(), sealed_.size());
    }

    qint64 member() const { return member_; }
    qint64 written() const { return written_; }
    bool encrypting() const { return encrypting_; }
    QByteArray fileKey() const { return encrypting_ ? encryptor_.fileKey() : QByteArray(); }
    QTemporaryFile& file() { return out_; }
    ReadBack& back() { return *back_; }
    QString writeError() const {
        return QStringLiteral("%1: %2").arg(native(destination_), writeProblem(destination_, out_));
    }

private:
    // Each piece goes to the file itself before the read-back may take it.
    // The disk gets it in steps as it comes, so that the sync at the end,
    // which the raw file's deletion waits for, is short.
    bool putRaw(const char* data, qint64 n) {
        if (n == 0) return true;
        if (out_.write(data, n) != n || !out_.flush()) return false;
        const qint64 from = written_;
        written_ += n;
        constexpr qint64 kWriteBackStep = 8 * 1024 * 1024;
        if (written_ - writtenBack_ >= kWriteBackStep) {
            startWriteBack(out_, writtenBack_, written_);
            writtenBack_ = written_;
        }
        if (const ArchiveWriteHook& hook = writeHook()) hook(out_.fileName(), from, written_);
        back_->publish(written_);
        return true;
    }

    const QString destination_;
    QTemporaryFile out_;
    const CompressOptions& options_;
    const std::atomic_bool* cancel_;
    age::Encryptor encryptor_;
    bool encrypting_ = false;
    bool streamEnded_ = false;
    QByteArray sealed_;
    qint64 member_ = 0;
    qint64 written_ = 0;
    qint64 writtenBack_ = 0;
    // Declared after the file: stops reading before the temporary file goes.
    std::unique_ptr<ReadBack> back_;
};

// The gzip member of an archive of ours read again from its start, in order,
// decrypted in memory when it is encrypted: what a rewrite copies its
// unchanged blocks from.
class MemberReader {
public:
    MemberReader(QFile& file, const QByteArray& fileKey) : file_(file), raw_(256 * 1024) {
        if (!fileKey.isEmpty()) decrypt_ = age::Decryptor::withFileKey(fileKey);
        ok_ = file_.seek(0);
    }
    // Passes the member's next `n` bytes to `to`, or skips them when it is empty.
    bool take(qint64 n, const std::function<bool(const unsigned char*, qint64)>& to) {
        while (ok_ && n > 0) {
            if (pos_ == plain_.size() && !refill()) return false;
            const qint64 m = std::min<qint64>(n, plain_.size() - pos_);
            if (to && !to(reinterpret_cast<const unsigned char*>(plain_.constData() + pos_), m))
                return false;
            pos_ += m;
            n -= m;
        }
        return ok_;
    }
    bool skipTo(qint64 memberOffset) {
        if (memberOffset < at_) return false;
        const qint64 n = memberOffset - at_;
        at_ = memberOffset;
        return take(n, {});
    }
    bool copy(qint64 n, const std::function<bool(const unsigned char*, qint64)>& to) {
        at_ += n;
        return take(n, to);
    }

private:
    bool refill() {
        plain_.clear();
        pos_ = 0;
        while (ok_ && plain_.isEmpty()) {
            const qint64 got = file_.read(raw_.data(), qint64(raw_.size()));
            QString why;
            if (got == 0 && decrypt_ && !ended_) {
                // The last chunk, which the decryption holds until the end.
                ended_ = true;
                ok_ = decrypt_->finish(&plain_, &why);
                continue;
            }
            if (got <= 0) return ok_ = false;  // the member ends before what is asked
            if (!decrypt_)
                plain_ = QByteArray(raw_.data(), got);
            else if (!decrypt_->update(raw_.data(), got, &plain_, &why))
                ok_ = false;
        }
        return ok_;
    }

    QFile& file_;
    std::unique_ptr<age::Decryptor> decrypt_;
    std::vector<char> raw_;
    QByteArray plain_;
    qsizetype pos_ = 0;
    qint64 at_ = 0;
    bool ok_ = true;
    bool ended_ = false;
};

// A block of a file still being written counts as written once its last page
// holds data, or the page after it does: a server that sized its file first
// has zeros ahead of where it writes.
bool looksWritten(QFile& in, const Slot& s, qint64 blockEnd, qint64 fileSize) {
    constexpr qint64 kPage = 4096;
    auto holdsData = [](const unsigned char* p, qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            if (p[i]) return true;
        return false;
    };
    const qint64 tail = std::min<qint64>(kPage, qint64(s.inputSize));
    if (holdsData(s.input.get() + s.inputSize - tail, tail)) return true;
    if (fileSize <= blockEnd) return false;
    unsigned char next[kPage];
    const qint64 n = std::min(kPage, fileSize - blockEnd);
    if (!in.seek(blockEnd)) return false;
    const qint64 got = readFull(in, next, n);
    return got > 0 && holdsData(next, got);
}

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
    const std::shared_ptr<SourceFollow> follow = options.follow;
    auto sourceError = [&](QFile& f) {
        r.error = QStringLiteral("%1: %2").arg(native(source), readProblem(source, f));
        return r;
    };

    // The source as read. A followed one is the server's file: opened only
    // as a plain file with one name, never through a link.
    QFile in;
    auto openFollowed = [&]() -> bool {
        const int fd = platform::openServersFile(source);
        if (fd < 0) return false;
        in.close();
        return in.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    };
    bool final = !follow;
    if (final) {
        in.setFileName(source);
        if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return sourceError(in);
    }

    // The archive grows under a name that is never a final ".z" name; it takes
    // the final name only when complete, on disk and checked.
    auto sink = std::make_unique<ArchiveSink>(destination, options, cancel);
    if (!sink->open(&r.error)) return r;
    auto checkFailed = [&] {
        const ReadBack::Verdict v = sink->back().wait();
        r.error = r.verifyError = v.error;
        return r;
    };
    // gzip header: no name, no time stamp (the archive's own time is the file's).
    const int zlevel = level == Z_DEFAULT_COMPRESSION ? 6 : level;
    const unsigned char header[10] = {
        0x1f, 0x8b, 8, 0, 0, 0, 0, 0, uchar(options.fast || zlevel == 1 ? 4 : zlevel == 9 ? 2 : 0),
        platform::gzipOsCode()};
    if (!sink->put(header, sizeof header)) {
        r.error = sink->writeError();
        return r;
    }

    std::vector<BlockRecord> records;
    qint64 done = 0;
    {
        const qsizetype inFlight = qsizetype(threads) * 2 + 2;
        // Slots in use at once: the blocks in flight, the one being read and a spare.
        std::vector<Slot> ring(size_t(inFlight + 2));
        const size_t room = outputRoomFor(zlevel);
        for (auto& s : ring) {
            s.input.reset(new unsigned char[kBlock]);
            s.output.reset(new unsigned char[room]);
            s.outputRoom = room;
            s.dict.reset(new unsigned char[kDict]);
        }
        // The end of the last block submitted: the next one's priming.
        std::unique_ptr<unsigned char[]> tail(new unsigned char[kDict]);
        size_t tailSize = 0;
        Pool pool(threads, zlevel, options.fast, options.background);
        bool badArchive = false;
        QString failure;
        qint64 fileSize = final ? in.size() : 0;
        qint64 nextIndex = 0;  // the next block of the source to compress

        auto drainOne = [&]() -> bool {
            Slot* b = pool.takeOldest();
            if (b->failed) {
                failure = QStringLiteral("%1: sıkıştırma hatası").arg(native(source));
                return false;
            }
            records.push_back({sink->member(), qint64(b->outputSize), b->crc, qint64(b->inputSize)});
            if (!sink->put(b->output.get(), qint64(b->outputSize))) {
                failure = sink->writeError();
                return false;
            }
            done += qint64(b->inputSize);
            if (progress) progress(done, std::max(done, fileSize));
            badArchive = sink->back().failed();
            return !badArchive;
        };
        auto drainAll = [&]() -> bool {
            while (pool.pending() > 0)
                if (!drainOne()) return false;
            return true;
        };
        // Block `index` of the source into `s`, primed with what `dict` holds.
        auto readBlock = [&](Slot& s, qint64 index) -> bool {
            if (!in.seek(index * kBlock)) return false;
            const qint64 got = readFull(in, s.input.get(), kBlock);
            if (got < 0) return false;
            s.inputSize = size_t(got);
            return true;
        };
        auto submit = [&](Slot& s, const unsigned char* dict, size_t dictSize) {
            std::memcpy(s.dict.get(), dict, dictSize);
            s.dictSize = dictSize;
            pool.submit(&s);
        };
        auto keepTail = [&](const Slot& s) {
            tailSize = std::min(size_t(kDict), s.inputSize);
            std::memcpy(tail.get(), s.input.get() + s.inputSize - tailSize, tailSize);
        };
        // The `kDict` bytes of the final file before block `index`.
        auto readTail = [&](qint64 index) -> bool {
            tailSize = 0;
            if (index == 0) return true;
            if (!in.seek(index * kBlock - kDict)) return false;
            const qint64 got = readFull(in, tail.get(), kDict);
            if (got != kDict) return false;
            tailSize = size_t(kDict);
            return true;
        };

        // The writer is done: every block compressed meanwhile against the
        // final file; those that differ, and each one after such a block,
        // compressed again into a new archive that takes the rest from the old.
        auto proveAndMend = [&]() -> bool {
            if (!drainAll()) return false;
            if (!openFollowed()) {
                failure = QStringLiteral("%1: %2").arg(
                    native(source), QStringLiteral("sıradan bir dosya olarak açılamadı"));
                return false;
            }
            fileSize = in.size();
            r.compressedWhileWriting = done;
            const qint64 blocks = (fileSize + kBlock - 1) / kBlock;
            const qint64 kept = std::min<qint64>(qint64(records.size()), blocks);
            std::vector<char> redo(size_t(kept), 0);
            Slot& probe = ring[0];
            for (qint64 i = 0; i < kept; ++i) {
                if (cancelled()) return false;
                if (!readBlock(probe, i)) {
                    failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
                    return false;
                }
                const BlockRecord& b = records[size_t(i)];
                if (qint64(probe.inputSize) != b.inputSize ||
                    blockCrc(probe.input.get(), probe.inputSize) != b.crc) {
                    redo[size_t(i)] = 1;
                    if (i + 1 < kept) redo[size_t(i + 1)] = 1;
                }
            }
            const bool same = kept == qint64(records.size()) &&
                              std::find(redo.begin(), redo.end(), 1) == redo.end();
            if (!same) {
                auto fresh = std::make_unique<ArchiveSink>(destination, options, cancel);
                if (!fresh->open(&failure) || !fresh->put(header, sizeof header)) {
                    if (failure.isEmpty()) failure = fresh->writeError();
                    return false;
                }
                if (!sink->endStream()) {
                    failure = sink->writeError();
                    return false;
                }
                MemberReader old(sink->file(), sink->fileKey());
                std::vector<BlockRecord> before;
                before.swap(records);
                std::swap(sink, fresh);  // drainOne writes to the new archive now
                done = 0;
                auto toNew = [&](const unsigned char* p, qint64 n) { return sink->put(p, n); };
                for (qint64 i = 0; i < kept; ++i) {
                    if (cancelled()) return false;
                    if (redo[size_t(i)]) {
                        Slot& s = ring[size_t(i % qint64(ring.size()))];
                        if (!readTail(i) || !readBlock(s, i)) {
                            failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
                            return false;
                        }
                        submit(s, tail.get(), tailSize);
                        ++r.recompressedBlocks;
                        while (pool.pending() >= inFlight)
                            if (!drainOne()) return false;
                        continue;
                    }
                    if (!drainAll()) return false;
                    const BlockRecord& b = before[size_t(i)];
                    const qint64 from = sink->member();
                    if (!old.skipTo(b.memberFrom) || !old.copy(b.outputSize, toNew)) {
                        failure = sink->writeError();
                        return false;
                    }
                    records.push_back({from, b.outputSize, b.crc, b.inputSize});
                    done += b.inputSize;
                }
                if (!drainAll()) return false;
                // `fresh` is the old archive now: its read-back stops, its file goes.
            }
            // Nothing more of the file was read ahead: the rest starts after
            // the last block kept, primed with its end as the file has it.
            if (!readTail(kept)) {
                failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
                return false;
            }
            nextIndex = kept;
            return true;
        };

        bool ok = true;
        int idle = 0;
        qint64 lastSize = -1;
        qint64 stalledAt = -1;  // the block that last looked unwritten
        while (ok) {
            if (cancelled()) {
                r.cancelled = true;
                ok = false;
                break;
            }
            Slot& s = ring[size_t(nextIndex % qint64(ring.size()))];
            if (!final) {
                const SourceFollow::State state = follow->state();
                if (state == SourceFollow::State::Abandoned) {
                    r.cancelled = true;
                    ok = false;
                    break;
                }
                if (state == SourceFollow::State::Final) {
                    final = true;
                    ok = proveAndMend();
                    continue;
                }
                // Compressed blocks go to the archive as they are ready; with
                // every slot in flight, the oldest is waited for.
                while (ok && pool.oldestDone()) ok = drainOne();
                if (ok && pool.pending() >= inFlight) ok = drainOne();
                if (!ok) break;
                if (!in.isOpen()) openFollowed();
                fileSize = in.isOpen() ? in.size() : 0;
                const qint64 end = (nextIndex + 1) * kBlock;
                // A block is read when the file reaches past it; one that
                // looked unwritten is read again only when the file grew or a
                // while passed.
                const bool tryNow = fileSize >= end && (nextIndex != stalledAt || fileSize != lastSize ||
                                                        ++idle % 5 == 0);
                lastSize = fileSize;
                if (tryNow) {
                    if (!readBlock(s, nextIndex)) {
                        failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
                        ok = false;
                        break;
                    }
                    if (qint64(s.inputSize) == kBlock && looksWritten(in, s, end, fileSize)) {
                        submit(s, tail.get(), tailSize);
                        keepTail(s);
                        ++nextIndex;
                        continue;
                    }
                    stalledAt = nextIndex;
                }
                follow->waitFor(20);
                continue;
            }
            // The file is final: read on to its end.
            if (!readBlock(s, nextIndex)) {
                failure = QStringLiteral("%1: %2").arg(native(source), readProblem(source, in));
                ok = false;
                break;
            }
            if (s.inputSize == 0) break;
            submit(s, tail.get(), tailSize);
            keepTail(s);
            ++nextIndex;
            const bool last = qint64(s.inputSize) < kBlock;
            while (ok && pool.pending() >= (last ? 1 : inFlight)) ok = drainOne();
            if (last) break;
        }
        if (ok) ok = drainAll();
        if (ok && records.empty() && progress) progress(0, 0);
        // Whatever is still in flight is finished by the pool's destructor,
        // which runs before the ring it works on is freed.
        if (badArchive) return checkFailed();
        if (!ok && !r.cancelled && r.error.isEmpty()) r.error = failure;
        if (!ok && r.error.isEmpty()) r.cancelled = true;
        if (!ok) return r;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const BlockRecord& b : records) crc = crc32_combine(crc, b.crc, z_off_t(b.inputSize));
    // The deflate stream's final block (empty, fixed codes), then the trailer.
    unsigned char trailer[10] = {0x03, 0x00};
    putLe32(trailer + 2, quint32(crc));
    putLe32(trailer + 6, quint32(done & 0xffffffffu));
    if (!sink->put(trailer, sizeof trailer) || !sink->finish(quint32(crc), done)) {
        r.error = sink->writeError();
        return r;
    }
    if (cancelled()) {
        r.cancelled = true;
        return r;
    }
    QTemporaryFile& out = sink->file();
    // The disk catches up while the read-back finishes.
    if (!syncToDisk(out)) {
        r.error = sink->writeError();
        return r;
    }
    const ReadBack::Verdict verdict = sink->back().wait();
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
    // The temporary name lay in a folder the server's account could write
    // while it followed the raw file: it must still be this very file.
    const QFileInfo destInfo(destination);
    if (!platform::isFileAt(out.handle(), out.fileName())) {
        r.error = QStringLiteral("%1: %2").arg(native(destination),
                                               QStringLiteral("yazılırken geçici dosya değiştirildi"));
        return r;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        r.error = sink->writeError();
        return r;
    }
    // Replaces an existing archive of that name only now, in one step.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(out.fileName().toStdU16String()),
                            std::filesystem::path(destInfo.absoluteFilePath().toStdU16String()),
                            ec);
    if (ec) {
        r.error = QStringLiteral("%1: %2").arg(native(destination), QString::fromLocal8Bit(ec.message().c_str()));
        return r;
    }
    out.setAutoRemove(false);
    syncFolder(destInfo.absolutePath());

    r.ok = true;
    r.crc = quint32(crc);
    r.length = done;
    r.verified = options.verify;
    r.sha256 = verdict.sha256;
    r.archiveSize = sink->written();
    r.encrypted = sink->encrypting();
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

void Compressor::start(const QString& source, const QString& destination, CompressionLevel level,
                       CompressOptions options) {
    options.fast = level == CompressionLevel::Hizli;
    options.threads = 0;
    task_.start(
        [this, source, destination, level, options](const BackgroundTask::Handle& h) {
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
            return compressFile(source, destination, zlibLevelOf(level), report, h.cancelFlag(),
                                options);
        },
        [this](const CompressResult& result) { emit finished(result); });
}

std::optional<CompressionLevel> parseCompressionLevel(const QString& text) {
    // Typed with or without the Turkish letters.
    QString t = text.trimmed().toLower();
    t.replace(QChar(0x131), QLatin1Char('i')).replace(QChar(0x0307), QString());
    if (t == QLatin1String("dengeli")) return CompressionLevel::Dengeli;
    if (t == QLatin1String("hizli")) return CompressionLevel::Hizli;
    if (t == QLatin1String("siki")) return CompressionLevel::Siki;
    return std::nullopt;
}

QString compressionLevelName(CompressionLevel level) {
    switch (level) {
        case CompressionLevel::Hizli: return QStringLiteral("hizli");
        case CompressionLevel::Siki: return QStringLiteral("siki");
        case CompressionLevel::Dengeli: break;
    }
    return QStringLiteral("dengeli");
}

int zlibLevelOf(CompressionLevel level) {
    switch (level) {
        case CompressionLevel::Hizli: return 1;
        case CompressionLevel::Siki: return 9;
        case CompressionLevel::Dengeli: break;
    }
    return 5;
}

}  // namespace morvane
