/*
 * Tests ActivityLog, the log of fixed-size records that the program appends to. Each append writes
 * one 60-byte record: 16 bytes of date, a message padded or cut to 43 bytes, and one code byte.
 * LogKaydi::decode turns such a record back into its code and message. The tests also cover
 * appends after a torn tail, a full disk that leaves earlier records untouched, clearing while the
 * log stays open, and an open that fails. The full-disk test needs a SmallDisk mount, so it is
 * skipped when that cannot be mounted.
 */
#include <QTemporaryDir>
#include <QTest>

#include "log/activitylog.h"
#include "support/smalldisk.h"

using namespace morvane;
using namespace morvane::testing;

namespace {
// Gives an empty array when the file cannot be opened, so a missing file fails the comparison
// instead of stopping the test.
QByteArray fileBytes(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Its seconds never reach a record: the expected bytes below carry only "22:36".
const QDateTime kAt(QDate(2005, 3, 30), QTime(22, 36, 41));
}  // namespace

class TstActivityLog : public QObject {
    Q_OBJECT
private slots:
    // Worked layout for the first row: "30.03.2005 22:36" is 16 bytes, "BAĞLANTI KURULDU" is 16
    // letters, one byte each, plus 27 spaces makes 43, and the code byte brings it to 60. The
    // second row has 32 letters plus 11 spaces. The third cuts 46 characters to 43. At midnight
    // the date stands alone with 6 spaces.
    void recordsAreByteExact_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kod");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("connection, Turkish letters")
            << kAt << QStringLiteral("BAĞLANTI KURULDU") << 0
            << QByteArray("30.03.2005 22:36" "BA\xd0LANTI KURULDU" + QByteArray(27, ' ') + QByteArray(1, '\0'));
        QTest::newRow("completed")
            << kAt << QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ") << 1
            << QByteArray("30.03.2005 22:36" "YEDEKLEME \xdd\xdeLEM\xdd BA\xde" "ARIYLA B\xddTT\xdd" + QByteArray(11, ' ') +
                          "\x01");
        QTest::newRow("long message cut at 43")
            << kAt << QStringLiteral("0123456789012345678901234567890123456789012XYZ") << 4
            << QByteArray("30.03.2005 22:36" "0123456789012345678901234567890123456789012" "\x04");
        QTest::newRow("midnight: the date alone")
            << QDateTime(QDate(2005, 3, 31), QTime(0, 0)) << QStringLiteral("PROGRAM SONLANDIRILDI") << 3
            << QByteArray("31.03.2005      " "PROGRAM SONLANDIRILDI" + QByteArray(22, ' ') + "\x03");
    }
    void recordsAreByteExact() {
        QFETCH(QDateTime, when);
        QFETCH(QString, message);
        QFETCH(int, kod);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        ActivityLog log;
        QVERIFY(log.open(dir.filePath("yedekleme.log")));
        QVERIFY(log.append(quint8(kod), message, when));
        // Checks the expected data itself, so a miscounted row fails here and not as a confusing
        // byte mismatch.
        QCOMPARE(expected.size(), 60);
        QCOMPARE(fileBytes(log.path()), expected);
        // Round trip: the decoded message equals the input cut to 43 characters, so decode must
        // drop the space padding.
        const LogKaydi k = LogKaydi::decode(expected);
        QCOMPARE(k.kod, quint8(kod));
        QCOMPARE(k.aciklama, message.left(43));
    }

