/*
 * Tests the fixed-width list file: each entry becomes one record of kListeKaydiBoyu bytes in the
 * Windows-1254 code page, with the name at offset 0, the path at 40 and the size text at 280, all
 * space-padded. The tests cover a byte-exact round trip against a stored fixture, offsets and
 * padding, missing and shrinking files, failed and interrupted saves, locale grouping of the size
 * text, and the checks that refuse entries which would not decode back unchanged.
 */
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include "settings/listfile.h"

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace morvane;

namespace {

// An unopenable or absent file reads as an empty array, so comparisons against it fail visibly
// instead of aborting.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// MORVANE_SOURCE_DIR is a string literal joined to the data folder at compile time, so fixtures
// are read from the source tree, not the build tree.
QString fixture(const char* name) {
    return QStringLiteral(MORVANE_SOURCE_DIR "/tests/settings/data/") + QLatin1String(name);
}

// Row i gets the size text "i+1 Byte", so no generated row uses the digit-less zero form.
QList<ListeKaydi> rowsOf(int n) {
    QList<ListeKaydi> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({QStringLiteral("dosya%1.txt").arg(i),
                        QStringLiteral("/veri/dosya%1.txt").arg(i),
                        QStringLiteral("%1 Byte").arg(i + 1)});
    return rows;
}

}  // namespace

