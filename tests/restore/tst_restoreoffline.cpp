// What the restore program does without a server: the hand-off read back,
// the statements and the files' new names, the archives under a backup root,
// and the decompression with every way an archive can be damaged.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "archive/compressor.h"
#include "archive/manifest.h"
#include "restore/archives.h"
#include "restore/handoff.h"
#include "restore/inflate.h"
#include "restore/restorejob.h"
#include "restore/statements.h"
#include "support/files.h"
#include "support/smalldisk.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

// QTest keeps column values in QVariant, so the list type used as a column in newFileNames_data
// must be declared as a metatype before QFETCH can read it back.
Q_DECLARE_METATYPE(QList<morvane::BackupFile>)

namespace {

// Varied enough that deflate cannot shrink it to nothing: several pieces of
// input and output go by.
QByteArray content(qsizetype n) {
    // Builds text lines that each carry a line number and a pseudo-random amount. Because the seed
    // is fixed, every call with the same n returns the same bytes, so a test can compare inflated
    // output with a fresh call.
    QByteArray d;
    d.reserve(n);
    // The seed must stay nonzero, because the shift-and-xor steps below turn zero into zero and
    // every amount would then be 0.
    quint32 x = 2463534242u;
    for (int line = 0; d.size() < n; ++line) {
        // Three xor-shift steps advance x once per line. x % 100000 keeps each amount to at most
        // five digits, so the lines differ in length and content.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        d +=
            "kayit " + QByteArray::number(line) + " tutar " + QByteArray::number(x % 100000) + "\n";
    }
    // The loop stops only after the size reaches n, which can overshoot by part of a line.
    // truncate cuts the result back to exactly n, so n = 5*1024*1024+123 ends mid-line.
    d.truncate(n);
    return d;
}

// Builds a manifest entry whose size and SHA-256 are computed from the given bytes, so a test can
// make the manifest agree with a file it writes. The server field is fixed to "SUNUCU", and the
// last field is always true. The positional braces must follow ManifestEntry's field order.
ManifestEntry entry(const QString& archive, ManifestEntry::Kind kind, const QString& source,
                    const QByteArray& bytes, const QDateTime& written) {
    return {archive,      kind,
            source,       QStringLiteral("SUNUCU"),
            bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256),
            written,      true};
}

}  // namespace

