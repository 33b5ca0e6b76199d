// The compressor: one gzip member that every inflater reads in one pass, the
// archive appears under its final name only when whole, and failures and
// cancels leave nothing half-written behind.
#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include "archive/compressor.h"
#include "crypto/age.h"

#ifndef Q_OS_WIN
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "support/accounts.h"
#include "support/files.h"
#include "support/smalldisk.h"

using namespace morvane;

using namespace morvane::testing;

namespace {

// The compressor's block size as an int, so test sizes can be written as multiples of it and land
// just before, on, or just after a block boundary.
constexpr int kBlock = int(kCompressBlock);

// Builds exactly size bytes of test input of the given kind. Any kind other than "zeros" or
// "random" takes the text branch. For size 0 every branch returns an empty array.
QByteArray makeData(const QByteArray& kind, qint64 size) {
    QByteArray d;
    d.reserve(size);
    // The fixed seed gives the same kind and size the same bytes on every run, so a failing row
    // can be reproduced.
    QRandomGenerator rng(42);
    if (kind == "zeros") {
        d.fill('\0', size);
    } else if (kind == "random") {
        d.resize(size);
        // Each byte is the low eight bits of one generator draw. Data like this barely compresses,
        // which drives deflate into stored blocks.
        for (qint64 i = 0; i < size; ++i) d[i] = char(rng.generate() & 0xff);
    } else {  // text with repeats far apart, so the dictionary between blocks matters
        static const char* const words[] = {"fatura",   "cari", "hesap", "stok",
                                            "MUHASEBE", "kasa", "banka"};
        // Whole tokens are appended until the array reaches or passes size, so the last token can
        // overshoot. With size 1, for example, one full word, number and separator are appended
        // and then cut back to a single letter.
        while (d.size() < size) {
            d += words[rng.bounded(7)];
            d += ' ';
            d += QByteArray::number(rng.bounded(1000));
            d += rng.bounded(9) == 0 ? '\n' : ' ';
        }
        // Cuts off the overshoot so the length is exactly size.
        d.truncate(size);
    }
    return d;
}

// Lists plain files, hidden ones included, sorted by name. A leftover hidden part file therefore
// makes an equality check against the expected list fail. Folders such as "out" are not listed.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Each slot is one Qt Test case, and each _data slot feeds the rows of the slot of the same name.
// Every case works in its own QTemporaryDir, which is removed when the case returns.
class TstCompressor : public QObject {
    Q_OBJECT

private slots:
    // CompressResult travels inside the QVariant arguments that QSignalSpy records from
    // Compressor::finished, so its metatype must be registered first.
    void initTestCase() { qRegisterMetaType<CompressResult>(); }