class TstListFile : public QObject {
    Q_OBJECT

private slots:
    void fixtureRoundTripsByteForByte() {
        // 650 bytes: two whole records and a partial one, which is ignored.
        const QByteArray original = readAll(fixture("liste-650.ini"));
        QCOMPARE(original.size(), 650);
        bool ok = false;
        const QList<ListeKaydi> rows = readListFile(fixture("liste-650.ini"), &ok);
        QVERIFY(ok);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], (ListeKaydi{QStringLiteral("Şirket Arşivi.mdb"),
                                      QStringLiteral("C:\\Veriler\\Muhasebe\\Şirket Arşivi.mdb"),
                                      QStringLiteral("1.234.567 Byte")}));
        QCOMPARE(rows[1],
                 (ListeKaydi{QStringLiteral("ÖZGÜR çiğdem ılık.txt"),
                             QStringLiteral("D:\\Kullanıcılar\\İpek\\ÖZGÜR çiğdem ılık.txt"),
                             QStringLiteral(" Byte")}));

        QTemporaryDir dir;
        const QString out = dir.filePath("liste.ini");
        QVERIFY(writeListFile(out, rows));
        // Two 300-byte records make 600 bytes; the 50 trailing bytes of the partial record are not
        // written back, so only the first 600 bytes of the fixture must match.
        QCOMPARE(readAll(out), original.left(600));
        QCOMPARE(readListFile(out), rows);
    }

    void fieldsSitAtTheirOffsetsInWindows1254() {
        const QByteArray r =
            encodeListeKaydi({QStringLiteral("ğ"), QStringLiteral("Ş"), QStringLiteral("1 Byte")});
        // Each character is one byte here, which puts the name's first byte at 0, the path's at 40
        // and the size text at 280.
        QCOMPARE(r.size(), kListeKaydiBoyu);
        QCOMPARE(r.at(0), char(0xf0));
        QCOMPARE(r.at(40), char(0xde));
        QCOMPARE(r.mid(280, 6), QByteArray("1 Byte"));
        // The one-byte name fills its 40-byte field with 39 padding spaces.
        QCOMPARE(r.mid(1, 39), QByteArray(39, ' '));
        // Only the padding spaces go; a tab inside a name stays.
        const ListeKaydi k =
            decodeListeKaydi(encodeListeKaydi({QStringLiteral("a\tb"), QStringLiteral("x"), {}}));
        QCOMPARE(k.dosyaAdi, QStringLiteral("a\tb"));
    }

    void absentFileIsAnEmptyList() {
        QTemporaryDir dir;
        const QString path = dir.filePath("liste.ini");
        bool ok = false;
        // Reading a missing file counts as success, and it leaves an empty file at that path.
        QVERIFY(readListFile(path, &ok).isEmpty());
        QVERIFY(ok);
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void shorterListLeavesNoStaleRecords() {
        QTemporaryDir dir;
        const QString path = dir.filePath("liste.ini");
        QVERIFY(writeListFile(path, rowsOf(3)));
        QVERIFY(writeListFile(path, rowsOf(1)));
        // One record is 300 bytes, so the file must be truncated, not overwritten in place with
        // the old third record left at the end.
        QCOMPARE(QFileInfo(path).size(), 300);
        QVERIFY(writeListFile(path, {}));
        QCOMPARE(QFileInfo(path).size(), 0);
        // Hidden is included so that a leftover dot-named temporary file would also show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"liste.ini"});
    }

    void failedSaveKeepsTheOldListAndSaysWhy() {
        QTemporaryDir dir;
        QString why;
        // The parent folder does not exist, so the write fails and must fill in a reason.
        QVERIFY(!writeListFile(dir.filePath("yok/liste.ini"), rowsOf(1), &why));
        QVERIFY(!why.isEmpty());
        // A folder where the file should be cannot be replaced either.
        QVERIFY(QDir(dir.path()).mkdir("liste.ini"));
        QVERIFY(!writeListFile(dir.filePath("liste.ini"), rowsOf(1), &why));
        QVERIFY(QFileInfo(dir.filePath("liste.ini")).isDir());
    }

    // The save is cut short (the process dies) after each of its steps: the
    // list on disk is always the old one, and the next save still works.
    void interruptedSaveNeverLosesTheList_data() {
        // stopAt is compared with the step number the save reports to its callback: 0 once opened,
        // then one step per record (five rows give 1 to 5), then 6 after syncing.
        QTest::addColumn<int>("stopAt");
        QTest::newRow("opened") << 0;
        QTest::newRow("after record 1") << 1;
        QTest::newRow("after record 3") << 3;
        QTest::newRow("after the last record") << 5;
        QTest::newRow("synced, before the rename") << 6;
    }
    void interruptedSaveNeverLosesTheList() {
#ifndef Q_OS_UNIX
        QSKIP("needs fork()");
#else
        QFETCH(int, stopAt);
        QTemporaryDir dir;
        const QString path = dir.filePath("liste.ini");
        QVERIFY(writeListFile(path, rowsOf(2)));
        const QByteArray old = readAll(path);

        // A forked child can _exit in the middle of the save, so no destructor or cleanup runs,
        // much as if the process were killed.
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            writeListFile(path, rowsOf(5), nullptr, [stopAt](int step) {
                if (step == stopAt) _exit(0);
            });
            // Status 1 means the callback never reported step stopAt, which the parent's check for
            // status 0 catches.
            _exit(1);  // never interrupted: the checkpoints are wrong
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        // At every checkpoint, including after the sync, the old two-record file must be
        // untouched, and a later full save must still succeed.
        QCOMPARE(readAll(path), old);
        QCOMPARE(readListFile(path), rowsOf(2));
        QVERIFY(writeListFile(path, rowsOf(5)));
        QCOMPARE(readListFile(path), rowsOf(5));
#endif
    }

    void sizeTextUsesTheLocalesGrouping_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        const QLocale tr(QLocale::Turkish, QLocale::Turkey);
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        // Zero bytes gives " Byte" with no digits, the same form as the fixture's second row.
        QTest::newRow("zero has no digits") << qint64(0) << tr << QStringLiteral(" Byte");
        QTest::newRow("below a thousand") << qint64(999) << tr << QStringLiteral("999 Byte");
        QTest::newRow("turkish") << qint64(1234567) << tr << QStringLiteral("1.234.567 Byte");
        QTest::newRow("english") << qint64(1234567) << en << QStringLiteral("1,234,567 Byte");
        // Five billion needs more than 32 bits, so this row checks that the size is not truncated.
        QTest::newRow("beyond 4 GiB")
            << qint64(5000000000) << tr << QStringLiteral("5.000.000.000 Byte");
        // The C locale normally omits grouping; the list always groups.
        QTest::newRow("C locale") << qint64(1234) << QLocale::c() << QStringLiteral("1,234 Byte");
    }
    void sizeTextUsesTheLocalesGrouping() {
        QFETCH(qint64, bytes);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(sizeText(bytes, locale), text);
    }

    void filesThatWouldNotComeBackAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");  // a word of the message; empty: accepted
        const QString dir = QStringLiteral("/veri/");
        // 36 copies of ş plus ".txt" is 40 characters, one byte each in the code page, exactly the
        // name field; n41 is one byte over.
        const QString n40 = QString(36, QChar(u'ş')) + QStringLiteral(".txt");
        const QString n41 = QStringLiteral("a") + n40;
        QTest::newRow("plain") << "a.txt" << dir + "a.txt" << QString();
        QTest::newRow("name of 40 Turkish bytes") << n40 << dir + n40 << QString();
        QTest::newRow("name of 41 bytes") << n41 << dir + n41 << "adı çok uzun";
        // 1 + 233 + 6 = 240 bytes, exactly the path field; the "/d" prefix in the next row takes
        // it over.
        const QString p240 =
            QStringLiteral("/") + QString(233, QLatin1Char('d')) + QStringLiteral("/a.txt");
        QTest::newRow("path of 240 bytes") << "a.txt" << p240 << QString();
        QTest::newRow("path of 241 bytes") << "a.txt"
                                           << "/d" + p240 << "yolu çok uzun";
        QTest::newRow("euro sign has a byte") << "€.txt" << dir + "€.txt" << QString();
        QTest::newRow("name outside the code page") << "日本.txt" << dir + "日本.txt"
                                                    << "karakter";
        QTest::newRow("folder outside the code page") << "a.txt"
                                                      << "/řeka/a.txt"
                                                      << "karakter";
        QTest::newRow("trailing space") << "a.txt " << dir + "a.txt "
                                        << "boşluk";
        QTest::newRow("leading space") << " a.txt" << dir + " a.txt"
                                       << "boşluk";
        // The name matches the existing row's name, so it is refused even though the folder
        // differs.
        QTest::newRow("same name, other folder") << "kayıt.dat"
                                                 << "/baska/kayıt.dat"
                                                 << "zaten var";
    }
    void filesThatWouldNotComeBackAreRefused() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // The single existing row gives the duplicate-name case something to collide with; the
        // other rows do not share its name.
        const QList<ListeKaydi> rows{
            {QStringLiteral("kayıt.dat"), QStringLiteral("/veri/kayıt.dat"), {}}};
        const QString why = listeyeEklenemez(rows, name, path);
        if (reason.isEmpty()) {
            // Acceptance is a null QString, not just an empty one; the refusal text is printed if
            // the check fails.
            QVERIFY2(why.isNull(), qPrintable(why));
            // Accepted files do come back exactly.
            const ListeKaydi k{name, path, QStringLiteral("1 Byte")};
            // Any entry the check accepts must survive encode then decode field for field.
            QCOMPARE(decodeListeKaydi(encodeListeKaydi(k)), k);
        } else {
            QVERIFY2(why.contains(reason), qPrintable(why));
            // Besides the row's reason word, every refusal must also contain "eklenmedi".
            QVERIFY(why.contains(QStringLiteral("eklenmedi")));
        }
    }
};

// No GUI objects are needed, so only a core application is created.
QTEST_GUILESS_MAIN(TstListFile)
#include "tst_listfile.moc"
