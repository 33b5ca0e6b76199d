// The manifest of a dated folder and the clean-up of old dated folders: the
// manifest's text, the decision as tables of folders, and whole passes on disk
// with the clock moved from day to day.
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "archive/manifest.h"
#include "archive/retention.h"
#include "schedule/scheduler.h"
#include "support/fakeclock.h"
#include "support/files.h"

using namespace morvane;
using namespace morvane::testing;

// Lets QList<BackupFolder> be a QTest data column in decision_data and notCopiedFoldersStay_data.
Q_DECLARE_METATYPE(morvane::BackupFolder)

namespace {

using Kind = ManifestEntry::Kind;

// Marks the lastAgo column's "no last backup" case; the smallest int cannot clash with a real
// offset such as -3.
constexpr int kNotKnown = std::numeric_limits<int>::min();

// Every entry gets this same time with a +3 h offset, so entries built twice compare equal and
// copied() can put the remote copy 60 s later.
const QDateTime kWritten(QDate(2024, 1, 6), QTime(23, 0, 5), QTimeZone(3 * 3600));

// Size and SHA-256 come from content, so the same content always gives the same entry; "a" gives
// size 1.
ManifestEntry entry(const QString& archive, Kind kind, const QString& source, const QString& server,
                    const QByteArray& content, bool verified = true) {
    return {archive,  kind,           source,
            server,   content.size(), QCryptographicHash::hash(content, QCryptographicHash::Sha256),
            kWritten, verified};
}

QString manifestPath(const QString& folder) {
    return QDir(folder).filePath(manifestFileName());
}

// The eight-digit yyyyMMdd folder name of the given January day, as the retention code names dated
// folders.
QString dayName(int day) {
    return QDate(2024, 1, day).toString("yyyyMMdd");
}

// A dated folder as the decision sees it, built up one archive at a time:
// by default ours, its manifest listing exactly what lies in it.
class Folder {
public:
    // Starts as ours: manifest state Read with no entries and one plain item for the manifest file
    // itself, size 300.
    explicit Folder(const QString& name) {
        f_.name = name;
        f_.manifest.state = Manifest::State::Read;
        f_.items << FolderItem{manifestFileName(), 300, true};
    }
    explicit Folder(int day) : Folder(dayName(day)) {}

    // Content is "yedek " plus the name, so an archive's size is 6 plus the name's UTF-8 length.
    Folder& db(const QString& name, bool verified = true, const QString& server = "SUNUCU") {
        return add(
            entry(name + ".z", Kind::Database, name, server, "yedek " + name.toUtf8(), verified));
    }
    // An unverified database archive: it counts as a backup attempt but never as a good one.
    Folder& failed(const QString& name) { return db(name, false); }
    // A file-kind archive with an empty server; it never protects a folder as a database's last
    // good backup.
    Folder& extra(const QString& name) {
        return add(entry(name + ".z", Kind::File, "/v/" + name, "", "dosya"));
    }
    // An item the manifest does not list; plainFile false makes it a subfolder.
    Folder& stranger(const QString& name, bool plainFile = true) {
        f_.items << FolderItem{name, 10, plainFile};
        return *this;
    }
    // The listed archive was deleted, rewritten at another size, or replaced by a folder.
    Folder& gone(const QString& archive) {
        // Drops the folder item only; the manifest entry stays and now points at nothing.
        f_.items.removeIf([&](const FolderItem& i) { return i.name == archive; });
        return *this;
    }
    Folder& resized(const QString& archive) {
        // One byte larger than the manifest records.
        return item(archive, [](FolderItem& i) { ++i.size; });
    }
    Folder& replacedByFolder(const QString& archive) {
        return item(archive, [](FolderItem& i) { i.plainFile = false; });
    }
    // Clears the manifest and drops the first item, which the constructor made the manifest file;
    // any archives added earlier stay as unlisted items.
    Folder& noManifest() {
        f_.manifest = {};
        f_.items.removeFirst();
        return *this;
    }
    Folder& badLine() {
        // A problem line without an entry, which leaves the manifest incomplete.
        f_.manifest.problems << "2. satır: tür geçersiz";
        return *this;
    }
    Folder& link() {
        f_.link = true;
        return *this;
    }
    Folder& unlistable() {
        f_.listError = "erişim izni yok";
        return *this;
    }
    // Every archive so far is recorded as on the copy off the machine.
    Folder& copied() {
        // Marks only entries added so far; an archive added after this call has no remote record.
        for (ManifestEntry& e : f_.manifest.entries) {
            e.remoteSize = e.size;
            e.remoteAt = kWritten.addSecs(60);
        }
        return *this;
    }
    // Lets a chain such as Folder(1).db("Muhasebe") be written wherever a BackupFolder is
    // expected.
    operator BackupFolder() const { return f_; }

private:
    // Adds the entry and a matching plain item of the same size, so folder and manifest agree
    // unless a later call breaks them.
    Folder& add(const ManifestEntry& e) {
        f_.manifest.entries << e;
        f_.items << FolderItem{e.archive, e.size, true};
        return *this;
    }
    template <typename F>
    Folder& item(const QString& archive, F change) {
        for (FolderItem& i : f_.items)
            if (i.name == archive) change(i);
        return *this;
    }