    // The rows cover an empty file, one byte, one block minus, exactly and plus one byte, whole
    // multiples of a block, and several thread counts. They also include long runs of zeros and
    // data that does not compress.
    void everyInflaterReadsTheArchive_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("threads");
        QTest::newRow("empty") << QByteArray("text") << qint64(0) << 2;
        QTest::newRow("one byte") << QByteArray("text") << qint64(1) << 2;
        QTest::newRow("block - 1") << QByteArray("text") << qint64(kBlock - 1) << 2;
        QTest::newRow("exactly one block") << QByteArray("text") << qint64(kBlock) << 2;
        QTest::newRow("block + 1") << QByteArray("text") << qint64(kBlock + 1) << 2;
        QTest::newRow("exactly three blocks") << QByteArray("text") << qint64(3 * kBlock) << 3;
        QTest::newRow("many blocks, one thread")
            << QByteArray("text") << qint64(20 * kBlock + 17) << 1;
        QTest::newRow("many blocks, four threads")
            << QByteArray("text") << qint64(20 * kBlock + 17) << 4;
        QTest::newRow("zeros") << QByteArray("zeros") << qint64(9 * kBlock + 3) << 2;
        QTest::newRow("incompressible") << QByteArray("random") << qint64(5 * kBlock + 99) << 2;
    }
    // One archive is read four ways: by the result's own CRC, length and digest, by
    // inflateOneMember, by the gzip tool in test and decompress modes, and by verifyArchive.
    void everyInflaterReadsTheArchive() {
        QFETCH(QByteArray, kind);
        QFETCH(qint64, size);
        QFETCH(int, threads);
        QTemporaryDir dir;
        const QByteArray data = makeData(kind, size);
        const QString src = dir.filePath("source.bak"), dst = dir.filePath("source.bak.z");
        QVERIFY(writeFile(src, data));

        // Starting at -1 lets the first report pass the strictly-greater check even when it says 0
        // bytes done for an empty source.
        qint64 lastDone = -1;
        const CompressResult r = compressFile(
            src, dst, 5,
            [&](qint64 done, qint64 total) {
                // Each progress report must move forward and give the source size as its total.
                QVERIFY(done > lastDone);
                QCOMPARE(total, size);
                lastDone = done;
            },
            nullptr, threads);
        // On failure the compressor's own error text is printed.
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.verified);
        QCOMPARE(r.verifyError, QString());
        QCOMPARE(r.length, size);
        // The expected CRC is zlib's crc32 over the whole source, started from 0. For the empty
        // row that is crc32 of nothing.
        QCOMPARE(r.crc, quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()),
                                      uInt(data.size()))));
        // The last report covers the whole source, including the empty case where it must be
        // exactly 0.
        QCOMPARE(lastDone, size);
        // Only the source and the finished archive remain, with no temporary part beside them.
        QCOMPARE(entries(dir.path()), QStringList({"source.bak", "source.bak.z"}));

        const QByteArray gz = readFile(dst);
        // The digest and size the manifest will list are those of the file as it is.
        QCOMPARE(r.archiveSize, qint64(gz.size()));
        QCOMPARE(r.sha256.toHex(),
                 QCryptographicHash::hash(gz, QCryptographicHash::Sha256).toHex());
        QByteArray back;
        // Besides inflating, this helper requires a single member whose end is the end of the
        // file. Concatenated members or trailing bytes fail it.
        QVERIFY2(inflateOneMember(gz, &back),
                 "not one gzip member that ends at the end of the file");
        QVERIFY(back == data);

        // "gzip -t" exits with 0 only when the archive tests as intact.
        QCOMPARE(QProcess::execute("gzip", {"-t", dst}), 0);
        QProcess zcat;
        zcat.start("gzip", {"-dc", dst});
        // The decompressed output is collected in memory and compared byte for byte with the
        // source.
        QVERIFY(zcat.waitForFinished(60000));
        QVERIFY(zcat.readAllStandardOutput() == data);

        QString error;
        // Re-reads the archive from disk against the CRC and length the run reported.
        QVERIFY2(verifyArchive(dst, r.crc, r.length, &error), qPrintable(error));
    }

    void digestIsThatOfTheFileAtEveryLength() {
        // The digest's last block is padded differently for each length of
        // the archive modulo 64; stored blocks make the archive grow by one
        // byte with the source, so every case comes up.
        QTemporaryDir dir;
        // Holds 1064 random bytes. Each pass below compresses a prefix 1000 to 1063 bytes long.
        const QByteArray data = makeData("random", 1000 + 64);
        QSet<qint64> remainders;
        for (int extra = 0; extra < 64; ++extra) {
            QVERIFY(writeFile(dir.filePath("a"), data.left(1000 + extra)));
            const CompressResult r = compressFile(dir.filePath("a"), dir.filePath("a.z"), 5);
            QVERIFY2(r.ok, qPrintable(r.error));
            const QByteArray gz = readFile(dir.filePath("a.z"));
            QCOMPARE(r.sha256, QCryptographicHash::hash(gz, QCryptographicHash::Sha256));
            // Incompressible input is stored, so the archive is the source plus a fixed overhead.
            // Each of the 64 prefix lengths then gives a different remainder modulo 64, and the
            // check after the loop requires all 64.
            remainders.insert(gz.size() % 64);
        }
        QCOMPARE(remainders.size(), 64);
    }

    void ratioIsThatOfOneStream() {
        // Priming each block with the one before keeps the ratio of a plain stream.
        QTemporaryDir dir;
        // Forty blocks of text whose repeats lie far apart, so losing the previous block's
        // dictionary would show in the size.
        const QByteArray data = makeData("text", 40 * kBlock);
        QVERIFY(writeFile(dir.filePath("a"), data));
        QVERIFY(compressFile(dir.filePath("a"), dir.filePath("a.z"), 5, {}, nullptr, 2).ok);
        // compressBound first sizes the buffer. compress2 then overwrites bound with the real
        // compressed length.
        uLongf bound = compressBound(uLong(data.size()));
        QByteArray plain(int(bound), Qt::Uninitialized);
        QCOMPARE(compress2(reinterpret_cast<Bytef*>(plain.data()), &bound,
                           reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 5),
                 Z_OK);
        const double ours = QFile(dir.filePath("a.z")).size();
        // The zlib and gzip framings differ by a few bytes, which the 64 absorbs. The 0.5% covers
        // the per-block boundaries. A one-stream result of 100000 bytes, for example, allows up to
        // 100564.
        QVERIFY2(ours <= double(bound) * 1.005 + 64,
                 qPrintable(QString("%1 vs %2").arg(ours).arg(bound)));
    }

    void anExistingArchiveIsReplacedWhole() {
        QTemporaryDir dir;
        const QByteArray data = makeData("text", 3 * kBlock);
        QVERIFY(writeFile(dir.filePath("a"), data));
        // The old archive is ten blocks of 'x', larger than the new one. An in-place write without
        // truncation would leave 'x' bytes after the gzip member, and inflateOneMember would then
        // fail.
        QVERIFY(writeFile(dir.filePath("a.z"), QByteArray(10 * kBlock, 'x')));
        QVERIFY(compressFile(dir.filePath("a"), dir.filePath("a.z"), 5).ok);
        QByteArray back;
        QVERIFY(inflateOneMember(readFile(dir.filePath("a.z")), &back));
        QVERIFY(back == data);
        // No part file is left next to the replaced archive.
        QCOMPARE(entries(dir.path()), QStringList({"a", "a.z"}));
    }

    // An archive is its owner's alone, whatever its source allowed and
    // whatever default ACL its folder hands out to new files (the database
    // server's account has one there while it writes the raw file).
    void archiveIsItsOwnersAlone_data() {
        QTest::addColumn<int>("mode");           // the source's
        QTest::addColumn<QString>("folderAcl");  // the folder's default ACL, if any
        // In every row the archive must come out as 0600 with no extended ACL entries.
        QTest::newRow("shared source 0644") << 0644 << QString();
        QTest::newRow("group source 0640") << 0640 << QString();
        // Default entries on the folder that new files would inherit: rwx for the user nobody and
        // for the group, and read for others.
        QTest::newRow("private source, folder giving others rights")
            << 0600 << "d:u:nobody:rwx,d:g::rwx,d:o::r";
    }
    void archiveIsItsOwnersAlone() {
#ifdef Q_OS_WIN
        QSKIP("permission bits are POSIX");
#endif
        QFETCH(int, mode);
        QFETCH(QString, folderAcl);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), makeData("text", kBlock)));
        QFile::Permissions perms;
        // Maps only the octal bits these rows use onto Qt's flags: owner read and write, group
        // read, and other read.
        if (mode & 0400) perms |= QFile::ReadOwner | QFile::ReadUser;
        if (mode & 0200) perms |= QFile::WriteOwner | QFile::WriteUser;
        if (mode & 0040) perms |= QFile::ReadGroup;
        if (mode & 0004) perms |= QFile::ReadOther;
        QVERIFY(QFile::setPermissions(dir.filePath("a"), perms));
        if (!folderAcl.isEmpty())
            QCOMPARE(QProcess::execute("setfacl", {"-m", folderAcl, dir.path()}), 0);
        QVERIFY(compressFile(dir.filePath("a"), dir.filePath("a.z"), 5).ok);
        // 0600 is expected whatever the source's mode or the folder's defaults were.
        QCOMPARE(modeOf(dir.filePath("a.z")), 0600);
        // On failure the archive's ACL text is printed to show which entries leaked in.
        QVERIFY2(!hasExtendedAcl(dir.filePath("a.z")), qPrintable(aclOf(dir.filePath("a.z"))));
    }

    void failuresNameTheFileAndLeaveNothing_data() {
        QTest::addColumn<QString>("source");       // relative to the test folder
        QTest::addColumn<QString>("destination");  // relative to the test folder
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("named");  // what the error must mention
        QTest::addColumn<QString>("reason");  // and why, in Turkish
        // Each row gives a path the error must mention and a fragment of the reason it must
        // contain. The level row expects the rejected number itself.
        QTest::newRow("missing source") << "nosuch.bak"
                                        << "out/nosuch.bak.z" << 5 << "nosuch.bak" << "dosya bulunamadı";
        QTest::newRow("source is a folder") << "out"
                                            << "out/x.z" << 5 << "out" << "bir klasör";
        QTest::newRow("destination folder missing") << "in.bak"
                                                    << "absent/in.bak.z" << 5 << "absent" << "klasör bulunamadı";
        // in.bak is a regular file, so a path beneath it cannot be created.
        QTest::newRow("destination under a file") << "in.bak"
                                                  << "in.bak/x.z" << 5 << "x.z" << "bir dosya var";
        QTest::newRow("level out of range") << "in.bak"
                                            << "out/in.bak.z" << 10 << "10" << "Geçersiz";
    }
    void failuresNameTheFileAndLeaveNothing() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(int, level);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The "out" folder gives the destination rows an existing folder, and it is also the
        // folder used as a source in the second row.
        QVERIFY(QDir(dir.path()).mkdir("out"));
        QVERIFY(writeFile(dir.filePath("in.bak"), makeData("text", 2 * kBlock)));
        const CompressResult r =
            compressFile(dir.filePath(source), dir.filePath(destination), level);
        QVERIFY(!r.ok);
        QVERIFY(!r.cancelled);
        QVERIFY2(r.error.contains(named) && r.error.contains(reason), qPrintable(r.error));
        // Neither the destination folder nor the test folder may hold a part afterwards. entries()
        // skips folders, so "out" does not appear in the second list.
        QCOMPARE(entries(dir.filePath("out")), QStringList());
        QCOMPARE(entries(dir.path()), QStringList({"in.bak"}));
    }

