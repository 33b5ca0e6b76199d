// The detail log: one event per line, whatever the text holds and however
// the file was left.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "log/detaillog.h"
#include "support/files.h"

using namespace morvane;
using namespace morvane::testing;

class TstDetailLog : public QObject {
    Q_OBJECT
private slots:
    // The first row starts from a file whose last line has no line break, so the first event has
    // to begin on a new line of its own. The other rows put line breaks of many kinds inside the
    // event texts.
    void everyLineIsOneEvent_data() {
        QTest::addColumn<QByteArray>("before");  // what the file held
        QTest::addColumn<QStringList>("events");
        QTest::newRow("a failure after a line cut short")
            << QByteArray("12.03.2024 10:00:00  a.txt: aynı adlı arşiv (/yedek/a.txt.z) bu "
                          "yedeklemede zaten yazıldı")
            << QStringList{"YEDEKLEME İŞLEMİ YAPILAMADI !",
                           "Database yedeği alınamadı: Sunucuya ulaşılamadı"};
        QTest::newRow("line feeds in a text, one at its end")
            << QByteArray()
            << QStringList{"Database yedeği alınamadı:\nsunucunun sözleri\n", "sonraki"};
        QTest::newRow("a server's CR LF and a lone CR")
            << QByteArray() << QStringList{"Msg 3201, Level 16\r\nCannot open\rbackup device.\r"};
        QTest::newRow("Unicode separators, vertical tabs and form feeds")
            << QByteArray() << QStringList{"bir\u2028iki\u2029üç\u0085dört\vbeş\faltı"};
    }
    void everyLineIsOneEvent() {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, events);
        QTemporaryDir dir;
        const QString path = dir.filePath(DetailLog::fileName());
        QVERIFY(writeFile(path, before));
        const DetailLog log(path);
        QVERIFY(log.append(events.first()));
        // The rest of the events go through the list overload; with a single event that list is
        // empty, and its result is not required to be true.
        QVERIFY(log.append(events.mid(1)) || events.size() == 1);

        // Split as any reader might: every piece is one event with its stamp.
        static const QRegularExpression anyBreak(
            QStringLiteral("\\r\\n|[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
        // A stamp is 19 characters, "dd.MM.yyyy HH:mm:ss", then two spaces, then the event's first
        // non-space character.
        static const QRegularExpression stamp(
            QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  \\S"));
        // The break pattern puts CR LF first, so that pair counts as a single break and not as two
        // empty lines.
        QStringList lines = QString::fromUtf8(readFile(path)).split(anyBreak);
        // A file whose last line ends with a break splits into a trailing empty piece.
        QCOMPARE(lines.takeLast(), QString());  // the last line is ended too
        // One line per event, plus the old cut line when there was one. That holds only if append
        // started its first event on a new line.
        QCOMPARE(lines.size(), events.size() + (before.isEmpty() ? 0 : 1));
        if (!before.isEmpty()) QCOMPARE(lines.takeFirst(), QString::fromUtf8(before));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            QCOMPARE(lines[i].mid(21).simplified(),
                     QString(events[i]).replace(anyBreak, " ").simplified());
        }
    }
};

QTEST_GUILESS_MAIN(TstDetailLog)
#include "tst_detaillog.moc"