    void appendsAtRecordBoundariesAndOverwritesTornTail() {
        QTemporaryDir dir;
        const QString p = dir.filePath("yedekleme.log");
        ActivityLog log;
        QVERIFY(log.open(p));
        for (int i = 0; i < 10; ++i) QVERIFY(log.append(1, QStringLiteral("E%1").arg(i), kAt));
        // Ten whole records make 10 × 60 = 600 bytes.
        QCOMPARE(QFileInfo(p).size(), 600);
        // A crash in the middle of the eleventh write leaves 37 bytes behind.
        {
            QFile f(p);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(37, 'x'));
        }
        // 637 bytes hold 10 whole records, and the 37-byte tail does not count as one.
        QCOMPARE(log.recordCount(), 10);
        // The new record goes at offset 600, over the junk, which gives 660 bytes with no 'x'
        // left.
        QVERIFY(log.append(4, QStringLiteral("SONRA"), kAt));
        const QByteArray all = fileBytes(p);
        QCOMPARE(all.size(), 660);
        QCOMPARE(LogKaydi::decode(all.mid(600, 60)).aciklama, QStringLiteral("SONRA"));
        QVERIFY(!all.contains('x'));
        // Even a tail of more than one record's worth is never left behind the new entry.
        log.close();
        {
            QFile f(p);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(59, 'y'));
        }
        QVERIFY(log.open(p));
        QVERIFY(log.append(0, QStringLiteral("SON"), kAt));
        // 660 + 59 = 719 bytes; the reopened log still writes at 660, so one record makes 720 and
        // not 779.
        QCOMPARE(QFileInfo(p).size(), 720);
    }

    // A full disk costs nothing already written: a record that cannot be
    // written whole leaves the log as it was, the failure says why, and the
    // next entry, once there is room, is the next whole record.
    void aFullDiskLeavesTheLogAsItWas() {
        SmallDisk disk(16);
        if (!disk.mounted()) QSKIP("a small file system needs root to be mounted");
        const QString path = disk.filePath("yedekleme.log");
        ActivityLog log;
        QVERIFY(log.open(path));
        // 68 records, 4080 bytes, make the history that must survive.
        for (int i = 0; i < 68; ++i) QVERIFY(log.append(1, QStringLiteral("YEDEKLEME %1").arg(i), kAt));
        const QByteArray history = fileBytes(path);
        QCOMPARE(history.size(), 68 * 60);
        // Fill what is left of the disk.
        QFile filler(disk.filePath("doldurucu"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4096-byte blocks until a write or flush comes up short, which uses up the room
        // left on the file system.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        bool anyFailed = false;
        // Some room may remain for a record, so any attempt may succeed. Each failed one must
        // leave a file of whole records that still begins with the history.
        for (int i = 0; i < 3; ++i) {
            if (log.append(4, QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"), kAt)) continue;
            anyFailed = true;
            QVERIFY2(log.errorString().contains("diskte yer kalmadı"), qPrintable(log.errorString()));
            QCOMPARE(fileBytes(path).size() % 60, 0);
            QVERIFY(fileBytes(path).startsWith(history));
        }
        // At least one of the three appends has to hit the full disk, or the test proved nothing.
        QVERIFY(anyFailed);
        QVERIFY(QFile::remove(disk.filePath("doldurucu")));
        // With room back, the next record is whole: the size stays a multiple of 60 and the last
        // byte is its code, 3.
        QVERIFY(log.append(3, QStringLiteral("PROGRAM SONLANDIRILDI"), kAt));
        const QByteArray after = fileBytes(path);
        QVERIFY(after.startsWith(history));
        QCOMPARE(after.size() % 60, 0);
        QCOMPARE(quint8(after.back()), quint8(3));
    }

    // Clearing truncates to zero bytes but keeps the log open, so the next append is counted as
    // record one.
    void clearStartsOverAtRecordOne() {
        QTemporaryDir dir;
        ActivityLog log;
        QVERIFY(log.open(dir.filePath("yedekleme.log")));
        QVERIFY(log.append(1, QStringLiteral("A"), kAt));
        QVERIFY(log.clear());
        QCOMPARE(QFileInfo(log.path()).size(), 0);
        QVERIFY(log.isOpen());
        QVERIFY(log.append(3, QStringLiteral("B"), kAt));
        QCOMPARE(log.recordCount(), 1);
    }

    void unopenableLogSaysWhy() {
        ActivityLog log;
        // The folder does not exist under /proc, so the file cannot be created; open returns false
        // and must leave a reason in errorString.
        QVERIFY(!log.open(QStringLiteral("/proc/nonexistent-dir/yedekleme.log")));
        QVERIFY(!log.errorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstActivityLog)
#include "tst_activitylog.moc"