#ifndef Q_OS_WIN
    // Once a process passes RLIMIT_FSIZE its writes fail. By default it also receives SIGXFSZ,
    // which would end the test run, so that signal is ignored during the call.
    void aFullDiskLeavesTheOldArchiveAndNoPart() {
        // A file-size limit makes writes fail the way a full disk does.
        QTemporaryDir dir;
        // Eight blocks of random data compress to roughly eight blocks, well past the three-block
        // limit.
        QVERIFY(writeFile(dir.filePath("in.bak"), makeData("random", 8 * kBlock)));
        const QByteArray old = "the archive of yesterday";
        QVERIFY(writeFile(dir.filePath("in.bak.z"), old));
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // The limit is lowered only for the current value; the hard limit stays as it was.
        small.rlim_cur = 3 * kBlock;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const CompressResult r = compressFile(dir.filePath("in.bak"), dir.filePath("in.bak.z"), 5);
        // Both the limit and the signal handler are restored before any check, because a failing
        // QVERIFY returns at once and would leave them in place for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains("in.bak.z"), qPrintable(r.error));
        // Yesterday's archive keeps its content byte for byte.
        QCOMPARE(readFile(dir.filePath("in.bak.z")), old);
        QCOMPARE(entries(dir.path()), QStringList({"in.bak", "in.bak.z"}));
    }
