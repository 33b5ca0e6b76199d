// The manifest of a dated folder and the clean-up of old dated folders: the
// manifest's text, the decision as tables of folders, and whole passes on disk
// with the clock moved from day to day.
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "backup/manifest.h"
#include "support/files.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

using Kind = ManifestEntry::Kind;

const QDateTime kWritten(QDate(2024, 1, 6), QTime(23, 0, 5), QTimeZone(3 * 3600));

ManifestEntry entry(const QString& archive, Kind kind, const QString& source, const QString& server,
                    const QByteArray& content, bool verified = true) {
    return {archive,  kind,           source,
            server,   content.size(), QCryptographicHash::hash(content, QCryptographicHash::Sha256),
            kWritten, verified};
}

QString manifestPath(const QString& folder) {
    return QDir(folder).filePath(manifestFileName());
}

}  // namespace

class TstRetention : public QObject {
    Q_OBJECT

private slots:
    // ---- the manifest ----------------------------------------------------------

    void namesRoundTrip_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("server");
        QTest::newRow("plain") << "Muhasebe.z"
                               << "Muhasebe"
                               << "SUNUCU\\SQLEXPRESS";
        QTest::newRow("tab, newline, carriage return") << "a\tb\nc\r.z"
                                                       << "a\tb\nc\r"
                                                       << "s\t1";
        QTest::newRow("backslashes that look like escapes") << "rapor.xls.z"
                                                            << "C:\\Veri\\tablo\\n\\t.xls"
                                                            << "";
        QTest::newRow("trailing backslash, Turkish letters") << "Çalışma ğüşİı.z"
                                                             << "C:\\Şirket\\Çalışma\\"
                                                             << "";
        QTest::newRow("leading hash") << "#1 rapor.z"
                                      << "#1"
                                      << "#S";
    }
    void namesRoundTrip() {
        QFETCH(QString, archive);
        QFETCH(QString, source);
        QFETCH(QString, server);
        QTemporaryDir dir;
        const QList<ManifestEntry> entries = {
            entry(archive, Kind::Database, source, server, "arşiv"),
            entry("sonra.z", Kind::File, "/ev/sonra", "", "sonra", false)};
        QString error;
        QVERIFY2(updateManifest(dir.path(), entries, &error), qPrintable(error));
        const Manifest read = readManifest(dir.path());
        QVERIFY2(read.complete(), qPrintable(read.problems.join('\n')));
        QCOMPARE(read.entries, entries);
        // Two comment lines, then one line per archive: nothing leaked a line break.
        const QList<QByteArray> lines = readFile(manifestPath(dir.path())).split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].startsWith("# ") && lines[1].startsWith("# "));
        QVERIFY(lines[4].isEmpty());
    }

    void sameDayUpdateReplacesItsLines() {
        QTemporaryDir dir;
        const ManifestEntry db = entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "ilk", false);
        const ManifestEntry a = entry("a.xls.z", Kind::File, "/v/a.xls", "", "a");
        QVERIFY(updateManifest(dir.path(), {db, a}));
        const ManifestEntry db2 = entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "ikinci");
        const ManifestEntry b = entry("b.xls.z", Kind::File, "/v/b.xls", "", "b");
        QVERIFY(updateManifest(dir.path(), {b, db2}));
        const Manifest read = readManifest(dir.path());
        QVERIFY(read.complete());
        QCOMPARE(read.entries, QList<ManifestEntry>({db2, a, b}));
    }

    // Each bad line sits between two good ones; it is named by its number and
    // the good lines around it are still read.
    void badLinesAreNamed_data() {
        QTest::addColumn<QByteArray>("line");
        const QByteArray sha(64, 'a');
        const QByteArray tail = "\t5\t" + sha + "\t2024-01-06T23:00:05+03:00\tevet";
        QTest::newRow("too few fields") << QByteArray("x.z\tdosya\t/v/x\t\t5");
        QTest::newRow("one field too many") << "x.z\tdosya\t/v/x\t" + tail + "\tfazla";
        QTest::newRow("unknown escape") << "x\\q.z\tdosya\t/v/x\t" + tail;
        QTest::newRow("lone backslash at the end") << "x.z\tdosya\t/v/x\\\t" + tail;
        QTest::newRow("name leaves the folder") << "..\tdosya\t/v/x\t" + tail;
        QTest::newRow("name with a slash") << "../../etc/passwd\tdosya\t/v/x\t" + tail;
        QTest::newRow("name with an escaped backslash") << "..\\\\x.z\tdosya\t/v/x\t" + tail;
        QTest::newRow("the manifest itself") << "icerik.txt\tdosya\t/v/x\t" + tail;
        QTest::newRow("unknown kind") << "x.z\tveri\t/v/x\t" + tail;
        QTest::newRow("database without a name") << "x.z\tdatabase\t\tS" + tail;
        QTest::newRow("negative size")
            << "x.z\tdosya\t/v/x\t\t-5\t" + sha + "\t2024-01-06T23:00:05+03:00\tevet";
        QTest::newRow("short digest")
            << QByteArray("x.z\tdosya\t/v/x\t\t5\tabc\t2024-01-06T23:00:05+03:00\tevet");
        QTest::newRow("digest not hex")
            << "x.z\tdosya\t/v/x\t\t5\t" + QByteArray(64, 'g') + "\t2024-01-06T23:00:05\tevet";
        QTest::newRow("no time") << "x.z\tdosya\t/v/x\t\t5\t" + sha + "\tdün\tevet";
        QTest::newRow("verified neither yes nor no")
            << "x.z\tdosya\t/v/x\t" + tail.chopped(4) + "yes";
        QTest::newRow("same archive twice") << "a.z\tdosya\t/v/a\t" + tail;
        QTest::newRow("not UTF-8") << "x\xff.z\tdosya\t/v/x\t" + tail;
    }
    void badLinesAreNamed() {
        QFETCH(QByteArray, line);
        const QByteArray good = formatManifest({entry("a.z", Kind::File, "/v/a", "", "a")});
        const QByteArray after =
            formatManifest({entry("b.z", Kind::File, "/v/b", "", "b")}).split('\n')[2];
        const Manifest m = parseManifest(good + line + '\n' + after + '\n');
        QCOMPARE(m.state, Manifest::State::Read);
        QCOMPARE(m.problems.size(), 1);
        QVERIFY2(m.problems[0].startsWith("4. satır: "), qPrintable(m.problems[0]));
        QCOMPARE(m.entries.size(), 2);
        QVERIFY(!m.complete());
    }

    void readsWhatEditorsLeaveAndWhatIsNoManifest() {
        // Saved again by a Windows editor: byte-order mark and CR LF.
        const QByteArray text = formatManifest({entry("a.z", Kind::File, "C:\\a", "", "a")});
        const Manifest edited =
            parseManifest("\xEF\xBB\xBF" + QByteArray(text).replace("\n", "\r\n"));
        QVERIFY(edited.complete());
        QCOMPARE(edited.entries, parseManifest(text).entries);

        QTemporaryDir dir;
        QCOMPARE(readManifest(dir.path()).state, Manifest::State::Missing);
        QVERIFY(!readManifest(dir.path()).complete());
        QVERIFY(QDir(dir.path()).mkdir(manifestFileName()));
        const Manifest folder = readManifest(dir.path());
        QCOMPARE(folder.state, Manifest::State::Unreadable);
        QVERIFY(!folder.error.isEmpty());
        // An update would lose what the unreadable manifest lists.
        QString error;
        QVERIFY(!updateManifest(dir.path(), {entry("a.z", Kind::File, "/a", "", "a")}, &error));
        QVERIFY2(error.contains(manifestFileName()), qPrintable(error));
        QVERIFY(QFileInfo(manifestPath(dir.path())).isDir());
    }

    void updateKeepsLinesItCannotReadAndRefusesBadEntries() {
        QTemporaryDir dir;
        const QByteArray junk = "elle yazılmış satır";
        QVERIFY(writeFile(manifestPath(dir.path()),
                          formatManifest({entry("a.z", Kind::File, "/a", "", "a")}) + junk + "\n"));
        const ManifestEntry b = entry("b.z", Kind::File, "/b", "", "b");
        QVERIFY(updateManifest(dir.path(), {b}));
        QVERIFY(readFile(manifestPath(dir.path())).contains(junk + "\n"));
        Manifest read = readManifest(dir.path());
        QCOMPARE(read.problems.size(), 1);
        QCOMPARE(read.entries.size(), 2);

        const QByteArray before = readFile(manifestPath(dir.path()));
        ManifestEntry shortDigest = b;
        shortDigest.sha256.chop(1);
        ManifestEntry hexDigest = b;
        hexDigest.sha256 = b.sha256.toHex();
        ManifestEntry outside = b;
        outside.archive = "../b.z";
        ManifestEntry itself = b;
        itself.archive = manifestFileName();
        for (const ManifestEntry& bad : {shortDigest, hexDigest, outside, itself}) {
            QString error;
            QVERIFY(!updateManifest(dir.path(), {entry("c.z", Kind::File, "/c", "", "c"), bad},
                                    &error));
            QVERIFY(!error.isEmpty());
            QCOMPARE(readFile(manifestPath(dir.path())), before);
        }
    }
};

QTEST_GUILESS_MAIN(TstRetention)
#include "tst_retention.moc"