    BackupFolder f_;
};

// Keeps the order of the verdicts, which the tests compare against folder names in ascending
// order.
QStringList namesWith(const QList<FolderVerdict>& verdicts, RetentionVerdict which) {
    QStringList out;
    for (const FolderVerdict& v : verdicts)
        if (v.verdict == which) out << v.name;
    return out;
}

// What a run leaves in its dated folder: the archives, listed in the manifest.
bool simulateRun(const QString& root, const QDate& date, bool verified,
                 const QStringList& databases = {"Muhasebe"}) {
    // mkpath also creates the root on the first run, so no test has to make it.
    const QString folder = QDir(root).filePath(date.toString("yyyyMMdd"));
    if (!QDir().mkpath(folder)) return false;
    QList<ManifestEntry> entries;
    auto archive = [&](const QString& name, Kind kind, const QString& source, bool ok) {
        // Content is the name plus the date text, so each day's archive differs in content and
        // digest.
        const QByteArray data = (name + date.toString()).toUtf8();
        entries << entry(name, kind, source, kind == Kind::Database ? "SUNUCU" : "", data, ok);
        return writeFile(QDir(folder).filePath(name), data);
    };
    for (const QString& db : databases)
        if (!archive(db + ".z", Kind::Database, db, verified)) return false;
    // Each run also writes one verified file archive, so a one-database run leaves two archives,
    // as the "(2 arşiv)" log line expects.
    if (!archive("a.xls.z", Kind::File, "/v/a.xls", true)) return false;
    // Same-day calls for one folder merge with what is already listed.
    return updateManifest(folder, entries);
}

// Sorted by name, so yyyyMMdd folders come in date order; Qt lists links to folders too, so the
// planted link counts.
QStringList foldersIn(const QString& root) {
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList days(std::initializer_list<int> list) {
    QStringList out;
    for (int d : list) out << dayName(d);
    return out;
}

// The detail log's lines without their time stamps.
QStringList logLines(const QString& path) {
    // section("  ", 1) keeps everything after the first double space, dropping the time stamp in
    // front.
    QStringList out;
    for (const QString& line : QString::fromUtf8(readFile(path)).split('\n', Qt::SkipEmptyParts))
        out << line.section("  ", 1);
    return out;
}

}  // namespace

class TstRetention : public QObject {
    Q_OBJECT

private slots:
    // A test that stops half-way must not leave its clock, gone with it, in place.
    void cleanup() { setClock(nullptr); }

    // ---- the manifest ----------------------------------------------------------