// Each private slot is one test. A slot ending in _data supplies rows, and QFETCH reads them in
// the slot of the same name without the suffix, which runs once per row.
class TstRestoreOffline : public QObject {
    Q_OBJECT

private slots:
    // Whatever the main program writes, the restore program reads back the same.
    void connectionTextRoundTrips_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");
        // The rows hold every character that a key=value text treats specially: semicolons, both
        // quotes, '=', braces, and spaces at the ends. The round trip must keep each of them
        // exactly, including outer spaces that a trimming parser would drop.
        QTest::newRow("plain") << "sa"
                               << "gizli"
                               << "127.0.0.1,14330";
        QTest::newRow("empty password") << "sa"
                                        << ""
                                        << "(local)";
        QTest::newRow("spaces inside") << "yedek ci"
                                       << "a b"
                                       << "SUNUCU 2\\SQLEXPRESS";
        QTest::newRow("spaces at the ends") << " sa"
                                            << "  x  "
                                            << "SUNUCU ";
        // The password contains ";Data Source=", and it must not start a new key; the parsed
        // server must still be "S".
        QTest::newRow("semicolon and a key") << "sa"
                                             << "ab;Data Source=kotu"
                                             << "S";
        QTest::newRow("double quote") << "sa"
                                      << "a\"b"
                                      << "S";
        QTest::newRow("single quote") << "o'brien"
                                      << "a'b"
                                      << "S";
        QTest::newRow("both quotes") << "sa"
                                     << "a'b\"c;"
                                     << "S";
        QTest::newRow("quote first") << "sa"
                                     << "\"x"
                                     << "S";
        // This value holds both kinds of quote, so no choice of wrapping quote keeps one of them
        // from appearing inside.
        QTest::newRow("only quotes") << "sa"
                                     << "\"'\"'"
                                     << "S";
        QTest::newRow("Turkish") << "yönetici"
                                 << "Gizli;Şifre{1}"
                                 << "ŞİRKET";
        QTest::newRow("equals signs") << "sa"
                                      << "a=b==c"
                                      << "S";
    }
    void connectionTextRoundTrips() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, server);
        QString error;
        // p is tested as a bool and read through ->, so parsing returns a value that is empty on
        // failure; error is printed in that case.
        const auto p = parseConnectionText(restoreConnectionText(user, password, server), &error);
        QVERIFY2(p, qPrintable(error));
        QCOMPARE(p->user, user);
        QCOMPARE(p->password, password);
        QCOMPARE(p->server, server);
    }

    void connectionTextOthersWrite() {
        // Keys in any case, the usual other names, spaces around '='.
        const auto p = parseConnectionText(
            " data source = SUNUCU ; UID=sa;Password='p;w';Initial Catalog=Muhasebe;");
        QVERIFY(p);
        QCOMPARE(p->server, QStringLiteral("SUNUCU"));
        QCOMPARE(p->user, QStringLiteral("sa"));
        QCOMPARE(p->password, QStringLiteral("p;w"));
    }

    void connectionTextRefused_data() {
        QTest::addColumn<QString>("text");
        // Every row must be refused. One row leaves a quote open, one has text after the closing
        // quote, two give no server or an empty one, one has a part without '=', and one is empty.
        QTest::newRow("quote never closed") << "User ID=sa;pwd=\"abc;Data Source=S";
        QTest::newRow("text after the closing quote") << "User ID=sa;pwd=\"a\"b;Data Source=S";
        QTest::newRow("no server") << "Provider=SQLOLEDB.1;User ID=sa;pwd=x;Initial Catalog=";
        QTest::newRow("empty server") << "User ID=sa;Data Source=;pwd=x";
        QTest::newRow("not key=value") << "SUNUCU;User ID=sa";
        QTest::newRow("empty") << "";
    }
    void connectionTextRefused() {
        QFETCH(QString, text);
        QString error;
        QVERIFY(!parseConnectionText(text, &error));
        // Every refusal must return nothing and also fill error with the same Turkish opening,
        // whatever the cause.
        QVERIFY2(error.startsWith(QStringLiteral("Bağlantı metni okunamadı")), qPrintable(error));
    }

    void handOffListRoundTrips() {
        const QStringList names{"master",     "Muhasebe",         "Şirket_Arşiv",
                                "Stok[2024]", "Ahmet'in Dükkânı", "a\"b"};
        // The names must come back in order, with their Turkish letters, brackets, apostrophe and
        // double quote intact. In the hand-edited list that follows, blank lines and a quoted
        // empty name are dropped, so only a and b remain.
        QCOMPARE(parseHandOffList(handOffContent(names)), names);
        // A list edited by hand: LF alone, empty lines, a name without quotes.
        QCOMPARE(parseHandOffList("\"a\"\n\r\n\nb\r\n\"\"\r\n"), QStringList({"a", "b"}));
        // found starts true, so this check proves that readHandOffList sets it to false for a
        // missing file instead of leaving it unchanged.
        bool found = true;
        QVERIFY(readHandOffList("/yok/boyle/bir/ortakliste.ini", &found).isEmpty());
        QVERIFY(!found);
    }

    void restoreStatements_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QList<FileMove>>("moves");
        QTest::addColumn<QString>("sql");
        // Each move becomes MOVE N'logical' TO N'physical', joined by ", ". In every row STATS =
        // 10 closes the WITH list.
        QTest::newRow("new name")
            << "Muhasebe_Geri"
            << "/y/a.bak" << false
            << QList<FileMove>{{"Muhasebe", "/d/Muhasebe_Geri.mdf"},
                               {"Muhasebe_log", "/d/Muhasebe_Geri_log.ldf"}}
            << "RESTORE DATABASE [Muhasebe_Geri] FROM DISK = N'/y/a.bak' WITH MOVE N'Muhasebe' TO "
               "N'/d/Muhasebe_Geri.mdf', MOVE N'Muhasebe_log' TO N'/d/Muhasebe_Geri_log.ldf', "
               "STATS = 10";
        // With replace set and no moves, WITH holds only REPLACE and then STATS.
        QTest::newRow("confirmed overwrite")
            << "Muhasebe"
            << "C:\\Y\\a.bak" << true << QList<FileMove>{}
            << "RESTORE DATABASE [Muhasebe] FROM DISK = N'C:\\Y\\a.bak' WITH REPLACE, STATS = 10";
        // A ']' in the database name is doubled inside the brackets, and each single quote in the
        // path and move names is doubled inside N'...'. So "Stok]; DROP DATABASE [x" stays one
        // bracketed name: [Stok]]; DROP DATABASE [x].
        QTest::newRow("quotes and brackets stay inside")
            << "Stok]; DROP DATABASE [x"
            << "/y/o'n.bak" << false << QList<FileMove>{{"it's", "/d/a'b.mdf"}}
            << "RESTORE DATABASE [Stok]]; DROP DATABASE [x] FROM DISK = N'/y/o''n.bak' WITH MOVE "
               "N'it''s' TO N'/d/a''b.mdf', STATS = 10";
    }
    void restoreStatements() {
        QFETCH(QString, database);
        QFETCH(QString, path);
        QFETCH(bool, replace);
        QFETCH(QList<FileMove>, moves);
        QFETCH(QString, sql);
        QCOMPARE(restoreStatement(database, path, replace, moves), sql);
        // This check repeats in every row with the same path; it shows the quote is doubled in the
        // file-list statement as well.
        QCOMPARE(fileListStatement("/y/o'n.bak"),
                 QStringLiteral("RESTORE FILELISTONLY FROM DISK = N'/y/o''n.bak'"));
    }

    void fileListRows() {
        // Each row is a list of strings: the logical name, the physical path, then a type letter
        // kept as a char. Columns after the third are ignored, whether there is one more or two.
        QCOMPARE(parseFileList({{"Muhasebe", "/d/Muhasebe.mdf", "D", "PRIMARY", "8"},
                                {"Muhasebe_log", "/d/Muhasebe_log.ldf", "L", ""}}),
                 (QList<BackupFile>{{"Muhasebe", "/d/Muhasebe.mdf", 'D'},
                                    {"Muhasebe_log", "/d/Muhasebe_log.ldf", 'L'}}));
        // A single row with only two columns gives an empty list.
        QVERIFY(parseFileList({{"Muhasebe", "/d/Muhasebe.mdf"}}).isEmpty());
        QVERIFY(parseFileList({}).isEmpty());
    }

    void newFileNames_data() {
        QTest::addColumn<QList<BackupFile>>("files");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("physical");
        const QList<BackupFile> linux{
            {"Muhasebe", "/var/opt/mssql/data/Muhasebe.mdf", 'D'},
            {"Muhasebe_log", "/var/opt/mssql/data/Muhasebe_log.ldf", 'L'}};
        // When a file's base name starts with the source name, that part becomes the target and
        // the rest is kept. Muhasebe_log.ldf with target Muhasebe_Geri becomes
        // Muhasebe_Geri_log.ldf in the same folder.
        QTest::newRow("the server's own naming")
            << linux << "Muhasebe"
            << "Muhasebe_Geri"
            << QStringList{"/var/opt/mssql/data/Muhasebe_Geri.mdf",
                           "/var/opt/mssql/data/Muhasebe_Geri_log.ldf"};
        // The source is matched without regard to case, and Windows folders are kept.
        // MUHASEBE_Data.MDF becomes Yeni_Data.MDF and muhasebe_Log.LDF becomes Yeni_Log.LDF; the
        // extension's case is unchanged.
        QTest::newRow("Windows folders, other case")
            << QList<BackupFile>{{"M", "C:\\SQL\\DATA\\MUHASEBE_Data.MDF", 'D'},
                                 {"M_log", "C:\\SQL\\LOG\\muhasebe_Log.LDF", 'L'}}
            << "Muhasebe"
            << "Yeni" << QStringList{"C:\\SQL\\DATA\\Yeni_Data.MDF", "C:\\SQL\\LOG\\Yeni_Log.LDF"};
        // A base name without the source name gets the target and '_' in front: veri1.ndf becomes
        // Yeni_veri1.ndf, and a name with no extension, log, becomes Yeni_log.
        QTest::newRow("a name without the database's")
            << QList<BackupFile>{{"veri1", "/d/veri1.ndf", 'D'}, {"log", "/d/log", 'L'}}
            << "Muhasebe"
            << "Yeni" << QStringList{"/d/Yeni_veri1.ndf", "/d/Yeni_log"};
        // The files do not begin with the source Eski_Kopya, but they already begin with the
        // target, so they keep their names instead of gaining a Muhasebe_ prefix.
        QTest::newRow("an archive renamed, restored over its database")
            << linux << "Eski_Kopya"
            << "Muhasebe"
            << QStringList{"/var/opt/mssql/data/Muhasebe.mdf",
                           "/var/opt/mssql/data/Muhasebe_log.ldf"};
        // With an empty source there is nothing to replace, so the prefix rule applies:
        // Muhasebe.mdf becomes Yeni_Muhasebe.mdf.
        QTest::newRow("source unknown")
            << linux.mid(0, 1) << ""
            << "Yeni" << QStringList{"/var/opt/mssql/data/Yeni_Muhasebe.mdf"};
        // '/', ':', '*', '?', and the trailing '.' and space each become '_'. The target
        // "a/b:c*d?. " therefore becomes a_b_c_d___, and the log file adds its own _log after it.
        QTest::newRow("characters no file name holds")
            << linux << "Muhasebe"
            << "a/b:c*d?. "
            << QStringList{"/var/opt/mssql/data/a_b_c_d___.mdf",
                           "/var/opt/mssql/data/a_b_c_d____log.ldf"};
        // Names in one folder are compared without regard to case. The second /d file would also
        // become Yeni_1.ndf, so it gets _2 before the extension. The /e file is in another folder
        // and keeps Yeni_1.ndf.
        QTest::newRow("two files would share a name")
            << QList<BackupFile>{{"a", "/d/Muhasebe_1.ndf", 'D'},
                                 {"b", "/d/muhasebe_1.ndf", 'D'},
                                 {"c", "/e/MUHASEBE_1.ndf", 'D'}}
            << "Muhasebe"
            << "Yeni" << QStringList{"/d/Yeni_1.ndf", "/d/Yeni_1_2.ndf", "/e/Yeni_1.ndf"};
    }
    void newFileNames() {
        QFETCH(QList<BackupFile>, files);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QStringList, physical);
        const QList<FileMove> moves = movesFor(files, source, target);
        QCOMPARE(moves.size(), files.size());
        QStringList got;
        // moves must keep the files' order and logical names; only the physical path may change.
        for (qsizetype i = 0; i < moves.size(); ++i) {
            QCOMPARE(moves[i].logical, files[i].logical);
            got << moves[i].physical;
        }
        QCOMPARE(got, physical);
    }

    void targetNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("new name") << "Muhasebe_Geri" << true;
        QTest::newRow("Turkish, space, brackets") << "Şirket Arşiv [2024]" << true;
        // 128 characters is the longest name allowed, and one more is refused. System database
        // names are refused in any case, as "TEMPDB" shows.
        QTest::newRow("128 characters") << QString(128, 'a') << true;
        QTest::newRow("129 characters") << QString(129, 'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces only") << "   " << false;
        QTest::newRow("leading space") << " Muhasebe" << false;
        QTest::newRow("trailing space") << "Muhasebe " << false;
        QTest::newRow("line break") << "a\nb" << false;
        QTest::newRow("master") << "master" << false;
        QTest::newRow("tempdb in capitals") << "TEMPDB" << false;
    }
    void targetNames() {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        // An empty problem string means the name is allowed; any other string is the reason for
        // refusing it.
        QCOMPARE(targetNameProblem(name).isEmpty(), allowed);
    }

    void archivesNewestFirst() {
        QTemporaryDir root;
        const QDir r(root.path());
        // 23:00 at UTC+3, the written time stored for every listed entry below.
        const QDateTime jan(QDate(2024, 1, 1), QTime(23, 0), QTimeZone(3 * 3600));
        // Makes the parent folders and then writes the file. A QVERIFY inside the lambda returns
        // only from the lambda, so a failure is recorded but the test goes on.
        auto put = [&](const QString& rel, const QByteArray& bytes) {
            QVERIFY(r.mkpath(QFileInfo(rel).path()));
            QVERIFY(writeFile(r.filePath(rel), bytes));
        };
        // A folder with its manifest: a database, an extra file, one it does not list.
        put("20240101/Muhasebe.z", "m1");
        put("20240101/a.xls.z", "x");
        put("20240101/Stok.z", "s");
        QVERIFY(updateManifest(
            r.filePath("20240101"),
            {entry("Muhasebe.z", ManifestEntry::Kind::Database, "Muhasebe", "m1", jan),
             entry("a.xls.z", ManifestEntry::Kind::File, "/v/a.xls", "x", jan)}));
        // A manifest listing an archive that is gone.
        put("20240201/Şirket_Arşiv.z", "s2");
        QVERIFY(updateManifest(
            r.filePath("20240201"),
            {entry("Şirket_Arşiv.z", ManifestEntry::Kind::Database, "Şirket_Arşiv", "s2", jan),
             entry("Gitti.z", ManifestEntry::Kind::Database, "Gitti", "g", jan)}));
        // No manifest at all; not archives; not dated folders.
        put("20240301/Muhasebe.z", "m3");
        put("20240301/notlar.txt", "n");
        put("eski/Muhasebe.z", "e");
        put("20241399/Muhasebe.z", "e");
        put("Muhasebe.z", "e");

        QStringList got;
        // The root is given with a trailing slash. Each choice is shown as its folder, its
        // database, and " *" when a manifest lists it.
        for (const ArchiveChoice& a : listArchives(r.path() + "/"))
            got << QFileInfo(a.path).dir().dirName() + ' ' + a.database + (a.listed ? " *" : "");
        // Only folders named as valid dates are searched, so 20241399, eski and the root-level
        // file are absent; notlar.txt is skipped too. Gitti.z, listed but gone, and a.xls.z,
        // listed as a File entry, do not appear. The newest folder comes first.
        QCOMPARE(got, QStringList({"20240301 Muhasebe", "20240201 Şirket_Arşiv *",
                                   // the unlisted one carries its file's (newer) time
                                   "20240101 Stok", "20240101 Muhasebe *"}));

        // For a listed archive, the folder date comes from the folder name, while the written
        // time, listedSize (2, the length of "m1") and digest come from the manifest.
        const ArchiveChoice listed = describeArchive(r.filePath("20240101/Muhasebe.z"));
        QVERIFY(listed.listed && !listed.extraFile);
        QCOMPARE(listed.folderDate, QDate(2024, 1, 1));
        QCOMPARE(listed.written, jan);
        QCOMPARE(listed.listedSize, 2);
        QCOMPARE(listed.sha256, QCryptographicHash::hash("m1", QCryptographicHash::Sha256));
        // An entry of Kind::File is marked extraFile; as the listing above shows, it is not
        // offered as a database.
        QVERIFY(describeArchive(r.filePath("20240101/a.xls.z")).extraFile);
        // A file outside any dated folder has no manifest data and an invalid folder date, but its
        // database name is still taken from the file name without ".z".
        const ArchiveChoice loose = describeArchive(r.filePath("eski/Muhasebe.z"));
        QVERIFY(!loose.listed && loose.sha256.isEmpty() && !loose.folderDate.isValid());
        QCOMPARE(loose.database, QStringLiteral("Muhasebe"));
    }

    // The archive as the backup writes it comes back whole; every kind of
    // damage is refused with its reason and leaves no raw file behind.
    void inflate_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");  // empty: it inflates
        QTest::newRow("whole") << "none"
                               << "";
        QTest::newRow("a byte flipped inside") << "flip-middle"
                                               << "arşiv bozuk";
        QTest::newRow("CRC-32 in the trailer") << "flip-crc"
                                               << "CRC-32";
        QTest::newRow("length in the trailer") << "flip-length"
                                               << "uzunluk";
        QTest::newRow("cut short") << "truncate"
                                   << "arşiv eksik";
        QTest::newRow("bytes after the member") << "trailing"
                                                << "fazladan veri";
        QTest::newRow("not gzip at all") << "plain"
                                         << "gzip arşivi değil";
        QTest::newRow("empty file") << "empty"
                                    << "boş";
        QTest::newRow("destination already there") << "taken"
                                                   << "yazılamadı";
    }
    void inflate() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // 5 MiB plus 123 bytes: the stream runs through many pieces, and its length is not a round
        // number.
        const QByteArray source = content(5 * 1024 * 1024 + 123);
        QVERIFY(writeFile(dir.filePath("Muhasebe"), source));
        const QString archive = dir.filePath("Muhasebe.z");
        const CompressResult c = compressFile(dir.filePath("Muhasebe"), archive, 5);
        QVERIFY2(c.ok, qPrintable(c.error));
        QByteArray bytes = readFile(archive);
        // A gzip member ends in an 8-byte trailer: the CRC-32 at n-8..n-5 and the uncompressed
        // length at n-4..n-1. So n-6 falls in the CRC and n-2 in the length.
        const qsizetype n = bytes.size();
        if (damage == "flip-middle") bytes[n / 2] = char(bytes[n / 2] ^ 0x10);
        if (damage == "flip-crc") bytes[n - 6] = char(bytes[n - 6] ^ 0x01);
        if (damage == "flip-length") bytes[n - 2] = char(bytes[n - 2] ^ 0x01);
        // Removing 9 bytes drops the whole trailer and one byte of compressed data, so the stream
        // ends early.
        if (damage == "truncate") bytes.chop(9);
        if (damage == "trailing") bytes += "fazla";
        // The first 1000 bytes of plain text do not begin with the gzip magic bytes.
        if (damage == "plain") bytes = source.left(1000);
        if (damage == "empty") bytes.clear();
        QVERIFY(writeFile(archive, bytes));
        const QString raw = dir.filePath("geri.bak");
        // A file already at the destination must not be overwritten; it is checked below to be
        // unchanged.
        if (damage == "taken") QVERIFY(writeFile(raw, "baskasinin"));

        const InflateResult r = inflateArchive(archive, raw);
        if (reason.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.error));
            // written counts the raw bytes, and it must equal the source length exactly.
            QCOMPARE(r.written, source.size());
            QVERIFY(readFile(raw) == source);
            return;
        }
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(reason), qPrintable(r.error));
        // On failure no raw file may remain, unless one was there before; in that case it must
        // keep its old contents.
        if (damage == "taken")
            QCOMPARE(readFile(raw), QByteArray("baskasinin"));
        else
            QVERIFY(!QFile::exists(raw));
    }

    // The set must fit before a byte of it is written: the manifest tells its
    // size, an archive it does not list its gzip trailer; a manifest that
    // tells too little leaves it to the write, whose full disk is told too.
    // Each time in Turkish with what is needed and where, and nothing is left.
    void aFullDiskIsToldNotFilled_data() {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("listed with its size")
            << "exact" << QStringList{"Diskte yer açın", "8.192 KB tutuyor", "KB boş"};
        QTest::newRow("not listed: the trailer")
            << "none" << QStringList{"Diskte yer açın", "en az 8.192 KB tutuyor", "KB boş"};
        QTest::newRow("listed smaller than it is")
            << "small" << QStringList{"Diskte yer açın", "diski doldu", "yarım kalan dosya silindi"};
    }
    void aFullDiskIsToldNotFilled() {
        QFETCH(QString, listing);
        QFETCH(QStringList, told);
        // When the small tmpfs cannot be mounted, the test is skipped rather than failed.
        SmallDisk disk(1024);
        if (!disk.mounted()) QSKIP("needs root to mount a small tmpfs");
        const QString folder = disk.filePath("MorvaneBackup/20050330");
        QVERIFY(QDir().mkpath(folder));
        QTemporaryDir work;
        // Zeros compress to very little, so the archive fits on the small disk while the 8 MiB raw
        // set does not.
        const QByteArray set(8 * 1024 * 1024, '\0');  // a few kilobytes once compressed
        QVERIFY(writeFile(work.filePath("Muhasebe"), set));
        const QString archive = folder + "/Muhasebe.z";
        const CompressResult c = compressFile(work.filePath("Muhasebe"), archive, 5);
        QVERIFY2(c.ok, qPrintable(c.error));
        if (listing != "none") {
            ManifestEntry e = entry("Muhasebe.z", ManifestEntry::Kind::Database, "Muhasebe",
                                    readFile(archive), QDateTime::currentDateTime());
            // rawSize is overwritten after entry(): the true 8 MiB for "exact", and 1000 for
            // "small", which lets the size check pass and leaves the full disk to the write.
            e.rawSize = listing == "exact" ? set.size() : 1000;
            QVERIFY(updateManifest(folder, {e}));
        }

        // The server is asked whether the target exists before the set is
        // opened; a new name lets the restore go on to the disk.
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        RestoreRequest req;
        req.connection = server.params();
        req.archive = describeArchive(archive);
        req.target = "Muhasebe_Yeni";
        RestoreJob job(req);
        bool done = false, ok = true;
        QString reason;
        // The lambda captures locals by reference. This works only because job and the locals live
        // until the wait below ends.
        connect(&job, &RestoreJob::finished, [&](bool good, const QString& why) {
            done = true;
            ok = good;
            reason = why;
        });
        job.start();
        // qWaitFor runs the event loop for up to 60 s until finished is emitted, so the job must
        // report through queued or direct signals while events are processed.
        QVERIFY(QTest::qWaitFor([&] { return done; }, 60000));
        QVERIFY(!ok);
        // Every expected phrase must appear. For the same size, the "none" row's text adds "en az"
        // in front, because the size comes from the trailer rather than the manifest.
        for (const QString& t : told) QVERIFY2(reason.contains(t), qPrintable(reason));
        // The reason must also name the folder, written with native separators.
        QVERIFY2(reason.contains(QDir::toNativeSeparators(folder)), qPrintable(reason));
        // Hidden files are listed too, so any leftover fails the check. Only the archive remains,
        // plus icerik.txt when a manifest was written; mid keeps one name or two.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                        QDir::Name),
                 QStringList({"Muhasebe.z", "icerik.txt"}).mid(0, listing == "none" ? 1 : 2));
    }

    void digestAndCancel() {
        QTemporaryDir dir;
        const QByteArray bytes = content(3 * 1024 * 1024);
        QVERIFY(writeFile(dir.filePath("a.z"), bytes));
        // sha256OfFile returns both the digest and the size read. For a missing file it reports ok
        // as false instead of an empty digest.
        const DigestResult d = sha256OfFile(dir.filePath("a.z"));
        QVERIFY(d.ok);
        QCOMPARE(d.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        QCOMPARE(d.size, bytes.size());
        QVERIFY(!sha256OfFile(dir.filePath("yok.z")).ok);

        // A cancel seen between pieces leaves no raw file.
        QVERIFY(compressFile(dir.filePath("a.z"), dir.filePath("b.z"), 5).ok);
        std::atomic_bool cancel{false};
        // The progress callback sets the flag on its first call, so inflation must see it at a
        // later check and stop with cancelled true and ok false.
        const InflateResult r = inflateArchive(
            dir.filePath("b.z"), dir.filePath("raw"), [&](qint64, qint64) { cancel = true; },
            &cancel);
        QVERIFY(r.cancelled && !r.ok);
        QVERIFY(!QFile::exists(dir.filePath("raw")));
    }
};

// This generates main() with a QCoreApplication, whose event loop the job's signals and qWaitFor
// need. The .moc include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstRestoreOffline)
#include "tst_restoreoffline.moc"