#endif

    // A disk that really fills up: the reason says so in Turkish, nothing is left.
    void aDiskThatFillsUpSaysSo() {
        // SmallDisk mounts a tiny file system. Without root it is not mounted and the case is
        // skipped.
        SmallDisk disk(64);
        if (!disk.mounted()) QSKIP("a small file system needs root to be mounted");
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("in.bak"), makeData("random", 8 * kBlock)));
        // The source stays on the ordinary temp folder; only the archive goes to the small disk.
        const CompressResult r = compressFile(dir.filePath("in.bak"), disk.filePath("in.bak.z"), 5);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains("in.bak.z") && r.error.contains("diskte yer kalmadı"),
                 qPrintable(r.error));
        // Even the part written before the disk filled is gone.
        QCOMPARE(entries(disk.path()), QStringList());
    }

    void aCancelLeavesTheOldArchiveAndNoPart() {
        QTemporaryDir dir;
        // Thirty blocks leave plenty of work after the cancel is raised at two blocks.
        QVERIFY(writeFile(dir.filePath("in.bak"), makeData("text", 30 * kBlock)));
        QVERIFY(writeFile(dir.filePath("in.bak.z"), "old"));
        std::atomic_bool cancel{false};
        const CompressResult r = compressFile(
            dir.filePath("in.bak"), dir.filePath("in.bak.z"), 5,
            [&](qint64 done, qint64) {
                // The same atomic is passed to compressFile by pointer, so the compressor sees the
                // flag raised from its own progress report.
                if (done >= 2 * kBlock) cancel = true;
            },
            &cancel, 2);
        QVERIFY(!r.ok);
        // A cancel is reported as cancelled, not merely as not ok.
        QVERIFY(r.cancelled);
        QCOMPARE(readFile(dir.filePath("in.bak.z")), QByteArray("old"));
        QCOMPARE(entries(dir.path()), QStringList({"in.bak", "in.bak.z"}));
    }

    void verificationCatchesDamage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("ok");
        QTest::newRow("intact") << "none" << true;
        QTest::newRow("a flipped byte") << "flip" << false;
        QTest::newRow("cut short") << "truncate" << false;
        QTest::newRow("trailing bytes") << "append" << false;
        QTest::newRow("another length") << "length" << false;
        QTest::newRow("another CRC") << "crc" << false;
        QTest::newRow("missing") << "remove" << false;
    }
    // The archive is damaged after a successful run, or the expected CRC and length are altered,
    // and then verifyArchive is asked to accept it.
    void verificationCatchesDamage() {
        QFETCH(QString, damage);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), makeData("text", 4 * kBlock)));
        const QString z = dir.filePath("a.z");
        const CompressResult r = compressFile(dir.filePath("a"), z, 5);
        QVERIFY(r.ok);
        QByteArray gz = readFile(z);
        quint32 crc = r.crc;
        qint64 length = r.length;
        // XOR with 0x55 changes four bits of the middle byte.
        if (damage == "flip") gz[gz.size() / 2] = char(gz[gz.size() / 2] ^ 0x55);
        if (damage == "truncate") gz.chop(100);
        // The archive's own first 20 bytes are appended after its end.
        if (damage == "append") gz += gz.left(20);
        // For the length and crc rows the file stays intact and only the expected values are one
        // off.
        if (damage == "length") ++length;
        if (damage == "crc") crc ^= 1;
        QVERIFY(writeFile(z, gz));
        // The file is rewritten first and then deleted, so verifyArchive meets a missing path.
        if (damage == "remove") QFile::remove(z);
        QString error;
        QCOMPARE(verifyArchive(z, crc, length, &error), ok);
        // Every rejection names the archive file.
        if (!ok) QVERIFY2(error.contains("a.z"), qPrintable(error));
    }

    void damageWhileWritingFailsTheCheck_data() {
        // 0 the header, 1.. the blocks, -1 the end: the deflate stream's
        // final block (2 bytes), then the trailer's CRC and length
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("offset");   // in the piece; -1 its middle
        QTest::addColumn<bool>("append");  // bytes after the piece instead of a flipped one
        QTest::addColumn<QString>("reason");
        QTest::newRow("the header") << 0 << 0 << false << "bozuk arşiv";
        // Whatever a flipped bit in the deflate data turns into, the check must notice it.
        QTest::newRow("a block in the middle") << 3 << -1 << false << "";
        QTest::newRow("the trailer's CRC") << -1 << 2 << false << "CRC ya da uzunluk tutmuyor";
        QTest::newRow("the trailer's length") << -1 << 6 << false << "CRC ya da uzunluk tutmuyor";
        QTest::newRow("bytes after the end") << -1 << 0 << true << "fazladan veri";
    }
    void damageWhileWritingFailsTheCheck() {
        QFETCH(int, piece);
        QFETCH(int, offset);
        QFETCH(bool, append);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Six blocks less 100 bytes. The hook is therefore called for the header (call 0), blocks
        // 1 to 6, and the end (call 7), which is the target whenever piece is -1.
        const int blocks = 6;
        QVERIFY(writeFile(dir.filePath("a"), makeData("text", blocks * kBlock - 100)));
        QVERIFY(writeFile(dir.filePath("a.z"), "old"));
        const int target = piece < 0 ? blocks + 1 : piece;
        int seen = 0;
        bool damaged = false;
        // The hook is called with the path being written and the byte range [from, to) of the
        // piece just written. Only the call whose index matches target alters the file.
        setArchiveWriteHookForTesting([&](const QString& path, qint64 from, qint64 to) {
            if (seen++ != target) return;
            QFile f(path);
            if (!f.open(QIODevice::ReadWrite)) return;
            if (append) {
                // Writes five bytes just past the piece, where nothing else should be.
                f.seek(to);
                damaged = f.write("extra", 5) == 5;
                return;
            }
            // In the end piece the final deflate block takes offsets 0 and 1. Offset 2 is
            // therefore the first CRC byte and offset 6, after the four CRC bytes, the first
            // length byte.
            const qint64 at = from + (offset < 0 ? (to - from) / 2 : offset);
            f.seek(at);
            const char c = f.read(1).at(0);
            f.seek(at);
            // XOR with 0x10 flips exactly one bit of the byte read back.
            damaged = f.write(QByteArray(1, char(c ^ 0x10))) == 1;
        });
        // The hook is cleared when the case returns, even through a failing check, so later cases
        // are not damaged.
        const auto unhook = qScopeGuard([] { setArchiveWriteHookForTesting({}); });
        const CompressResult r =
            compressFile(dir.filePath("a"), dir.filePath("a.z"), 5, {}, nullptr, 2);
        // Proves the hook really reached its piece; otherwise the failure checks below would be
        // meaningless.
        QVERIFY(damaged);
        QVERIFY(!r.ok);
        QVERIFY(!r.verified);
        QVERIFY(!r.cancelled);
        QVERIFY2(r.verifyError.contains("a.z") && r.verifyError.contains(reason),
                 qPrintable(r.verifyError));
        // When the read-back fails, its message becomes the run's error as well.
        QCOMPARE(r.error, r.verifyError);
        // The damaged archive never takes the final name; yesterday's stays.
        QCOMPARE(readFile(dir.filePath("a.z")), QByteArray("old"));
        QCOMPARE(entries(dir.path()), QStringList({"a", "a.z"}));
    }

    // Encrypted as it is written: the reference age tool and gzip give back
    // the source, the read-back proves it with the file key alone, and a byte
    // changed on its way to the disk fails the run's check.
    void encryptedArchivesOpenWithStandardTools_data() {
        // An empty source, several blocks, and the same size with damage written into the file on
        // its way.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("damage");
        QTest::newRow("empty") << qint64(0) << false;
        QTest::newRow("several blocks") << qint64(3 * kBlock + 77) << false;
        QTest::newRow("damaged on the way") << qint64(3 * kBlock + 77) << true;
    }
    void encryptedArchivesOpenWithStandardTools() {
        QFETCH(qint64, size);
        QFETCH(bool, damage);
        QTemporaryDir dir;
        const QByteArray source = makeData("text", size);
        QVERIFY(writeFile(dir.filePath("a"), source));
        QString why;
        // The returned key tests as false on failure, with the reason in why.
        const auto key = age::newKeyPair(&why);
        QVERIFY2(key, qPrintable(why));
        // The identity is written to a file so the age command-line tool can decrypt with it
        // below.
        QVERIFY(writeFile(dir.filePath("k"), age::identityFileText(*key, QDateTime::currentDateTimeUtc())));
        CompressOptions options;
        // Encrypts to the key's own recipient, so the identity in k can open the result.
        options.encryptTo = {*age::parseRecipient(key->recipient(), &why)};
        int pieces = 0;
        if (damage)
            setArchiveWriteHookForTesting([&](const QString& path, qint64 from, qint64 to) {
                // Only the second hook call is touched: the byte in the middle of that piece gets
                // its lowest bit flipped.
                if (++pieces != 2) return;
                QFile f(path);
                if (!f.open(QIODevice::ReadWrite)) return;
                f.seek((from + to) / 2);
                const char c = f.read(1).at(0);
                f.seek((from + to) / 2);
                f.write(QByteArray(1, char(c ^ 1)));
            });
        const auto unhook = qScopeGuard([] { setArchiveWriteHookForTesting({}); });
        const QString z = dir.filePath("a.z.age");
        // The options overload, with no callback and no cancel flag.
        const CompressResult r = compressFile(dir.filePath("a"), z, 5, {}, nullptr, options);
        if (damage) {
            QVERIFY(!r.ok);
            QVERIFY2(r.verifyError.contains("a.z.age") && r.verifyError.contains(QString::fromUtf8("doğrulanamadı")),
                     qPrintable(r.verifyError));
            // Neither an archive nor a part is left; only the source and the key file remain.
            QCOMPARE(entries(dir.path()), QStringList({"a", "k"}));
            return;
        }
        QVERIFY2(r.ok && r.verified && r.encrypted, qPrintable(r.error));
        const QByteArray file = readFile(z);
        QCOMPARE(r.archiveSize, qint64(file.size()));
        // Size and digest are those of the encrypted file as it lies on disk.
        QCOMPARE(r.sha256, QCryptographicHash::hash(file, QCryptographicHash::Sha256));
        // The file begins with the age format's header line.
        QVERIFY(file.startsWith("age-encryption.org/v1\n"));
        QProcess p;
        p.setStandardOutputFile(dir.filePath("a.back"));
        // The paths go to the shell as $1 and $2 rather than being spliced into the command, so
        // any characters in them pass through unchanged. The pipeline's exit code is gzip's, but
        // the byte comparison below also catches a failed decrypt.
        p.start("sh", {"-c", "age -d -i \"$1\" \"$2\" | gzip -dc", "sh", dir.filePath("k"), z});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(readFile(dir.filePath("a.back")) == source);
    }

