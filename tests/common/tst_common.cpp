/*
 * Tests shared helpers: a file removal that frees the name at once and may keep an open handle,
 * single-byte conversion of Turkish text in fixed-width fields, day.month.year date-time text, and
 * dot-grouped numbers. Each slot stands alone, and the grouped-number slot takes its rows from its
 * _data partner.
 */
#include <QTest>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "common/ansi.h"
#include "common/texts.h"
#include "platform/durable.h"

using namespace morvane;

class TstCommon : public QObject {
    Q_OBJECT
private slots:
    void removedFileNameGoesAtOnceItsBytesWhenLetGo() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Muhasebe"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1 << 20 is 1048576 bytes, so the size check on the held handle below shows that all the
        // content is still reachable after the name is gone.
        QVERIFY(f.write(QByteArray(1 << 20, 'x')) == 1 << 20);
        f.close();
        QString why;
        std::unique_ptr<QFile> held;
        QVERIFY(removeFileHoldingBlocks(path, &why, &held));
        QVERIFY(why.isEmpty());
        // A new run may take the name at once.
        QVERIFY(!QFileInfo::exists(path));
        // The call may leave held empty, so the handle is checked only when one is returned; reset
        // then destroys the QFile, which closes it.
        if (held) {
            QVERIFY(held->isOpen());
            QCOMPARE(held->size(), qint64(1 << 20));
            held.reset();
        }
        // A name that is not there is a failure with a reason, holding nothing.
        QVERIFY(!removeFileHoldingBlocks(path, &why, &held));
        QVERIFY(!why.isEmpty());
        QVERIFY(!held);
    }
    void ansiTurkishLetters() {
        QCOMPARE(toAnsi(QStringLiteral("ĞÜŞİÖÇğüşıöç")),
                 QByteArray::fromHex("d0dcdeddd6c7f0fcfefdf6e7"));
        QCOMPARE(fromAnsi(QByteArray::fromHex("d0dcdeddd6c7f0fcfefdf6e7")), QStringLiteral("ĞÜŞİÖÇğüşıöç"));
    }
    void ansiFieldPadsCutsAndFlagsUnmappable() {
        // Two letters become two bytes and three spaces pad them to width 5; the next line shows
        // that a longer value is cut to the width, not refused.
        QCOMPARE(ansiField(QStringLiteral("Şa"), 5), QByteArray("\xde" "a   "));
        QCOMPARE(ansiField(QStringLiteral("abcdef"), 4), QByteArray("abcd"));
        QVERIFY(fitsAnsiField(QStringLiteral("Dükkânı"), 7));
        QVERIFY(!fitsAnsiField(QStringLiteral("Dükkânı"), 6));
        // Letters with no single-byte form fail however wide the field is.
        QVERIFY(!fitsAnsiField(QStringLiteral("数据"), 40));
    }
    void generalDateTimeAndMidnight() {
        QCOMPARE(generalDateTime(QDateTime(QDate(2005, 3, 30), QTime(22, 36, 5))),
                 QStringLiteral("30.03.2005 22:36:05"));
        // A time of exactly midnight drops the time part, and parsing a bare date gives midnight
        // back, so both forms round-trip.
        QCOMPARE(generalDateTime(QDateTime(QDate(2005, 3, 30), QTime(0, 0))), QStringLiteral("30.03.2005"));
        QCOMPARE(parseGeneralDateTime(QStringLiteral("30.03.2005 22:36:05")),
                 QDateTime(QDate(2005, 3, 30), QTime(22, 36, 5)));
        QCOMPARE(parseGeneralDateTime(QStringLiteral("30.03.2005")), QDateTime(QDate(2005, 3, 30), QTime(0, 0)));
        QVERIFY(!parseGeneralDateTime(QStringLiteral("dün")).isValid());
    }
    void groupedNumbers_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        // Zero formats as an empty string, not a digit; 1234567 is grouped in threes from the
        // right with dots.
        QTest::newRow("zero is empty") << qint64(0) << QString();
        QTest::newRow("small") << qint64(999) << QStringLiteral("999");
        QTest::newRow("grouped") << qint64(1234567) << QStringLiteral("1.234.567");
    }
    void groupedNumbers() {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(groupedNumber(n), text);
    }
};

QTEST_GUILESS_MAIN(TstCommon)
#include "tst_common.moc"