    void namesRoundTrip_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("server");
        QTest::newRow("plain") << "Muhasebe.z"
                               << "Muhasebe"
                               << "SUNUCU\\SQLEXPRESS";
        // Tab, newline and carriage return must be escaped, or they would split the tab-separated
        // line or the file's lines.
        QTest::newRow("tab, newline, carriage return") << "a\tb\nc\r.z"
                                                       << "a\tb\nc\r"
                                                       << "s\t1";
        // Literal backslash-n and backslash-t in a path must come back unchanged, not as control
        // characters.
        QTest::newRow("backslashes that look like escapes") << "rapor.xls.z"
                                                            << "C:\\Veri\\tablo\\n\\t.xls"
                                                            << "";
        // A trailing backslash must not swallow the tab that follows it.
        QTest::newRow("trailing backslash, Turkish letters") << "Çalışma ğüşİı.z"
                                                             << "C:\\Şirket\\Çalışma\\"
                                                             << "";
        // A line starting with '#' must still be read as an entry, not a comment.
        QTest::newRow("leading hash") << "#1 rapor.z"
                                      << "#1"
                                      << "#S";
    }
    void namesRoundTrip() {
        QFETCH(QString, archive);
        QFETCH(QString, source);
        QFETCH(QString, server);
        QTemporaryDir dir;
        // The second entry is unverified and file-kind with an empty server, so both flag values
        // and an empty field are checked.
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
        // The first database archive is unverified with content "ilk"; the second call replaces
        // it.
        const ManifestEntry db = entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "ilk", false);
        const ManifestEntry a = entry("a.xls.z", Kind::File, "/v/a.xls", "", "a");
        QVERIFY(updateManifest(dir.path(), {db, a}));
        const ManifestEntry db2 = entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "ikinci");
        const ManifestEntry b = entry("b.xls.z", Kind::File, "/v/b.xls", "", "b");
        QVERIFY(updateManifest(dir.path(), {b, db2}));
        const Manifest read = readManifest(dir.path());
        QVERIFY(read.complete());
        // The same-named line is replaced in place and the new archive appended: {db, a} updated
        // with {b, db2} reads back as {db2, a, b}.
        QCOMPARE(read.entries, QList<ManifestEntry>({db2, a, b}));
    }

    // Each bad line sits between two good ones; it is named by its number and
    // the good lines around it are still read.
    void badLinesAreNamed_data() {
        QTest::addColumn<QByteArray>("line");
        // 64 hex characters, the length a SHA-256 digest takes as text.
        const QByteArray sha(64, 'a');
        // Size, digest, time and the verified flag; with an empty server in front, a full line has
        // eight fields.
        const QByteArray tail = "\t5\t" + sha + "\t2024-01-06T23:00:05+03:00\tevet";
        // Five fields, short of the digest, time and flag.
        QTest::newRow("too few fields") << QByteArray("x.z\tdosya\t/v/x\t\t5");
        QTest::newRow("one field too many") << "x.z\tdosya\t/v/x\t" + tail + "\tfazla";
        QTest::newRow("unknown escape") << "x\\q.z\tdosya\t/v/x\t" + tail;
        QTest::newRow("lone backslash at the end") << "x.z\tdosya\t/v/x\\\t" + tail;
        QTest::newRow("name leaves the folder") << "..\tdosya\t/v/x\t" + tail;
        QTest::newRow("name with a slash") << "../../etc/passwd\tdosya\t/v/x\t" + tail;
        QTest::newRow("name with an escaped backslash") << "..\\\\x.z\tdosya\t/v/x\t" + tail;
        QTest::newRow("the manifest itself") << "icerik.txt\tdosya\t/v/x\t" + tail;
        QTest::newRow("unknown kind") << "x.z\tveri\t/v/x\t" + tail;
        // Database kind with an empty source field and server S.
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
        // "a.z" already appears on the good line before it.
        QTest::newRow("same archive twice") << "a.z\tdosya\t/v/a\t" + tail;
        QTest::newRow("not UTF-8") << "x\xff.z\tdosya\t/v/x\t" + tail;
        // The fields after the verified flag as a valid template; the three rows below each break
        // one of them.
        const QByteArray remote = "\t\t\t5\tetag\t2024-01-07T01:00:00+03:00";
        QTest::newRow("remote copy without its time") << "x.z\tdosya\t/v/x\t" + tail + "\t\t\t5\tetag";
        QTest::newRow("remote size not a number")
            << "x.z\tdosya\t/v/x\t" + tail + QByteArray(remote).replace("\t5\t", "\tbeş\t");
        QTest::newRow("remote time not a time")
            << "x.z\tdosya\t/v/x\t" + tail + QByteArray(remote).replace("2024-01-07T01:00:00+03:00", "dün");
        QTest::newRow("remote copy beside a bad encryption field")
            << "x.z\tdosya\t/v/x\t" + tail + QByteArray(remote).replace("\t\t\t5", "\t\tsifre\t5");
    }
    void badLinesAreNamed() {
        QFETCH(QByteArray, line);
        const QByteArray good = formatManifest({entry("a.z", Kind::File, "/v/a", "", "a")});
        // Piece 2 of another formatted manifest is its entry line, read after the bad one.
        const QByteArray after =
            formatManifest({entry("b.z", Kind::File, "/v/b", "", "b")}).split('\n')[2];
        const Manifest m = parseManifest(good + line + '\n' + after + '\n');
        QCOMPARE(m.state, Manifest::State::Read);
        QCOMPARE(m.problems.size(), 1);
        QVERIFY2(m.problems[0].startsWith("4. satır: "), qPrintable(m.problems[0]));
        QCOMPARE(m.entries.size(), 2);
        // Read, with both good entries kept, yet not complete because a problem was recorded.
        QVERIFY(!m.complete());
    }

    // A confirmed copy off the machine is recorded on the lines of the
    // verified archives the remote holds at their size, and nowhere else;
    // what the line said before stays, and the lines read back as written.
    void remoteCopyIsRecorded() {
        QTemporaryDir dir;
        ManifestEntry db = entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "muhasebe");
        ManifestEntry sealed = entry("Stok.z.age", Kind::Database, "Stok", "S", "stok");
        // rawSize and encryption are set, so the remote record must leave them as they were.
        sealed.rawSize = 4096;
        sealed.encryption = "age:parola";
        const ManifestEntry extra = entry("a.xls.z", Kind::File, "/v/a.xls", "", "a");
        const ManifestEntry failed = entry("Eski.z", Kind::Database, "Eski", "S", "eski", false);
        QVERIFY(updateManifest(dir.path(), {db, sealed, extra, failed}));
        QVERIFY(!reachedRemote(readManifest(dir.path())));

        const QDateTime at(QDate(2024, 1, 7), QTime(1, 2, 3), QTimeZone(3 * 3600));
        QString error;
        // Muhasebe.z's checksum holds a quote, a backslash and a tab to test escaping; a.xls.z is
        // one byte short and Eski.z is unverified, so neither gets a record.
        QVERIFY2(recordRemoteCopy(dir.path(),
                                  {{"Muhasebe.z", db.size, "\"e\\t\"\t1"},
                                   {"Stok.z.age", sealed.size, ""},
                                   {"a.xls.z", extra.size - 1, "kısa"},  // cut short
                                   {"Eski.z", failed.size, "x"}},
                                  at, &error),
                 qPrintable(error));
        Manifest read = readManifest(dir.path());
        QVERIFY2(read.complete(), qPrintable(read.problems.join('\n')));
        QCOMPARE(read.entries.size(), 4);
        db.remoteSize = db.size;
        db.remoteChecksum = "\"e\\t\"\t1";
        db.remoteAt = at;
        sealed.remoteSize = sealed.size;
        sealed.remoteAt = at;
        QCOMPARE(read.entries, QList<ManifestEntry>({db, sealed, extra, failed}));
        QVERIFY(read.entries[0].onRemote() && !read.entries[2].onRemote());
        // a.xls.z is verified and not yet on the remote, so the folder has not reached it.
        QVERIFY(!reachedRemote(read));
        // The entries, remote fields included, survive formatting and parsing unchanged.
        QCOMPARE(parseManifest(formatManifest(read.entries)).entries, read.entries);

        // The rest later: the unverified archive is nothing to wait for.
        QVERIFY(recordRemoteCopy(dir.path(), {{"a.xls.z", extra.size, ""}}, at.addDays(1)));
        read = readManifest(dir.path());
        QVERIFY(reachedRemote(read));
        // The later call leaves Muhasebe.z's earlier copy time alone.
        QCOMPARE(read.entries[0].remoteAt, at);
        QVERIFY(!read.entries[3].onRemote());
        // A run that writes an archive again takes its record of the copy away.
        QVERIFY(updateManifest(dir.path(), {entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "yeni")}));
        QVERIFY(!reachedRemote(readManifest(dir.path())));
    }

    // When each database last reached the remote: the newest recorded copy of
    // a verified archive of it, whichever folder holds it; a database of the
    // same name on another server is another one.
    void lastRemoteCopiesPerDatabase() {
        QTemporaryDir dir;
        const QDateTime t0(QDate(2024, 1, 2), QTime(20, 0), QTimeZone(3 * 3600));
        // Confirms every archive at its own size with an empty checksum. QVERIFY inside the lambda
        // returns from the lambda only; the failure is still recorded.
        auto folder = [&](int day, const QList<ManifestEntry>& entries, const QDateTime& copied) {
            const QString path = dir.filePath(dayName(day));
            QVERIFY(QDir().mkpath(path));
            QVERIFY(updateManifest(path, entries));
            QList<RemoteConfirmation> held;
            for (const ManifestEntry& e : entries) held << RemoteConfirmation{e.archive, e.size, {}};
            if (copied.isValid()) QVERIFY(recordRemoteCopy(path, held, copied));
        };
        folder(1, {entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "1"),
                   entry("Stok.z", Kind::Database, "Stok", "S", "1")}, t0);
        // Day 2 adds the database on server DIGER and an unverified Stok, copied one day after t0.
        folder(2, {entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "2"),
                   entry("Stok.z", Kind::Database, "Stok", "S", "2", false),
                   entry("Muhasebe2.z", Kind::Database, "Muhasebe", "DIGER", "2")}, t0.addDays(1));
        // Day 3 is never copied, so its newer Muhasebe archive is no remote time.
        folder(3, {entry("Muhasebe.z", Kind::Database, "Muhasebe", "S", "3")}, QDateTime());
        const QList<RemoteCopyTime> copies = lastRemoteCopies(dir.path());
        // Three database/server pairs: Muhasebe on DIGER and on S from day 2, Stok on S from day
        // 1, since day 2's Stok is unverified.
        QCOMPARE(copies.size(), 3);
        QStringList seen;
        for (const RemoteCopyTime& c : copies)
            seen << QStringLiteral("%1/%2 %3 %4").arg(c.database, c.server, c.folder,
                                                       c.at.toString(Qt::ISODate));
        QCOMPARE(seen, QStringList({"Muhasebe/DIGER " + dayName(2) + " 2024-01-03T20:00:00+03:00",
                                    "Muhasebe/S " + dayName(2) + " 2024-01-03T20:00:00+03:00",
                                    "Stok/S " + dayName(1) + " 2024-01-02T20:00:00+03:00"}));
    }

    void readsWhatEditorsLeaveAndWhatIsNoManifest() {
        // Saved again by a Windows editor: byte-order mark and CR LF.
        const QByteArray text = formatManifest({entry("a.z", Kind::File, "C:\\a", "", "a")});
        // A byte-order mark and CR LF line ends are taken off before parsing.
        const Manifest edited =
            parseManifest("\xEF\xBB\xBF" + QByteArray(text).replace("\n", "\r\n"));
        QVERIFY(edited.complete());
        QCOMPARE(edited.entries, parseManifest(text).entries);

        QTemporaryDir dir;
        QCOMPARE(readManifest(dir.path()).state, Manifest::State::Missing);
        QVERIFY(!readManifest(dir.path()).complete());
        // A folder with the manifest's name cannot be read as a file, giving Unreadable with an
        // error.
        QVERIFY(QDir(dir.path()).mkdir(manifestFileName()));
        const Manifest folder = readManifest(dir.path());
        QCOMPARE(folder.state, Manifest::State::Unreadable);
        QVERIFY(!folder.error.isEmpty());
        // An update would lose what the unreadable manifest lists.
        QString error;
        QVERIFY(!updateManifest(dir.path(), {entry("a.z", Kind::File, "/a", "", "a")}, &error));
        QVERIFY2(error.contains(manifestFileName()), qPrintable(error));
        // The refused update left the folder in place.
        QVERIFY(QFileInfo(manifestPath(dir.path())).isDir());
    }

    void updateKeepsLinesItCannotReadAndRefusesBadEntries() {
        QTemporaryDir dir;
        // A line the parser cannot read, kept and reported rather than dropped.
        const QByteArray junk = "elle yazılmış satır";
        QVERIFY(writeFile(manifestPath(dir.path()),
                          formatManifest({entry("a.z", Kind::File, "/a", "", "a")}) + junk + "\n"));
        const ManifestEntry b = entry("b.z", Kind::File, "/b", "", "b");
        QVERIFY(updateManifest(dir.path(), {b}));
        QVERIFY(readFile(manifestPath(dir.path())).contains(junk + "\n"));
        Manifest read = readManifest(dir.path());
        // The kept junk line is the one problem; a.z and b.z are the two entries.
        QCOMPARE(read.problems.size(), 1);
        QCOMPARE(read.entries.size(), 2);

        const QByteArray before = readFile(manifestPath(dir.path()));
        ManifestEntry shortDigest = b;
        // One raw byte short of a SHA-256 digest.
        shortDigest.sha256.chop(1);
        ManifestEntry hexDigest = b;
        // The 64-byte hex text where the 32 raw bytes are expected.
        hexDigest.sha256 = b.sha256.toHex();
        ManifestEntry outside = b;
        outside.archive = "../b.z";
        ManifestEntry itself = b;
        itself.archive = manifestFileName();
        // Each call pairs a valid c.z with one bad entry; the whole update is refused, so the file
        // stays byte for byte as before and c.z is not added.
        for (const ManifestEntry& bad : {shortDigest, hexDigest, outside, itself}) {
            QString error;
            QVERIFY(!updateManifest(dir.path(), {entry("c.z", Kind::File, "/c", "", "c"), bad},
                                    &error));
            QVERIFY(!error.isEmpty());
            QCOMPARE(readFile(manifestPath(dir.path())), before);
        }
    }

    // ---- the decision ----------------------------------------------------------

    // Folders not named in a column are kept as they are. `notOurs` holds
    // "folder: words of the reason".
    void decision_data() {
        QTest::addColumn<QList<BackupFolder>>("folders");
        QTest::addColumn<int>("today");  // a day of January 2024
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("runDay");  // 0: none
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("lastGood");
        QTest::addColumn<QStringList>("notOurs");
        // One verified database and one file archive: a folder that counts as a good backup.
        const auto good = [](int day) -> BackupFolder {
            return Folder(day).db("Muhasebe").extra("a.xls");
        };
        QList<BackupFolder> sixDays;
        for (int d = 1; d <= 6; ++d) sixDays << good(d);

        // Keeping 3 days on day 6 keeps days 4 to 6, so days 1 to 3 go.
        QTest::newRow("three days on the 6th keep the 4th to the 6th")
            << sixDays << 6 << 3 << 0 << days({1, 2, 3}) << QStringList() << QStringList();
        QTest::newRow("one day keeps today only")
            << sixDays << 6 << 1 << 0 << days({1, 2, 3, 4, 5}) << QStringList() << QStringList();
        QTest::newRow("no limit keeps everything")
            << sixDays << 6 << kKeepEverything << 0 << QStringList() << QStringList()
            << QStringList();
        // The largest int must not overflow the date arithmetic and must keep every folder.
        QTest::newRow("a limit beyond the calendar keeps everything")
            << sixDays << 6 << std::numeric_limits<int>::max() << 0 << QStringList()
            << QStringList() << QStringList();
        // On day 3 with one day kept, days 4 to 6 lie after today and stay; only days 1 and 2 go.
        QTest::newRow("folders dated after today stay")
            << sixDays << 3 << 1 << 0 << days({1, 2}) << QStringList() << QStringList();
        // With the run's folder on day 2, that folder stays though older than the one day kept.
        QTest::newRow("the run's own folder stays, however old")
            << sixDays << 6 << 1 << 2 << days({1, 3, 4, 5}) << QStringList() << QStringList();

        // Seven or nine digits, a day missing from the month, full-width digits, a suffix and a
        // sign are no date. The expected reasons come in name order, not the order given, so the
        // verdicts are expected in name order.
        QTest::newRow("names that are no date")
            << QList<BackupFolder>{good(1),
                                   Folder("eski").db("Muhasebe"),
                                   Folder("2024010"),
                                   Folder("202401011"),
                                   Folder("20240230"),
                                   Folder("２０２４０１０２"),
                                   Folder("20240102.bak"),
                                   Folder("+2024010"),
                                   good(6)}
            << 6 << 1 << 0 << days({1}) << QStringList()
            << QStringList({"+2024010: tarih değil", "2024010: tarih değil",
                            "202401011: tarih değil", "20240102.bak: tarih değil",
                            "20240230: tarih değil", "eski: tarih değil",
                            "２０２４０１０２: tarih değil"});
        // Days 1 to 8 each carry one defect; day 9 holds a raw file and no manifest. With today 20
        // and 3 days kept all are old, yet none is deleted.
        QTest::newRow("what the manifest does not vouch for")
            << QList<BackupFolder>{Folder(1).db("Muhasebe").stranger("notlar.txt"),
                                   Folder(2).db("Muhasebe").stranger("alt", false),
                                   Folder(3).db("Muhasebe").noManifest(),
                                   Folder(4).db("Muhasebe").badLine(),
                                   Folder(5).db("Muhasebe").resized("Muhasebe.z"),
                                   Folder(6).db("Muhasebe").replacedByFolder("Muhasebe.z"),
                                   Folder(7).db("Muhasebe").link(),
                                   Folder(8).db("Muhasebe").unlistable(),
                                   Folder(9).noManifest().stranger("Muhasebe"),
                                   good(20)}
            << 20 << 3 << 0 << QStringList() << QStringList()
            << QStringList({dayName(1) + ": notlar.txt", dayName(2) + ": alt",
                            dayName(3) + ": içerik dosyası", dayName(4) + ": 2. satır",
                            dayName(5) + ": boyu", dayName(6) + ": dosya değil",
                            dayName(7) + ": bağlantı", dayName(8) + ": erişim",
                            dayName(9) + ": içerik dosyası (icerik.txt) yok"});
        // Day 5 holds a stranger and a bad line but lies within the two days kept, so it is not
        // judged.
        QTest::newRow("a recent folder is left alone whatever it holds")
            << QList<BackupFolder>{good(1), Folder(5).stranger("x").badLine(), good(6)} << 6 << 2
            << 0 << days({1}) << QStringList() << QStringList();
        QTest::newRow("an archive listed but gone does not keep the folder")
            << QList<BackupFolder>{Folder(1).db("Muhasebe").extra("a.xls").gone("a.xls.z"), good(6)}
            << 6 << 1 << 0 << days({1}) << QStringList() << QStringList();

        // Days 1 and 2 good, 3 to 10 failed. On day 10 with 3 kept, days 8 to 10 stay, day 2 stays
        // as the last good backup, and days 1 and 3 to 7 go.
        QList<BackupFolder> failedWeek = {good(1), good(2)};
        for (int d = 3; d <= 10; ++d) failedWeek << Folder(d).failed("Muhasebe").extra("a.xls");
        QTest::newRow("a failed week keeps the last good backup")
            << failedWeek << 10 << 3 << 0 << days({1, 3, 4, 5, 6, 7}) << days({2}) << QStringList();
        // Day 1 is Stok's last good backup and day 2 Muhasebe's; day 3 holds only failures and
        // goes.
        QTest::newRow("each database keeps its own last good backup")
            << QList<BackupFolder>{Folder(1).db("Muhasebe").db("Stok"),
                                   Folder(2).db("Muhasebe").failed("Stok"),
                                   Folder(3).failed("Muhasebe").failed("Stok"),
                                   Folder(6).failed("Muhasebe").failed("Stok")}
            << 6 << 1 << 0 << days({3}) << days({1, 2}) << QStringList();
        QTest::newRow("the same name on another server is another database")
            << QList<BackupFolder>{Folder(1).db("Muhasebe", true, "ESKI"),
                                   Folder(2).db("Muhasebe", true, "YENI"),
                                   Folder(3).failed("Muhasebe")}
            << 6 << 1 << 0 << days({3}) << days({1, 2}) << QStringList();
        // Day 2's verified archive is gone, so day 1 stays as last good; day 3 holds a stranger
        // and is not ours.
        QTest::newRow("a verified archive no longer as written does not count")
            << QList<BackupFolder>{good(1), Folder(2).db("Muhasebe").gone("Muhasebe.z"),
                                   Folder(3).db("Muhasebe").stranger("x.txt")}
            << 6 << 1 << 0 << days({2}) << days({1}) << QStringList({dayName(3) + ": x.txt"});
        // Day 6 is good and kept, so no older folder is needed as last good.
        QTest::newRow("a good backup within the limit protects nothing older")
            << QList<BackupFolder>{good(1), good(2), good(6)} << 6 << 1 << 0 << days({1, 2})
            << QStringList() << QStringList();
        // Were the folder dated after today the newest, the 3rd would go.
        QList<BackupFolder> aheadOfToday = {good(1), good(2), good(3)};
        // Days 4 to 8 failed; 6 to 8 are within the limit, leaving day 3 as the newest good backup
        // up to today.
        for (int d = 4; d <= 8; ++d) aheadOfToday << Folder(d).failed("Muhasebe").extra("a.xls");
        aheadOfToday << Folder("20240301").db("Muhasebe");
        QTest::newRow("a folder dated after today is no last good backup")
            << aheadOfToday << 8 << 3 << 0 << days({1, 2, 4, 5}) << days({3}) << QStringList();
        // Only file archives, so no database has a last good backup to protect.
        QTest::newRow("extra files alone protect nothing")
            << QList<BackupFolder>{Folder(1).extra("a.xls"), Folder(6).extra("a.xls")} << 6 << 1
            << 0 << days({1}) << QStringList() << QStringList();
    }
    void decision() {
        QFETCH(QList<BackupFolder>, folders);
        QFETCH(int, today);
        QFETCH(int, keep);
        QFETCH(int, runDay);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, lastGood);
        QFETCH(QStringList, notOurs);
        // runDay 0 passes an invalid QDate, meaning no run folder to spare.
        const QList<FolderVerdict> verdicts = decideRetention(
            folders, QDate(2024, 1, today), keep, runDay ? QDate(2024, 1, runDay) : QDate());
        QCOMPARE(verdicts.size(), folders.size());
        QCOMPARE(namesWith(verdicts, RetentionVerdict::Delete), deleted);
        QCOMPARE(namesWith(verdicts, RetentionVerdict::LastGood), lastGood);
        QStringList foreign;
        for (const FolderVerdict& v : verdicts) {
            if (v.verdict != RetentionVerdict::NotOurs) continue;
            // Past the end of notOurs the expectation is empty, so an extra verdict is caught by
            // the final comparison.
            const QString expected = notOurs.value(foreign.size());
            QVERIFY2(v.reason.contains(expected.section(": ", 1)),
                     qPrintable(v.name + ": " + v.reason + " / " + expected));
            foreign << v.name + ": " + expected.section(": ", 1);
        }
        QCOMPARE(foreign, notOurs);
    }

    // While the backups are copied off the machine, an old folder goes only
    // once its verified archives are recorded as on the remote; the last
    // good backup of a database stays whatever the remote holds.
    void notCopiedFoldersStay_data() {
        QTest::addColumn<QList<BackupFolder>>("folders");
        QTest::addColumn<bool>("remoteCopy");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("notOnRemote");
        // Today's folder on day 6, kept by the one-day limit and as the run's folder.
        const BackupFolder today = Folder(6).db("Muhasebe");
        QTest::newRow("copied folders go")
            << QList<BackupFolder>{Folder(1).db("Muhasebe").copied(), Folder(2).db("Muhasebe").copied(), today}
            << true << days({1, 2}) << QStringList();
        QTest::newRow("a folder not copied stays")
            << QList<BackupFolder>{Folder(1).db("Muhasebe"), Folder(2).db("Muhasebe").copied(), today}
            << true << days({2}) << days({1});
        // copied() comes before extra, so a.xls.z has no remote record and holds the folder back.
        QTest::newRow("one archive not copied keeps the folder")
            << QList<BackupFolder>{Folder(1).db("Muhasebe").copied().extra("a.xls"), today} << true
            << QStringList() << days({1});
        QTest::newRow("failed archives are nothing to copy")
            << QList<BackupFolder>{Folder(1).failed("Muhasebe"), today} << true << days({1})
            << QStringList();
        QTest::newRow("without a copy off the machine nothing waits for one")
            << QList<BackupFolder>{Folder(1).db("Muhasebe"), Folder(2).db("Muhasebe"), today} << false
            << days({1, 2}) << QStringList();
    }
    void notCopiedFoldersStay() {
        QFETCH(QList<BackupFolder>, folders);
        QFETCH(bool, remoteCopy);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, notOnRemote);
        // Day 6, one day kept, the run on day 6, and the last argument turning waiting for the
        // remote copy on or off.
        const QList<FolderVerdict> verdicts =
            decideRetention(folders, QDate(2024, 1, 6), 1, QDate(2024, 1, 6), remoteCopy);
        QCOMPARE(namesWith(verdicts, RetentionVerdict::Delete), deleted);
        QCOMPARE(namesWith(verdicts, RetentionVerdict::NotOnRemote), notOnRemote);
        QTemporaryDir dir;
        const DetailLog log(dir.filePath(DetailLog::fileName()));
        QList<FolderVerdict> kept;
        for (const FolderVerdict& v : verdicts)
            if (v.verdict == RetentionVerdict::NotOnRemote) kept << v;
        // Applying only the NotOnRemote verdicts deletes nothing and writes one log line for each,
        // each naming the remote copy.
        applyRetention(dir.path(), kept, log);
        const QStringList lines = logLines(dir.filePath(DetailLog::fileName()));
        QCOMPARE(lines.size(), notOnRemote.size());
        for (const QString& line : lines) QVERIFY2(line.contains("uzak kopya"), qPrintable(line));
    }

    void deletionRemovesListedFilesAndTheManifestLast() {
        // Folder 1 lists a.xls.z but no longer holds it; folder 2 is the last good backup for both
        // databases.
        const QList<FolderVerdict> verdicts =
            decideRetention({Folder(1).db("Muhasebe").extra("a.xls").extra("b.xls").gone("a.xls.z"),
                             Folder(2).db("Muhasebe").db("Stok")},
                            QDate(2024, 1, 6), 1);
        QCOMPARE(verdicts.size(), 2);
        QCOMPARE(verdicts[0].verdict, RetentionVerdict::Delete);
        // Only archives still present, in manifest order, then the manifest last, so an
        // interrupted delete still leaves a folder that is read as ours.
        QCOMPARE(verdicts[0].remove, QStringList({"Muhasebe.z", "b.xls.z", manifestFileName()}));
        QCOMPARE(verdicts[1].verdict, RetentionVerdict::LastGood);
        // The reason names each protected database with its server.
        QCOMPARE(verdicts[1].reason, "Muhasebe (SUNUCU), Stok (SUNUCU)");
        QVERIFY(verdicts[1].remove.isEmpty());
    }

    // ---- whole passes on disk ------------------------------------------------

    void sixDailyRunsKeepTheThreeNewest() {
        QTemporaryDir dir;
        // The trailing slash lets root + dayName(d) build a folder path directly.
        const QString root = dir.filePath("MorvaneBackup/");
        const DetailLog log(dir.filePath(DetailLog::fileName()));
        FixedClock clock;
        // The cleanup slot resets the clock if a check here fails.
        setClock(&clock);
        for (int d = 1; d <= 6; ++d) {
            const QDate today(2024, 1, d);
            clock.set(QDateTime(today, QTime(23, 0)));
            QVERIFY(simulateRun(root, today, true));
            const RetentionResult r = removeOldBackups(root, 3, log, today);
            QVERIFY(r.failed.isEmpty());
            // From day 4 each pass deletes exactly the day three before today.
            QCOMPARE(r.deleted, d > 3 ? days({d - 3}) : QStringList());
            QCOMPARE(foldersIn(root).size(), std::min(d, 3));
        }
        QCOMPARE(foldersIn(root), days({4, 5, 6}));
        const QStringList lines = logLines(log.path());
        QCOMPARE(lines.filter("Eski yedek silindi: ").size(), 3);
        // Two archives: Muhasebe.z and the file archive simulateRun always adds.
        QVERIFY(lines.contains(
            "Eski yedek silindi: " + QDir::toNativeSeparators(root + dayName(1)) + " (2 arşiv)"));
        // The summary the day-6 pass writes, naming the first day it keeps.
        QVERIFY(
            lines.contains("Eski yedekler: son 3 günün yedekleri saklanır, 04.01.2024 "
                           "öncesi silinir."));
        // Nothing to say on the first three days: no lines at all.
        QCOMPARE(lines.size(), 6);
    }

    void foldersNotOursStayAndAreNamedOncePerPass() {
        QTemporaryDir dir;
        const QString root = dir.filePath("MorvaneBackup/");
        const DetailLog log(dir.filePath(DetailLog::fileName()));
        QVERIFY(simulateRun(root, QDate(2024, 1, 1), true));
        QVERIFY(writeFile(root + dayName(1) + "/notlar.txt", "kullanıcının notu"));
        QVERIFY(QDir().mkpath(root + "eski"));
        QVERIFY(writeFile(root + "eski/Muhasebe.z", "eski yedek"));
        QVERIFY(simulateRun(root, QDate(2024, 1, 2), true));
        QVERIFY(writeFile(manifestPath(root + dayName(2)),
                          readFile(manifestPath(root + dayName(2))) + "bozuk satır\n"));
        QVERIFY(QDir().mkpath(root + dayName(3)));
        QVERIFY(writeFile(root + dayName(3) + "/Muhasebe", "ham yedek"));
        QVERIFY(simulateRun(root, QDate(2024, 1, 4), true));
        QVERIFY(simulateRun(root, QDate(2024, 1, 10), true));
        QVERIFY(writeFile(root + "yedek.log", "kök dizinde bir dosya"));
        // A link to a folder of backups elsewhere: deleting through it would reach outside.
        QVERIFY(simulateRun(dir.filePath("baska"), QDate(2024, 1, 5), true));
        // Day 5 exists in root only as a link to a folder in another root.
        QVERIFY(QFile::link(dir.filePath("baska/") + dayName(5), root + dayName(5)));
        const QStringList before = foldersIn(root);

        // No today argument is passed below, so the date comes from this clock.
        FixedClock clock(QDateTime(QDate(2024, 1, 10), QTime(9, 0)));
        setClock(&clock);
        // The first pass deletes day 4, the only folder of ours outside days 8 to 10; the second
        // deletes nothing but names the untouched folders again.
        for (int pass = 1; pass <= 2; ++pass) {
            const RetentionResult r = removeOldBackups(root, 3, log);
            QCOMPARE(r.deleted, pass == 1 ? days({4}) : QStringList());
        }

        QStringList left = before;
        left.removeOne(dayName(4));
        QCOMPARE(foldersIn(root), left);
        QCOMPARE(readFile(root + dayName(1) + "/notlar.txt"), "kullanıcının notu");
        QVERIFY(QFile::exists(root + dayName(1) + "/Muhasebe.z"));
        QVERIFY(QFile::exists(root + dayName(2) + "/Muhasebe.z"));
        QVERIFY(QFile::exists(root + "yedek.log"));
        QVERIFY(QFile::exists(dir.filePath("baska/") + dayName(5) + "/Muhasebe.z"));
        const QStringList lines = logLines(log.path()).filter("dokunulmadı");
        const QStringList reasons = {
            dayName(1) + " (içerik dosyasında yazmayan: notlar.txt)",
            dayName(2) + " (içerik dosyasında anlaşılmayan satır: 5. satır",
            dayName(3) + " (içerik dosyası (icerik.txt) yok)",
            dayName(5) + " (klasör değil, bir bağlantı)", "eski (adı bir tarih değil)"};
        // Each untouched folder is named once per pass, so twice in all.
        QCOMPARE(lines.size(), 2 * reasons.size());
        for (const QString& reason : reasons)
            QCOMPARE(lines.filter(QDir::toNativeSeparators(root) + reason).size(), 2);
    }

    // Every run after the 3rd fails; day by day the last good one stays.
    void lastGoodBackupSurvivesAFailedWeek() {
        QTemporaryDir dir;
        const QString root = dir.filePath("MorvaneBackup/");
        const DetailLog log(dir.filePath(DetailLog::fileName()));
        FixedClock clock;
        setClock(&clock);
        for (int d = 1; d <= 12; ++d) {
            const QDate today(2024, 1, d);
            clock.set(QDateTime(today, QTime(23, 0)));
            // Only days 1 to 3 are verified, and day 2 alone also backs up Stok.
            QVERIFY(
                simulateRun(root, today, d <= 3,
                            d == 2 ? QStringList{"Muhasebe", "Stok"} : QStringList{"Muhasebe"}));
            removeOldBackups(root, 3, log, today);
        }
        // On day 12 days 10 to 12 are kept, day 3 as Muhasebe's last good backup and day 2 as
        // Stok's.
        QCOMPARE(foldersIn(root), days({2, 3, 10, 11, 12}));
        const QStringList kept = logLines(log.path()).filter("Eski yedek korundu: ");
        QCOMPARE(kept.last(), "Eski yedek korundu: " + QDir::toNativeSeparators(root + dayName(3)) +
                                  " (doğrulanmış en yeni yedek: Muhasebe (SUNUCU))");
        QVERIFY(kept.contains("Eski yedek korundu: " + QDir::toNativeSeparators(root + dayName(2)) +
                              " (doğrulanmış en yeni yedek: Stok (SUNUCU))"));
        QVERIFY(QFile::exists(root + dayName(3) + "/Muhasebe.z"));
    }

    // A week of daily backups, then a run on a date `daysOn` after the last:
    // a clock that jumped forward would make them all look old. A pause no
    // longer than the period and the days kept is no jump; nor is a date a
    // backup recorded since vouches for. A folder dated after today is
    // never deleted, always told, and never the newest sign of a backup.
    void aClockThatJumpedDeletesNothing_data() {
        QTest::addColumn<int>("daysOn");
        QTest::addColumn<int>("slider");   // the period slider
        QTest::addColumn<int>("lastAgo");  // "En Son Yedekleme", days before today
        QTest::addColumn<bool>("held");
        QTest::newRow("the clock 200 days ahead") << 200 << 1 << 200 << true;
        QTest::newRow("200 days ahead, no last backup known") << 200 << 1 << kNotKnown << true;
        QTest::newRow("a last backup after today is no sign") << 200 << 1 << -3 << true;
        QTest::newRow("the next day") << 1 << 1 << 1 << false;
        // A one-day period plus three days kept tolerates a four-day pause; five days is held.
        QTest::newRow("a pause of the period and the days kept") << 4 << 1 << 4 << false;
        QTest::newRow("a day longer") << 5 << 1 << 5 << true;
        QTest::newRow("weekly, ten days on") << 10 << 5 << 10 << false;
        // Where periodDays gives no value, the longest period is used.
        QTest::newRow("no automatic backups, ten days on") << 10 << 0 << 10 << false;
        // A backup recorded the day before today vouches for the date, so the jump is not held.
        QTest::newRow("a backup recorded yesterday") << 200 << 1 << 1 << false;
    }
    void aClockThatJumpedDeletesNothing() {
        QFETCH(int, daysOn);
        QFETCH(int, slider);
        QFETCH(int, lastAgo);
        QFETCH(bool, held);
        QTemporaryDir dir;
        const QString root = dir.filePath("MorvaneBackup/");
        const DetailLog log(dir.filePath(DetailLog::fileName()));
        for (int d = 1; d <= 7; ++d) QVERIFY(simulateRun(root, QDate(2024, 1, d), true));
        const QString ahead = "20300101";
        // A folder dated far after any today here, checked below to be named and left alone.
        QVERIFY(simulateRun(root, QDate(2030, 1, 1), true));
        // Today lies daysOn days after the week's last backup.
        const QDate today = QDate(2024, 1, 7).addDays(daysOn);
        FixedClock clock(QDateTime(today, QTime(23, 0)));
        setClock(&clock);
        QVERIFY(simulateRun(root, today, true));
        const BackupHistory history{
            periodDays(slider).value_or(kLongestPeriodDays),
            lastAgo == kNotKnown ? QDateTime() : QDateTime(today.addDays(-lastAgo), QTime(22, 0))};

        const RetentionResult r = removeOldBackups(root, 3, log, today, history);

        QStringList deleted;
        // When not held, keeping three days spares today and the two days before, so days older
        // than that go.
        for (int d = 1; d <= 7 && !held; ++d)
            if (QDate(2024, 1, d) < today.addDays(-2)) deleted << dayName(d);
        QCOMPARE(r.deleted, deleted);
        QVERIFY(r.failed.isEmpty());
        const QStringList lines = logLines(log.path());
        const QStringList doubt = lines.filter("Saat ileri atlamış olabilir");
        QCOMPARE(doubt.size(), held ? 1 : 0);
        if (held) {
            QVERIFY2(doubt[0].startsWith("Bilgisayarın tarihini denetleyin: bugün " +
                                         today.toString("dd.MM.yyyy") + ", en son yedek "),
                     qPrintable(doubt[0]));
            QVERIFY(doubt[0].contains("hiçbiri silinmedi"));
            QCOMPARE(lines.filter("Eski yedek").size(), 0);
            // Seven days, the folder dated after today and today's run: nothing deleted.
            QCOMPARE(foldersIn(root).size(), 9);
        }
        // The folder dated after today is named once, held or not.
        QCOMPARE(lines.filter(QDir::toNativeSeparators(root + ahead)).size(), 1);
        QVERIFY(lines.filter(QDir::toNativeSeparators(root + ahead))[0].contains(
            "bugünden (" + today.toString("dd.MM.yyyy") + ") sonra"));
        QVERIFY(QFile::exists(root + ahead + "/Muhasebe.z"));
        QVERIFY(QFile::exists(root + today.toString("yyyyMMdd") + "/Muhasebe.z"));
    }

    // Files in use or without permission cannot be staged as root; a plan gone
    // stale between reading the disk and deleting fails the same way.
    void aFolderThatCannotBeDeletedIsAWarning_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("why");
        // The archive is replaced by a non-empty folder, so it cannot be removed as a file.
        QTest::newRow("an archive cannot be removed") << "archive-is-folder"
                                                      << "Muhasebe.z: ";
        QTest::newRow("a file appeared in the folder") << "stranger"
                                                       << "klasörde başka dosya var: yeni.txt";
    }
    void aFolderThatCannotBeDeletedIsAWarning() {
        QFETCH(QString, change);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString root = dir.filePath("MorvaneBackup/");
        const DetailLog log(dir.filePath(DetailLog::fileName()));
        for (int d : {1, 2, 6}) QVERIFY(simulateRun(root, QDate(2024, 1, d), true));
        // The plan is made before the change, so it is stale when applied.
        const QList<FolderVerdict> plan =
            decideRetention(scanBackupRoot(root), QDate(2024, 1, 6), 1);
        QCOMPARE(namesWith(plan, RetentionVerdict::Delete), days({1, 2}));
        const QString first = root + dayName(1) + "/";
        if (change == "archive-is-folder") {
            QVERIFY(QFile::remove(first + "Muhasebe.z"));
            QVERIFY(QDir().mkpath(first + "Muhasebe.z"));
            QVERIFY(writeFile(first + "Muhasebe.z/içinde", "x"));
        } else {
            QVERIFY(writeFile(first + "yeni.txt", "x"));
        }
        const RetentionResult r = applyRetention(root, plan, log);
        QCOMPARE(r.failed, days({1}));
        // The failure stays with day 1; day 2 is still deleted.
        QCOMPARE(r.deleted, days({2}));
        const QString warning =
            "UYARI: Eski yedek silinemedi: " + QDir::toNativeSeparators(root + dayName(1)) + " (" +
            why;
        QCOMPARE(logLines(log.path()).filter(warning).size(), 1);
        QCOMPARE(foldersIn(root), days({1, 6}));
        // When the archive cannot be removed the manifest is still there, as it is removed last.
        QVERIFY(change == "stranger" || QFile::exists(manifestPath(first)));
    }
};

QTEST_GUILESS_MAIN(TstRetention)
#include "tst_retention.moc"