#ifndef Q_OS_WIN
    void onlyTheWorkersYield_data() {
        QTest::addColumn<bool>("background");
        QTest::newRow("background") << true;
        QTest::newRow("normal, for measurements") << false;
    }
    void onlyTheWorkersYield() {
        // The compression workers and the read-back yield to a busy server;
        // the calling thread (a window's, in a tool) keeps its priority.
        QFETCH(bool, background);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), makeData("text", 8 * kBlock)));
        // The kernel thread id of the calling thread, needed because these Linux calls work per
        // thread.
        const pid_t self = pid_t(syscall(SYS_gettid));
        // getpriority can legitimately return -1, so errno is cleared before the call.
        errno = 0;
        const int niceBefore = getpriority(PRIO_PROCESS, id_t(self));
        // Shifting the ioprio_get value right by 13 keeps only its class bits. A class of 3 is
        // counted below as yielding.
        auto ioClass = [](pid_t tid) { return int(syscall(SYS_ioprio_get, 1, tid) >> 13); };
        const int ioBefore = ioClass(self);
        int yielding = -1;
        CompressOptions options;
        // Two workers, so a background run should show three yielding threads, the read-back
        // counted in.
        options.threads = 2;
        options.background = background;
        const CompressResult r = compressFile(
            dir.filePath("a"), dir.filePath("a.z"), 5,
            [&](qint64, qint64) {
                // Only the first progress report scans. yielding stays at -1 until then, and any
                // later report leaves the count alone.
                if (yielding >= 0) return;
                yielding = 0;
                const QStringList tasks =
                    QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                for (const QString& t : tasks) {
                    const pid_t tid = t.toInt();
                    // A thread counts as yielding only when all three hold: SCHED_IDLE, nice 19,
                    // and IO class 3. The calling thread is excluded.
                    if (tid != self && sched_getscheduler(tid) == SCHED_IDLE &&
                        getpriority(PRIO_PROCESS, id_t(tid)) == 19 && ioClass(tid) == 3)
                        ++yielding;
                }
            },
            nullptr, options);
        QVERIFY2(r.ok, qPrintable(r.error));
        // With background off, no thread may have yielded.
        QCOMPARE(yielding, background ? options.threads + 1 : 0);
        // The calling thread keeps its normal policy, nice value and IO class after the run.
        QCOMPARE(sched_getscheduler(self), SCHED_OTHER);
        QCOMPARE(getpriority(PRIO_PROCESS, id_t(self)), niceBefore);
        QCOMPARE(ioClass(self), ioBefore);
    }
