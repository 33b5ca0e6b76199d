#pragma once
// Reproducible database-like data for the benchmarks: what a backup of an
// accounting database holds, for the compressor's sake. 8 KiB pages as a
// database engine lays them out: a header with binary fields, rows with
// binary keys, amounts and dates beside names and words, a slot array at the
// end and free space as zeros; index pages of sorted keys; now and then a
// page of log text. Neither random bytes nor zeros: gzip -5 makes it about a
// quarter of its size, as it does a real backup of such a database.
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace morvane::bench {

inline bool writeDatabaseLikeData(const QString& path, qint64 bytes, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = f.errorString();
        return false;
    }
    std::mt19937_64 rng(20050330);
    static const char* const names[] = {"AHMET",   "MEHMET", "AYSE",   "FATMA",   "MUSTAFA",
                                        "EMINE",   "ALI",    "HATICE", "HUSEYIN", "ZEYNEP",
                                        "IBRAHIM", "ELIF",   "YILMAZ", "KAYA",    "DEMIR",
                                        "SAHIN",   "CELIK",  "YILDIZ", "OZTURK",  "AYDIN"};
    static const char* const words[] = {"fatura",  "kesildi",   "tahsilat", "cari", "hesap",
                                        "stok",    "giris",     "cikis",    "depo", "musteri",
                                        "odeme",   "vade",      "iskonto",  "kdv",  "irsaliye",
                                        "siparis", "onaylandi", "iptal",    "kasa", "banka"};
    constexpr size_t kPage = 8192;
    std::vector<unsigned char> page(kPage);
    auto put = [&](size_t& at, const void* p, size_t n) {
        std::memcpy(page.data() + at, p, n);
        at += n;
    };
    qint64 written = 0;
    uint64_t pageNo = 0;
    uint64_t key = 1000;
    uint32_t day = 38000;  // days since 1900: dates in the mid-2000s
    while (written < bytes) {
        std::fill(page.begin(), page.end(), 0);
        if (pageNo % 16 == 15) {
            // A page of log text.
            std::string text;
            while (text.size() < kPage) {
                char line[160];
                std::snprintf(
                    line, sizeof line, "2005-03-%02d %02d:%02d:%02d islem %llu: %s %s %s %s\r\n",
                    int(rng() % 28 + 1), int(rng() % 24), int(rng() % 60), int(rng() % 60),
                    (unsigned long long)(rng() % 1000000), words[rng() % 20], words[rng() % 20],
                    names[rng() % 20], words[rng() % 20]);
                text += line;
            }
            std::memcpy(page.data(), text.data(), kPage);
        } else {
            // Header: page number, type, a log sequence number, object id, counts.
            size_t at = 0;
            const bool index = pageNo % 8 == 3;
            const uint64_t lsn = 0x2a0000000000ull + pageNo * 40 + rng() % 40;
            const uint32_t object = uint32_t(100 + pageNo / 512);
            put(at, &pageNo, 8);
            page[at++] = index ? 2 : 1;
            put(at, &lsn, 8);
            put(at, &object, 4);
            at = 96;
            std::vector<uint16_t> rowOffsets;
            const size_t fill = kPage * (60 + rng() % 36) / 100;  // the fill factor
            while (at + 160 < fill) {
                rowOffsets.push_back(uint16_t(at));
                key += 1 + rng() % 3;
                if (index) {
                    // Key and child page.
                    const uint32_t child = uint32_t(rng() % 2000000);
                    page[at++] = 0x06;
                    put(at, &key, 8);
                    put(at, &child, 4);
                    continue;
                }
                const uint16_t status = 0x30;
                const uint32_t invoice = uint32_t(key * 3 + rng() % 4);
                day += rng() % 8 == 0;
                const int64_t amount = int64_t(rng() % 20000) * 50;  // round prices
                const uint32_t quantity = uint32_t(1 + rng() % 24);
                put(at, &status, 2);
                put(at, &key, 8);
                put(at, &invoice, 4);
                put(at, &day, 4);
                put(at, &amount, 8);
                put(at, &quantity, 4);
                if (rng() % 10 == 0) {  // a row id
                    for (int i = 0; i < 2; ++i) {
                        const uint64_t g = rng();
                        put(at, &g, 8);
                    }
                }
                // Rows are clustered by customer: a name repeats for a run of rows.
                const uint64_t customer = key / 40;
                char text[96];
                const int n = std::snprintf(text, sizeof text, "%s %s|%s %s %s",
                                            names[customer % 20], names[customer * 7 % 19],
                                            words[pageNo % 20], words[rng() % 20],
                                            words[rng() % 4]);
                put(at, text, size_t(n));
            }
            // The slot array grows from the end of the page.
            for (size_t i = 0; i < rowOffsets.size(); ++i)
                std::memcpy(page.data() + kPage - 2 * (i + 1), &rowOffsets[i], 2);
        }
        const qint64 n = std::min<qint64>(qint64(kPage), bytes - written);
        if (f.write(reinterpret_cast<const char*>(page.data()), n) != n) {
            if (error) *error = f.errorString();
            return false;
        }
        written += n;
        ++pageNo;
    }
    return true;
}

}  // namespace morvane::bench