#endif

    void everyLevelWritesOneMember_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("dengeli") << "dengeli" << QByteArray("text");
        QTest::newRow("hizli") << "hizli" << QByteArray("text");
        QTest::newRow("siki") << "siki" << QByteArray("text");
        // Stored blocks need more room than deflate's own bound at some levels.
        QTest::newRow("hizli, incompressible") << "hizli" << QByteArray("random");
        QTest::newRow("Turkish letters, any case") << QString::fromUtf8("HIZLI") << QByteArray("text");
    }
    void everyLevelWritesOneMember() {
        QFETCH(QString, word);
        QFETCH(QByteArray, kind);
        // An unknown word yields an empty result, which the check below rejects.
        const auto level = parseCompressionLevel(word);
        QVERIFY(level);
        QTemporaryDir dir;
        const QByteArray data = makeData(kind, 9 * kBlock + 321);
        QVERIFY(writeFile(dir.filePath("a"), data));
        // One Compressor is run twice. The first run, at Dengeli, gives the baseline size, and the
        // second uses the parsed level.
        Compressor c;
        QSignalSpy done(&c, &Compressor::finished);
        c.start(dir.filePath("a"), dir.filePath("a.z"), CompressionLevel::Dengeli);
        QVERIFY(done.wait(60000));
        const qint64 balanced = QFileInfo(dir.filePath("a.z")).size();
        c.start(dir.filePath("a"), dir.filePath("b.z"), *level);
        QVERIFY(done.wait(60000));
        // last() is the second run's finished signal, holding the result for b.z.
        const auto r = done.last().first().value<CompressResult>();
        QVERIFY2(r.ok && r.verified, qPrintable(r.error));
        QCOMPARE(QProcess::execute("gzip", {"-t", dir.filePath("b.z")}), 0);
        QByteArray back;
        QVERIFY(inflateOneMember(readFile(dir.filePath("b.z")), &back));
        QVERIFY(back == data);
        const double ratio = double(r.archiveSize) / double(balanced);
        // Siki may not come out larger than the baseline.
        if (*level == CompressionLevel::Siki) QVERIFY2(ratio <= 1.0, qPrintable(QString::number(ratio)));
        if (*level == CompressionLevel::Hizli) {
            // Faster, not much larger; and not simply zlib's level 5 again.
            QVERIFY2(ratio <= (kind == "text" ? 1.25 : 1.02), qPrintable(QString::number(ratio)));
            if (kind == "text") QVERIFY(r.archiveSize != balanced);
        }
    }

    void unknownLevelWordsAreRefused_data() {
        QTest::addColumn<QString>("word");
        QTest::newRow("empty") << "";
        // A bare number, an English word and a word that merely begins with a valid one must all
        // be refused.
        QTest::newRow("a number") << "5";
        QTest::newRow("English") << "fast";
        QTest::newRow("another word") << "hizlica";
    }
    void unknownLevelWordsAreRefused() {
        QFETCH(QString, word);
        QVERIFY(!parseCompressionLevel(word));
    }

    // A source still being written: the archive is what the file finally
    // holds, whatever the writer did on the way, and the proof at the end
    // is what made it so.
    void followedSourceEndsAsTheFinalFile_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("fast");
        QTest::newRow("appended") << "append" << false << false;
        QTest::newRow("sized first, zeros ahead") << "presize" << false << false;
        QTest::newRow("first block written again") << "first" << false << false;
        QTest::newRow("a middle block changed") << "middle" << false << false;
        QTest::newRow("first block written again, encrypted") << "first" << true << false;
        QTest::newRow("a middle block changed, fast") << "middle" << false << true;
        QTest::newRow("cut shorter at the end") << "shrink" << false << false;
    }
    void followedSourceEndsAsTheFinalFile() {
        QFETCH(QString, how);
        QFETCH(bool, encrypted);
        QFETCH(bool, fast);
        QTemporaryDir dir;
        const int blocks = 12;
        const QByteArray data = makeData("text", blocks * kBlock + 4321);
        const QString src = dir.filePath("db.bak"), dst = dir.filePath("db.bak.z");
        // Opening WriteOnly truncates, so the follower starts from an empty file.
        QFile raw(src);
        QVERIFY(raw.open(QIODevice::WriteOnly));
        if (how == "presize" || how == "shrink") {
            // presize sizes the file to its full length first, leaving zeros ahead of the writer.
            // shrink makes it three blocks longer and cuts it back at the end.
            QVERIFY(raw.resize(data.size() + (how == "shrink" ? 3 * kBlock : 0)));
        }
        std::optional<age::KeyPair> key;
        CompressOptions options;
        options.threads = 2;
        options.fast = fast;
        // The SourceFollow is shared by this thread and the compressor. finalize says the writer
        // is done, and abandon in the guard below releases the follower so the join cannot hang
        // after an early return.
        options.follow = std::make_shared<SourceFollow>();
        if (encrypted) {
            key = age::newKeyPair(nullptr);
            QVERIFY(key);
            options.encryptTo = {*age::parseRecipient(key->recipient(), nullptr)};
        }
        std::atomic<qint64> compressed{0};
        CompressResult r;
        std::thread worker([&] {
            // The compressor runs on its own thread while this one plays the writer. The atomic
            // carries progress back.
            r = compressFile(src, dst, 5, [&](qint64 d, qint64) { compressed = d; }, nullptr, options);
        });
        const auto joined = qScopeGuard([&] {
            options.follow->abandon();
            if (worker.joinable()) worker.join();
        });
        auto waitFor = [&](qint64 bytes) {
            // Polls every 10 ms up to 6000 times, about a minute, and then reports whether the
            // follower reached the given byte count.
            for (int i = 0; i < 6000 && compressed < bytes; ++i) QThread::msleep(10);
            return compressed >= bytes;
        };
        // The first half, then a pause until the follower has taken some of it.
        QVERIFY(raw.write(data.left(6 * kBlock)) == 6 * kBlock && raw.flush());
        // The result is kept and checked only after the join, so a timeout cannot leave the worker
        // running.
        const bool followed = waitFor(3 * kBlock);
        QVERIFY(raw.write(data.mid(6 * kBlock)) == data.size() - 6 * kBlock && raw.flush());
        QByteArray final = data;
        if (how == "first" || how == "middle") {
            // What the server comes back to: after the follower compressed it.
            const qint64 at = how == "first" ? 100 : 7 * kBlock + 5;
            // Waits until the follower has compressed past the spot, so the old bytes there are
            // already in the archive.
            QVERIFY(waitFor(at + kBlock));
            // The expected content takes the same eleven bytes as the file.
            final.replace(at, 11, "YENIDEN YAZ");
            QVERIFY(raw.seek(at) && raw.write("YENIDEN YAZ") == 11 && raw.flush());
        }
        if (how == "shrink") QVERIFY(raw.resize(data.size()));
        raw.close();
        options.follow->finalize();
        worker.join();
        QVERIFY2(r.ok && r.verified, qPrintable(r.error));
        QVERIFY(followed);
        // At least the three blocks waited for above were compressed before the writer finished.
        QVERIFY(r.compressedWhileWriting >= 3 * kBlock);
        QCOMPARE(r.length, qint64(final.size()));
        // Appending or filling in presized zeros needs no block redone. A rewrite in the first or
        // middle rows must redo exactly two; the shrink row's count is not checked.
        if (how == "append" || how == "presize") QCOMPARE(r.recompressedBlocks, 0);
        else if (how != "shrink") QCOMPARE(r.recompressedBlocks, 2);
        QByteArray gz = readFile(dst);
        if (encrypted) {
            // Decrypts in memory with the generated identity and then inflates the plaintext like
            // a plain archive.
            auto d = age::Decryptor::withIdentities({*key});
            QByteArray plain;
            QString why;
            QVERIFY2(d->update(gz.constData(), gz.size(), &plain, &why) && d->finish(&plain, &why),
                     qPrintable(why));
            gz = plain;
        } else {
            QCOMPARE(QProcess::execute("gzip", {"-t", dst}), 0);
        }
        QByteArray back;
        QVERIFY(inflateOneMember(gz, &back));
        QVERIFY(back == final);
        QCOMPARE(entries(dir.path()), QStringList({"db.bak", "db.bak.z"}));
    }

    void compressorReportsThroughQueuedSignals() {
        QTemporaryDir dir;
        const QByteArray data = makeData("text", 12 * kBlock);
        QVERIFY(writeFile(dir.filePath("a"), data));
        Compressor c;
        QSignalSpy done(&c, &Compressor::finished);
        QSignalSpy progress(&c, &Compressor::progress);
        c.start(dir.filePath("a"), dir.filePath("a.z"), CompressionLevel::Dengeli);
        // wait() runs the event loop, which is needed to deliver the queued signals.
        QVERIFY(done.wait(60000));
        QCOMPARE(done.size(), 1);
        const auto r = done.first().first().value<CompressResult>();
        QVERIFY2(r.ok, qPrintable(r.error));
        // The compressor is no longer busy once finished has arrived.
        QVERIFY(!c.busy());
        QVERIFY(!progress.isEmpty());
        // The last progress report covers the whole source.
        QCOMPARE(progress.last().first().toLongLong(), qint64(data.size()));
        // A second file through the same compressor; a failure comes back as a result.
        c.start(dir.filePath("nosuch"), dir.filePath("nosuch.z"), CompressionLevel::Dengeli);
        QVERIFY(done.wait(60000));
        // The missing source still produces exactly one further finished signal, carrying ok
        // false.
        QVERIFY(!done.last().first().value<CompressResult>().ok);
    }

    void deletingTheCompressorMidwayRemovesThePart() {
        QTemporaryDir dir;
        // Large enough that progress comes before the end.
        QVERIFY(writeFile(dir.filePath("big"), makeData("text", 200 * kBlock)));
        auto* c = new Compressor;
        QSignalSpy progress(c, &Compressor::progress);
        c->start(dir.filePath("big"), dir.filePath("big.z"), CompressionLevel::Dengeli);
        QVERIFY(progress.wait(60000));
        // Deleting the object while it works must clean up behind it.
        delete c;
        // Either the archive was already whole, or there is none; never a part.
        const QStringList left = entries(dir.path());
        QVERIFY2(left == QStringList({"big"}) || left == QStringList({"big", "big.z"}),
                 qPrintable(left.join(", ")));
        // If an archive remains it has to be complete.
        if (left.size() == 2) QCOMPARE(QProcess::execute("gzip", {"-t", dir.filePath("big.z")}), 0);
    }
};

// Creates a QCoreApplication without a GUI and runs every slot. The moc include is needed because
// this Q_OBJECT class is declared in the .cpp file.
QTEST_GUILESS_MAIN(TstCompressor)
#include "tst_compressor.moc"
