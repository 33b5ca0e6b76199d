// The command line's parts in the test's own process: what its arguments
// mean, what the stored settings make of a run, where a failure's reason is
// found, what the archive check finds, and the scheduler's ticks on a fixed clock.
#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "cli/archivecheck.h"
#include "cli/commandline.h"
#include "cli/status.h"
#include "common/clock.h"
#include "log/activitylog.h"
#include "run/runsettings.h"
#include "schedule/automationcore.h"
#include "schedule/schedulerlock.h"
#include "schedule/schedulerservice.h"
#include "settings/listfile.h"
#include "support/fakeclock.h"
#include "support/files.h"
#include "support/memorystore.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::cli;
using namespace morvane::testing;

// Registering both enums as metatypes lets QTest::addColumn and QFETCH carry a Command and an
// ArchiveFinding::Kind in data rows; without it those columns do not compile.
Q_DECLARE_METATYPE(morvane::cli::Command)
Q_DECLARE_METATYPE(morvane::cli::ArchiveFinding::Kind)

namespace {

// Describes an archive as it is on disk when called: its byte size and raw SHA-256 digest, marked
// verified. archiveCheck calls it before damaging a.xls.z, so the manifest holds the intact size
// and hash, and the check later finds the file no longer matches.
ManifestEntry entryFor(const QString& folder, const QString& archive) {
    const QByteArray data = readFile(QDir(folder).filePath(archive));
    ManifestEntry e;
    e.archive = archive;
    e.kind = ManifestEntry::Kind::File;
    e.source = QStringLiteral("/kaynak/") + archive;
    e.size = data.size();
    e.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    e.verified = true;
    return e;
}

}  // namespace

// Every test runs in this process against the one sandbox_, so settings, list files and logs
// written by one test are still there for the next. Most tests therefore begin with
// storeEarlierRun and then store only the keys they care about, and gapOfEachDatabase puts its
// keys back on exit.
class TstCliUnits : public QObject {
    Q_OBJECT
    Sandbox sandbox_;

private slots:
    // Each row gives the arguments after the program name, the command they must parse to, whether
    // JSON output is on, and a fragment the error must contain; an empty fragment means the error
    // must be empty.
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("error");  // a part of the Turkish message
        // A lone command option parses to its command with no error.
        QTest::newRow("run") << QStringList{"--run-backup"} << Command::RunBackup << false << "";
        QTest::newRow("status") << QStringList{"--status"} << Command::Status << false << "";
        QTest::newRow("status json") << QStringList{"--json", "--status"} << Command::Status << true << "";
        QTest::newRow("verify") << QStringList{"--verify-archives"} << Command::VerifyArchives << false << "";
        QTest::newRow("scheduler") << QStringList{"--scheduler"} << Command::Scheduler << false << "";
        // "-h" beside a valid command still gives Help with no error, so help is not refused as a
        // second command.
        QTest::newRow("help wins") << QStringList{"--status", "-h"} << Command::Help << false << "";
        QTest::newRow("version") << QStringList{"--version"} << Command::Version << false << "";
        QTest::newRow("unknown") << QStringList{"--yedekle"} << Command::Usage << false << "Bilinmeyen seçenek: --yedekle";
        // An unknown option turns the whole line into Usage even with a valid command beside it.
        QTest::newRow("unknown beside a command")
            << QStringList{"--status", "-x"} << Command::Usage << false << "Bilinmeyen seçenek: -x";
        QTest::newRow("argument") << QStringList{"--run-backup", "Muhasebe"} << Command::Usage << false
                                  << "Beklenmeyen argüman: Muhasebe";
        // Two commands together are refused rather than one being picked.
        QTest::newRow("two commands") << QStringList{"--run-backup", "--scheduler"} << Command::Usage
                                      << false << "birlikte kullanılamaz";
        // --json is accepted only beside --status (row "status json"); alone or beside
        // --run-backup it is a Usage error naming the option.
        QTest::newRow("json alone") << QStringList{"--json"} << Command::Usage << false << "--json";
        QTest::newRow("json with another") << QStringList{"--json", "--run-backup"} << Command::Usage
                                           << false << "--json";
        // Options take no "=value"; only --database takes one, as databaseChoice_data shows.
        QTest::newRow("a value") << QStringList{"--status=1"} << Command::Usage << false << "değer almaz";
        // The remote targets' and the mail server's secrets are kept as the archives' is.
        for (const char* name : {"arsiv", "s3", "sftp", "smtp"})
            QTest::newRow(qPrintable(QStringLiteral("secret %1").arg(name)))
                << QStringList{"--store-secret", name} << Command::StoreSecret << false << "";
        // Secret names are matched case-sensitively: "S3" is refused, and the message lists the
        // four accepted names.
        QTest::newRow("secret of no known name") << QStringList{"--store-secret", "S3"} << Command::Usage
                                                 << false << "arsiv, s3, sftp, smtp";
        // Qt's options beside a command are not the window's start.
        QTest::newRow("qt option beside a command")
            << QStringList{"--status", "-platform", "xcb"} << Command::Usage << false << "Bilinmeyen";
    }
    // The databases of one run on the command line: only beside --run-backup,
    // names or every user database, never both, never an empty name.
    void databaseChoice_data() {
        // Each row gives the arguments, the database names expected, the every-database flag
        // expected, and an error fragment; an empty fragment means the line must parse to
        // RunBackup.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("error");  // a part of the Turkish message
        // With no --database, the list is empty and the flag false, so the run is left to the
        // stored choice.
        QTest::newRow("stored choice") << QStringList{"--run-backup"} << QStringList{} << false << "";
        // Both "--database NAME" and "--database=NAME" forms are read, in the order given, and a
        // name with a space is kept whole.
        QTest::newRow("two names, in order")
            << QStringList{"--run-backup", "--database", "Stok", "--database=Muhasebe 2024"}
            << QStringList{"Stok", "Muhasebe 2024"} << false << "";
        // --all-databases may come before the command.
        QTest::newRow("every user database")
            << QStringList{"--all-databases", "--run-backup"} << QStringList{} << true << "";
        // --database beside any command but --run-backup is refused.
        QTest::newRow("without a backup") << QStringList{"--status", "--database", "Stok"}
                                          << QStringList{} << false << "yalnızca --run-backup";
        QTest::newRow("both") << QStringList{"--run-backup", "--database", "Stok", "--all-databases"}
                              << QStringList{} << false << "birlikte kullanılamaz";
        // A --database with no value after it is refused; the message shows the form "--database
        // AD".
        QTest::newRow("no name") << QStringList{"--run-backup", "--database"} << QStringList{}
                                 << false << "--database AD";
        // A name of only whitespace counts as no name.
        QTest::newRow("an empty name") << QStringList{"--run-backup", "--database", " "}
                                       << QStringList{} << false << "--database AD";
    }
    // Runs each databaseChoice_data row: the command must be RunBackup when no error is expected
    // and Usage otherwise, and the lists are compared only on success.
    void databaseChoice() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, databases);
        QFETCH(bool, all);
        QFETCH(QString, error);
        // parseCommandLine takes the whole argument vector, so a program name is put first;
        // startsWindow in the other tests is given the arguments without it.
        const ParsedCommandLine p = parseCommandLine(QStringList{"morvane-backup"} + args);
        QCOMPARE(p.command, error.isEmpty() ? Command::RunBackup : Command::Usage);
        QVERIFY2(error.isEmpty() ? p.error.isEmpty() : p.error.contains(error), qPrintable(p.error));
        if (!error.isEmpty()) return;
        QCOMPARE(p.databases, databases);
        QCOMPARE(p.allDatabases, all);
    }

    // Every arguments_data row, the Usage rows included, must not start the window; only then is
    // the line parsed and its command, JSON flag and error checked.
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(Command, command);
        QFETCH(bool, json);
        QFETCH(QString, error);
        QVERIFY(!startsWindow(args));
        const ParsedCommandLine p = parseCommandLine(QStringList{"morvane-backup"} + args);
        QCOMPARE(p.command, command);
        QCOMPARE(p.json, json);
        if (error.isEmpty())
            QVERIFY(p.error.isEmpty());
        else
            QVERIFY2(p.error.contains(error), qPrintable(p.error));
    }

    // Arguments here are without the program name; the rows decide whether the window starts at
    // all.
    void windowStarts_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("window");
        // No arguments at all start the window.
        QTest::newRow("nothing") << QStringList{} << true;
        // A session manager restarts the program this way.
        QTest::newRow("session") << QStringList{"-session", "10abc"} << true;
        // Qt's own options, one dash or two, with their values, still start the window.
        QTest::newRow("platform, two dashes") << QStringList{"--platform", "offscreen"} << true;
        QTest::newRow("reverse") << QStringList{"-reverse"} << true;
        // "-session" without its value does not start the window, and neither does a plain file
        // name or --help.
        QTest::newRow("session without its value") << QStringList{"-session"} << false;
        QTest::newRow("a file") << QStringList{"liste.ini"} << false;
        QTest::newRow("help") << QStringList{"--help"} << false;
    }
    // Compares startsWindow with the expected answer for each windowStarts_data row.
    void windowStarts() {
        QFETCH(QStringList, args);
        QFETCH(bool, window);
        QCOMPARE(startsWindow(args), window);
    }

    // Several databases: each its own row and JSON entry, and one overdue
    // database is a problem however the others stand.
    void statusOfEachDatabase() {
        // A status with the database part on and an overall last backup, built by hand, so
        // statusLines and statusJson are tested without any stored settings.
        BackupStatus s;
        s.configured = true;
        s.databaseOn = true;
        const QDateTime at(QDate(2005, 3, 30), QTime(19, 0));
        s.lastBackup = at;
        // Muhasebe has a last backup on 30.03.2005 19:00; Stok has an invalid QDateTime, that is,
        // no backup at all.
        s.databases = {{"Muhasebe", at, std::nullopt, {}}, {"Stok", QDateTime(), -1, {}}};
        // Stok alone is enough for problem() to be true, even though the overall last backup is
        // set.
        QVERIFY(s.problem());
        const QStringList lines = statusLines(s);
        // A database row is two spaces, the name, padding spaces, a colon and the time as
        // dd.MM.yyyy HH:mm:ss, e.g. "  Muhasebe   : 30.03.2005 19:00:00".
        QVERIFY2(lines.filter(QRegularExpression("^  Muhasebe +: 30\\.03\\.2005 19:00:00$")).size() == 1,
                 qPrintable(lines.join('\n')));
        // A database never backed up shows "yok" and its row ends in "GECİKTİ".
        QVERIFY2(lines.filter(QRegularExpression("^  Stok +: yok .*GECİKTİ$")).size() == 1,
                 qPrintable(lines.join('\n')));
        // The JSON keeps the databases in the order given, each with its name under "ad" and its
        // overdue state under "gecikti".
        const QJsonArray list = statusJson(s)["databaseler"].toArray();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0]["ad"].toString(), QStringLiteral("Muhasebe"));
        QCOMPARE(list[0]["gecikti"].toBool(), false);
        QCOMPARE(list[1]["gecikti"].toBool(), true);
        // A database with no backup has a JSON null last backup rather than a string.
        QVERIFY(list[1]["sonYedekleme"].isNull());
        // With Stok gone, the same status has no problem, so the one overdue database was what
        // made it one.
        s.databases.removeLast();
        QVERIFY(!s.problem());
    }

    // The help text must name every option, the usage heading, the exit status section and the
    // line for exit code 3.
    void helpNamesEveryCommand() {
        const QString help = helpText();
        for (const char* o : {"--run-backup", "--status", "--json", "--verify-archives", "--scheduler",
                              "--database AD", "--all-databases", "--help", "--version",
                              "Kullanım", "Çıkış durumu", "3  bilinmiyor"})
            QVERIFY2(help.contains(QString::fromUtf8(o)), o);
        // The version line is the program name followed by the build's version macro.
        QCOMPARE(versionText(), QStringLiteral("morvane-backup " MORVANE_VERSION_STRING));
    }

    // The drive, the database and the schedule as the window would set its controls.
    void storedSettings_data() {
        // Columns: the stored "Hedef Surucu", the drive root the run should use, whether that root
        // is reported absent, the stored period, and the keys expected to be unreadable.
        QTest::addColumn<QString>("drive");  // "Hedef Surucu"; "~" is the home folder
        QTest::addColumn<QString>("root");   // the run's drive root
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QStringList>("unreadable");
        // The home folder is offered as a known drive in storedSettings, so storing it gives a
        // present root.
        QTest::newRow("home, a drive of the list") << "~" << "~" << false << "3" << QStringList{};
        // With no stored drive the run uses the home folder.
        QTest::newRow("not stored: the default drive") << "" << "~" << false << "1" << QStringList{};
        // The bracketed label is dropped from the root; /media/yedek is never created by the test,
        // so it is reported absent.
        QTest::newRow("unplugged disk with its label")
            << "/media/yedek [YEDEK]" << "/media/yedek" << true << "5" << QStringList{};
        // Chosen with "Klasör seç...": a folder, not a drive of the list.
        QTest::newRow("a folder of the user's choice")
            << "~/yedekler" << "~/yedekler" << false << "1" << QStringList{};
        // ~/silindi is never created, so it is reported absent, and the root is still the chosen
        // folder rather than a default.
        QTest::newRow("a chosen folder that is gone")
            << "~/silindi" << "~/silindi" << true << "1" << QStringList{};
        // A period that is not a number names "Backup Periyodu" as unreadable, and the period read
        // is 1.
        QTest::newRow("period that means nothing")
            << "~" << "~" << false << "on" << QStringList{"Backup Periyodu"};
    }
    // Reads the stored settings as a run would and checks every field of the request, most of them
    // the same for every row.
    void storedSettings() {
        QFETCH(QString, drive);
        QFETCH(QString, root);
        QFETCH(bool, absent);
        QFETCH(QString, period);
        QFETCH(QStringList, unreadable);
        // The fixed clock makes request.date 30.03.2005 whatever the real date.
        FixedClock clock(QDateTime(QDate(2005, 3, 30), QTime(19, 0)));
        setClock(&clock);
        // "~" is replaced in both the stored drive and the expected root, so rows stay independent
        // of where the sandbox lives.
        drive.replace('~', sandbox_.home());
        root.replace('~', sandbox_.home());
        // yedekler is made so the user's folder exists; silindi is never made.
        QDir(sandbox_.home()).mkpath("yedekler");
        // The server, the user, the time "21:15" and the last backup of 02.03.2024 04:05:06
        // checked below are not stored by this test, so they come from storeEarlierRun.
        sandbox_.storeEarlierRun();
        // An empty drive column stores a null QString.
        sandbox_.store({{"Hedef Surucu", drive.isEmpty() ? QString() : drive},
                        {"Backup Periyodu", period},
                        {"Databaselemi", "1"},
                        {"Secili Database", "Muhasebe"},
                        {"Saklama Suresi", "14"},
                        {"ODBC Surucusu", "FreeTDS"}});
        // A list file with one extra file, which must come back as the single entry of
        // request.extras.
        QVERIFY(writeListFile(sandbox_.listPath(), {{"a.xls", "/veri/a.xls", "1 Byte"}}));

        // Only the home folder is passed as a known drive.
        const StoredSettings s = readStoredSettings({{sandbox_.home(), sandbox_.home()}});
        // The clock is reset at once, before any QCOMPARE can return early and leave the fixed
        // clock for later tests.
        setClock(nullptr);
        QVERIFY(s.present);
        QCOMPARE(s.request.driveRoot, root);
        QCOMPARE(s.request.driveWasAbsent, absent);
        // The backup root is the drive root with a trailing slash plus "MorvaneBackup/", e.g.
        // "/media/yedek/MorvaneBackup/".
        QCOMPARE(s.request.backupRoot, withTrailingSlash(root) + "MorvaneBackup/");
        QCOMPARE(s.request.date, QDate(2005, 3, 30));
        QCOMPARE(s.request.keepDays, 14);
        QCOMPARE(s.request.databases, QStringList{QStringLiteral("Muhasebe")});
        QVERIFY(s.request.databaseOn);
        QCOMPARE(s.request.connection.server, QStringLiteral("127.0.0.1,9"));
        QCOMPARE(s.request.connection.user, QStringLiteral("yönetici"));
        QCOMPARE(s.request.connection.driver, QStringLiteral("FreeTDS"));
        // The password is not among the stored settings read here, so it stays empty.
        QVERIFY(s.request.connection.password.isEmpty());
        QCOMPARE(s.request.extras.size(), 1);
        QCOMPARE(s.request.extras.first().path, QStringLiteral("/veri/a.xls"));
        // A readable period comes back as its number, e.g. "3" gives 3; "on" gives 1.
        QCOMPARE(s.period, unreadable.isEmpty() ? period.toInt() : 1);
        QCOMPARE(s.time, QStringLiteral("21:15"));
        QCOMPARE(s.lastBackup, QDateTime(QDate(2024, 3, 2), QTime(4, 5, 6)));
        QCOMPARE(s.unreadable, unreadable);
    }

    // The stored choice of databases, in the new keys or an older copy's,
    // is what a run (the command line's, the scheduler's) backs up.
    void storedChoiceOfDatabases_data() {
        // Columns: the keys to store, the names and every-database flag expected, the older row
        // expected (0 when not used), and the keys expected to be unreadable.
        QTest::addColumn<QVariantMap>("stored");  // an invalid value: no such key
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("legacyRow");
        QTest::addColumn<QStringList>("unreadable");
        const QStringList two{"Muhasebe", "Stok[2024]"};
        // When the older single name matches the list's first name, ignoring case, the list is
        // used, and the older row is not.
        QTest::newRow("the list, its first name for older copies")
            << QVariantMap{{"Secili Databaseler", two}, {"Secili Database", "muhasebe"}, {"Liste Sirasi", "3"}}
            << two << false << 0 << QStringList{};
        // When the older single name differs from the list's first name, the older name alone is
        // the choice.
        QTest::newRow("an older copy chose another since")
            << QVariantMap{{"Secili Databaseler", two}, {"Secili Database", "Eski"}, {"Liste Sirasi", "3"}}
            << QStringList{"Eski"} << false << 0 << QStringList{};
        // A name stored within a list keeps its comma and spaces.
        QTest::newRow("a name with a comma and spaces")
            << QVariantMap{{"Secili Databaseler", QStringList{"Arşiv, 2024", "Muhasebe"}}}
            << QStringList{"Arşiv, 2024", "Muhasebe"} << false << 0 << QStringList{};
        // A plain string is read as a list of one name.
        QTest::newRow("one name, written by hand")
            << QVariantMap{{"Secili Databaseler", "Muhasebe"}} << QStringList{"Muhasebe"} << false << 0
            << QStringList{};
        // The older name alone is used, and the row beside it is not.
        QTest::newRow("only the older one name")
            << QVariantMap{{"Secili Database", "Şirket_Arşiv"}, {"Liste Sirasi", "2"}}
            << QStringList{"Şirket_Arşiv"} << false << 0 << QStringList{};
        // With only the older row, no names are read and the row is given back for the caller to
        // resolve.
        QTest::newRow("only the older row") << QVariantMap{{"Liste Sirasi", "4"}} << QStringList{} << false
                                            << 4 << QStringList{};
        // An empty list that is stored is a choice of none; the row beside it is not used.
        QTest::newRow("nothing chosen is a choice")
            << QVariantMap{{"Secili Databaseler", QStringList{}}, {"Liste Sirasi", "2"}}
            << QStringList{} << false << 0 << QStringList{};
        // An older name beside an empty list wins, as the list was emptied before that name was
        // written.
        QTest::newRow("an older copy chose one where none was")
            << QVariantMap{{"Secili Databaseler", QStringList{}}, {"Secili Database", "Eski"}}
            << QStringList{"Eski"} << false << 0 << QStringList{};
        // tempdb, in any case, is dropped from the list, and the key is reported unreadable.
        QTest::newRow("tempdb in the list")
            << QVariantMap{{"Secili Databaseler", QStringList{"Muhasebe", "TempDB", "Stok[2024]"}}} << two
            << false << 0 << QStringList{"Secili Databaseler"};
        // tempdb as the only older name leaves no name at all, and that key is reported
        // unreadable.
        QTest::newRow("tempdb as the older one name")
            << QVariantMap{{"Secili Database", "tempdb"}} << QStringList{} << false << 0
            << QStringList{"Secili Database"};
        // "1" turns every user database on, and the stored list is still read.
        QTest::newRow("every user database")
            << QVariantMap{{"Tum Databaseler", "1"}, {"Secili Databaseler", QStringList{"Muhasebe"}}}
            << QStringList{"Muhasebe"} << true << 0 << QStringList{};
        // "0" leaves the flag off and the older name is the choice.
        QTest::newRow("every user database off")
            << QVariantMap{{"Tum Databaseler", "0"}, {"Secili Database", "Muhasebe"}}
            << QStringList{"Muhasebe"} << false << 0 << QStringList{};
        // A value other than "0" or "1" leaves the flag off and names the key as unreadable.
        QTest::newRow("every user database that means nothing")
            << QVariantMap{{"Tum Databaseler", "evet"}, {"Secili Database", "Muhasebe"}}
            << QStringList{"Muhasebe"} << false << 0 << QStringList{"Tum Databaseler"};
    }
    // Reads a row's stored choice, then saves the profile unchanged and reads again, and both
    // reads must agree.
    void storedChoiceOfDatabases() {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, databases);
        QFETCH(bool, all);
        QFETCH(int, legacyRow);
        QFETCH(QStringList, unreadable);
        sandbox_.storeEarlierRun();
        {
            // The four choice keys are removed first so nothing from an earlier row or test is
            // read, and the block ends the settings object's life before readStoredSettings reads.
            auto s = sandbox_.settings();
            for (const char* key : {"Secili Databaseler", "Secili Database", "Liste Sirasi", "Tum Databaseler"})
                s->remove(key);
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) s->setValue(it.key(), it.value());
        }
        const StoredSettings s = readStoredSettings();
        QCOMPARE(s.request.databases, databases);
        QCOMPARE(s.request.allDatabases, all);
        QCOMPARE(s.legacyRow, legacyRow);
        QCOMPARE(s.unreadable, unreadable);

        // Saved unchanged, it reads back the same: a value that could not be
        // read stays as it was stored.
        QVERIFY(ProfileStore::save(s.profile));
        // The second read must give the same names, flag, row and unreadable keys as the first.
        const StoredSettings again = readStoredSettings();
        QCOMPARE(again.request.databases, databases);
        QCOMPARE(again.request.allDatabases, all);
        QCOMPARE(again.legacyRow, legacyRow);
        QCOMPARE(again.unreadable, unreadable);
        // For every unreadable key the raw stored value must be exactly what the row wrote, so
        // saving does not put the fallback in its place.
        if (!unreadable.isEmpty()) {
            auto now = sandbox_.settings();
            for (const QString& key : unreadable) QCOMPARE(now->value(key), stored.value(key));
        }
    }

    // Checks what ProfileStore::save writes for the database choice, and that what it writes reads
    // back under the rules of storedChoiceOfDatabases.
    void savedChoiceOfDatabases() {
        sandbox_.storeEarlierRun();
        BackupProfile p = readStoredSettings().profile;
        // Names with brackets, a comma and a space are saved as they stand.
        p.databases = QStringList{"Stok[2024]", "Arşiv, 2024"};
        p.allUserDatabases = true;
        QVERIFY(ProfileStore::save(p));
        // The list as a list, its first name for an older copy.
        auto s = sandbox_.settings();
        // The list is stored as a list, so a name with a comma is not split.
        QCOMPARE(s->value("Secili Databaseler").toStringList(), p.databases);
        // The first name is also written to the older key.
        QCOMPARE(s->value("Secili Database").toString(), QStringLiteral("Stok[2024]"));
        // The every-database flag is written as "1".
        QCOMPARE(s->value("Tum Databaseler").toString(), QStringLiteral("1"));
        // None chosen: no older name is left to be taken for a newer choice.
        p.databases.clear();
        QVERIFY(ProfileStore::save(p));
        // sync lets the settings object see what save wrote to the file.
        s->sync();
        QVERIFY(!s->contains("Secili Database"));
        QCOMPARE(readStoredSettings().request.databases, QStringList());

        // An older copy's row that no reading has named yet is not lost to an empty list.
        s->remove("Secili Databaseler");
        s->remove("Secili Database");
        s->setValue("Liste Sirasi", "5");
        s->sync();
        BackupProfile legacy = readStoredSettings().profile;
        // The row is read into the profile's listRow.
        QCOMPARE(legacy.listRow, 5);
        QVERIFY(ProfileStore::save(legacy));
        // After saving, the row must still be read back as the older row; an empty list written in
        // its place would make the row ignored, as row "nothing chosen is a choice" shows.
        QCOMPARE(readStoredSettings().legacyRow, 5);
    }

    // "Sikistirma Duzeyi" reaches the run; a word it does not know gives the
    // default, and the run is told why in Turkish.
    void compressionLevelSetting_data() {
        // Columns: the stored "Sikistirma Duzeyi", the level expected, and whether the run is
        // given a reason.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("told");
        // Not stored gives Dengeli and no reason.
        QTest::newRow("not stored") << QString() << int(CompressionLevel::Dengeli) << false;
        QTest::newRow("hizli") << "hizli" << int(CompressionLevel::Hizli) << false;
        // Upper case and a trailing space are accepted.
        QTest::newRow("siki, Turkish capitals") << QString::fromUtf8("SIKI ") << int(CompressionLevel::Siki) << false;
        QTest::newRow("Dengeli") << "Dengeli" << int(CompressionLevel::Dengeli) << false;
        // The Turkish dotless letters are read like their plain forms, "hızlı" as "hizli".
        QTest::newRow("with Turkish letters") << QString::fromUtf8("hızlı") << int(CompressionLevel::Hizli) << false;
        // An unknown word gives Dengeli, and the reason names the key, the stored value and
        // "dengeli".
        QTest::newRow("unknown word") << "gzip -9" << int(CompressionLevel::Dengeli) << true;
    }
    // Stores one row's value, reads the settings, and checks the level and whether a reason was
    // given.
    void compressionLevelSetting() {
        QFETCH(QString, stored);
        QFETCH(int, level);
        QFETCH(bool, told);
        sandbox_.storeEarlierRun();
        // The "not stored" row stores a null QString.
        sandbox_.store({{"Sikistirma Duzeyi", stored}});
        const StoredSettings s = readStoredSettings();
        QCOMPARE(int(s.request.compression), level);
        QCOMPARE(!s.request.compressionProblem.isEmpty(), told);
        if (told)
            QVERIFY2(s.request.compressionProblem.contains("Sikistirma Duzeyi") &&
                         s.request.compressionProblem.contains("gzip -9") &&
                         s.request.compressionProblem.contains("dengeli"),
                     qPrintable(s.request.compressionProblem));
    }

    // An empty older name beside a row gives the row and no names; an empty server name makes the
    // settings count as not present at all.
    void settingsOfAnOlderCopy() {
        // No name, only the row; and no settings at all.
        sandbox_.storeEarlierRun();
        // Older row 2 with an empty name: legacyRow 2 and no databases.
        sandbox_.store({{"Secili Database", QString()}, {"Liste Sirasi", "2"}});
        QCOMPARE(readStoredSettings().legacyRow, 2);
        QCOMPARE(readStoredSettings().request.databases, QStringList());
        // With "Server Adi" empty, readStoredSettings reports no settings.
        sandbox_.store({{"Server Adi", QString()}});
        QVERIFY(!readStoredSettings().present);
    }

    // Columns: the detail log's lines, the minute of the failure as dd.MM.yyyy HH:mm, the headline
    // of the failure, and the reason lines expected without their timestamps.
    void failureReasons_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("reason");
        const QString failed = QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !");
        const QStringList twoRuns = {
            "30.03.2005 19:00:01  Yedekleme başladı: /y/20050330/",
            "30.03.2005 19:00:09  " + failed,
            "30.03.2005 19:00:09  Database yedeği alınamadı: 18456: Login failed for user 'sa'.",
            "30.03.2005 19:00:09  a.xls: dosya yok",
            "30.03.2005 19:00:30  Silindi: /y/20050330/Muhasebe",
            "31.03.2005 19:00:02  " + failed,
            "31.03.2005 19:00:02  Hedef sürücü bulunamadı: /media/yedek"};
        // The 30.03 run's failure gives both lines written with it; the "Silindi" line falls in
        // the same minute yet is not a reason, and the 31.03 lines are not taken.
        QTest::newRow("a run's every failure, not what came after")
            << twoRuns << "30.03.2005 19:00" << failed
            << QStringList{"Database yedeği alınamadı: 18456: Login failed for user 'sa'.",
                           "a.xls: dosya yok"};
        // The 31.03 minute gives only that run's line.
        QTest::newRow("the later run") << twoRuns << "31.03.2005 19:00" << failed
                                       << QStringList{"Hedef sürücü bulunamadı: /media/yedek"};
        // 19:01 matches no headline's minute; the reason of the last failure, 31.03 19:00:02, is
        // given.
        QTest::newRow("the logs' clocks a minute apart: the last run failure")
            << twoRuns << "31.03.2005 19:01" << failed
            << QStringList{"Hedef sürücü bulunamadı: /media/yedek"};
        // A failed list reading has its own headline and no headline line in the log; the error
        // line itself is the reason.
        QTest::newRow("a list reading that failed")
            << QStringList{"30.03.2005 09:12:00  Database listesi okunamadı: 20009: Unable to connect"}
            << "30.03.2005 09:12"
            << "DATABASE BAĞLANTISINDA SORUN VAR !"
            << QStringList{"Database listesi okunamadı: 20009: Unable to connect"};
        // An empty log gives no reason rather than an error.
        QTest::newRow("nothing in the detail log") << QStringList{} << "30.03.2005 19:00" << failed
                                                   << QStringList{};
    }
    // Compares failureReason with the expected lines for each row.
    void failureReasons() {
        QFETCH(QStringList, lines);
        QFETCH(QString, at);
        QFETCH(QString, message);
        QFETCH(QStringList, reason);
        QCOMPARE(failureReason(lines, at, message), reason);
    }

    // Columns: how the archive a.xls.z, or the manifest, is damaged before the check, and the kind
    // of finding expected.
    void archiveCheck_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<ArchiveFinding::Kind>("kind");
        QTest::newRow("intact") << "" << ArchiveFinding::Kind::Good;
        QTest::newRow("deleted") << "delete" << ArchiveFinding::Kind::Missing;
        QTest::newRow("cut short") << "truncate" << ArchiveFinding::Kind::Damaged;
        QTest::newRow("one byte changed, same size") << "flip" << ArchiveFinding::Kind::Damaged;
        QTest::newRow("a line of the manifest unreadable") << "manifest" << ArchiveFinding::Kind::BadManifest;
        QTest::newRow("no manifest: nothing to check against") << "nomanifest"
                                                              << ArchiveFinding::Kind::NoManifest;
    }
    // Builds one dated folder with two archives and a manifest, damages one thing as the row says,
    // and runs the check over the root.
    void archiveCheck() {
        QFETCH(QString, damage);
        QFETCH(ArchiveFinding::Kind, kind);
        QTemporaryDir root;
        // The folder is named by its date, yyyyMMdd, as the check looks for.
        const QString folder = root.filePath("20050330");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(root.filePath("eski-yedekler")));  // not a dated folder: not looked at
        // 5000 bytes, so cutting to 4000 and writing at offset 2500 both fall inside the file.
        QVERIFY(writeFile(folder + "/a.xls.z", QByteArray(5000, 'x')));
        QVERIFY(writeFile(folder + "/b.z", "ikinci"));
        // The manifest is written from the intact files, before any damage.
        if (damage != "nomanifest")
            QVERIFY(updateManifest(folder, {entryFor(folder, "a.xls.z"), entryFor(folder, "b.z")}));
        QFile a(folder + "/a.xls.z");
        if (damage == "delete") QVERIFY(a.remove());
        if (damage == "truncate") QVERIFY(a.resize(4000));
        // One byte at offset 2500 is overwritten in place: the size stays 5000, so only the hash
        // can tell.
        if (damage == "flip") {
            QVERIFY(a.open(QIODevice::ReadWrite));
            a.seek(2500);
            a.write("y");
            a.close();
        }
        // Appends a line for c.z that the check must report as BadManifest.
        if (damage == "manifest") {
            QFile m(folder + "/icerik.txt");
            QVERIFY(m.open(QIODevice::Append));
            m.write("c.z\tdosya\t/c\t\t12\tzz\t2005-03-30T19:00:00+03:00\tevet\n");
        }
        QList<ArchiveFinding> found;
        // The callback collects every finding in the order reported.
        checkArchives(root.path(), [&](const ArchiveFinding& f) { found << f; });
        int bad = 0;
        // bad() is added as 0 or 1 per finding.
        for (const ArchiveFinding& f : found) bad += f.bad();
        // The expected kind must be found; a per-archive kind must be on a.xls.z, while a manifest
        // kind may be on any path.
        QVERIFY(std::any_of(found.cbegin(), found.cend(), [&](const ArchiveFinding& f) {
            return f.kind == kind && (kind == ArchiveFinding::Kind::NoManifest ||
                                      kind == ArchiveFinding::Kind::BadManifest ||
                                      f.path.endsWith("a.xls.z"));
        }));
        // A missing, damaged or unreadable manifest gives exactly one bad finding; an intact
        // folder and a folder with no manifest give none.
        QCOMPARE(bad, (kind == ArchiveFinding::Kind::Good || kind == ArchiveFinding::Kind::NoManifest) ? 0 : 1);
        // The other archive is checked whatever happened to the first.
        if (damage != "nomanifest")
            QVERIFY(std::any_of(found.cbegin(), found.cend(), [](const ArchiveFinding& f) {
                // b.z must still be found good, so one bad archive or manifest line does not stop
                // the check.
                return f.kind == ArchiveFinding::Kind::Good && f.path.endsWith("b.z");
            }));
    }

    // A root that does not exist gives exactly one finding, and it is bad.
    void archiveCheckWithoutRoot() {
        QList<ArchiveFinding> found;
        checkArchives(sandbox_.filePath("yok"), [&](const ArchiveFinding& f) { found << f; });
        QCOMPARE(found.size(), 1);
        QVERIFY(found.first().bad());
    }

    // The service's ticks through the window's rule, on a fixed clock; an
    // extra file alone, so no server is needed.
    void schedulerTicks() {
        // 18:59:30, half a minute before the set time of 19:00.
        const QDateTime day(QDate(2005, 3, 30), QTime(18, 59, 30));
        FixedClock clock(day);
        setClock(&clock);
        sandbox_.storeEarlierRun();
        sandbox_.store({{"Hedef Surucu", sandbox_.home()},
                        {"Backup Periyodu", "1"},
                        {"Yedekleme Saati", "19:00"},
                        {"En Son Yedekleme", "29.03.2005 19:00:10"}});
        // The extra file is the only thing to back up, so no database server is needed.
        QVERIFY(writeFile(sandbox_.filePath("stok.dbf"), QByteArray(300000, 's')));
        QVERIFY(writeListFile(sandbox_.listPath(),
                              {{"stok.dbf", sandbox_.filePath("stok.dbf"), "300.000 Byte"}}));
        // The log's file stays between tests, so counts are taken relative to what it held before.
        ActivityLog log;
        QVERIFY(log.open(sandbox_.filePath("yedekleme.log")));
        // Read before the service writes anything.
        const qint64 entriesBefore = log.recordCount();

        // The service is given a function that makes a credential store, and the log to write to.
        SchedulerService service([] { return new MemoryCredentialStore(false); }, &log);
        QSignalSpy started(&service, &SchedulerService::runStarted);
        QSignalSpy finished(&service, &SchedulerService::runFinished);
        // At 18:59:30 the set time has not come, so nothing starts.
        service.tick();  // a minute early
        QCOMPARE(started.count(), 0);
        // 19:00:10, on the set time, with the last backup a day old.
        clock.set(day.addSecs(40));
        service.tick();
        // Exactly one run is started.
        QCOMPARE(started.count(), 1);
        // The day it runs names the folder.
        QCOMPARE(started.first().first().toString(),
                 sandbox_.home() + "/MorvaneBackup/20050330/");
        // A tick while the run is still going starts no second run.
        service.tick();  // while it runs
        QCOMPARE(started.count(), 1);
        QVERIFY(finished.wait(60000));
        QVERIFY2(finished.first().first().toBool(), qPrintable(finished.first().at(1).toString()));
        // The archive is the file gzipped, under its own name plus ".z".
        QCOMPARE(gunzip(sandbox_.home() + "/MorvaneBackup/20050330/stok.dbf.z"), QByteArray(300000, 's'));
        // The last backup is the clock's time when the run began, 19:00:10, as the clock stays
        // fixed.
        QCOMPARE(sandbox_.value("En Son Yedekleme"), QStringLiteral("30.03.2005 19:00:10"));
        // One run writes exactly one record to the activity log.
        QCOMPARE(log.recordCount(), entriesBefore + 1);
        // The same minute's second tick, and the next day's set time.
        clock.set(day.addSecs(59));
        service.tick();
        QCOMPARE(started.count(), 1);
        // 31.03 19:00:00, the next day's set time, starts the second run in the 20050331 folder.
        clock.set(day.addDays(1).addSecs(30));
        service.tick();
        QCOMPARE(started.count(), 2);
        QCOMPARE(started.last().first().toString(), sandbox_.home() + "/MorvaneBackup/20050331/");
        // Stopping cancels that run: it reports nothing.
        QVERIFY(service.stop());
        // Gives any queued signal time to arrive before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(log.recordCount(), entriesBefore + 1);
        setClock(nullptr);
    }

    // The service tells a gap as the window does: once at its start, not
    // again the same day, again on the next.
    void schedulerTellsAGapOnceADay() {
        // 10:00 on 1 April, with a target folder that holds no backup.
        FixedClock clock(QDateTime(QDate(2005, 4, 1), QTime(10, 0)));
        setClock(&clock);
        const QString target = sandbox_.filePath("bos-hedef");
        QVERIFY(QDir().mkpath(target));
        sandbox_.storeEarlierRun();
        sandbox_.store({{"Hedef Surucu", target}, {"Backup Periyodu", "1"}, {"Yedekleme Saati", "19:00"}});
        ActivityLog log;
        QVERIFY(log.open(sandbox_.filePath("bosluk.log")));
        SchedulerService service([] { return new MemoryCredentialStore(false); }, &log);
        QSignalSpy notices(&service, &SchedulerService::notice);
        // Starting the service checks for a gap at once, without waiting for a tick.
        service.start();
        QTRY_COMPARE(notices.count(), 1);
        const Notice gap = notices.first().first().value<Notice>();
        QCOMPARE(gap.kind, Notice::Kind::Gap);
        // The gap notice is a failure, and its text says no backup was ever made.
        QVERIFY2(gap.failure && gap.text.contains("hiç yedekleme yapılmadı"), qPrintable(gap.text));
        // 23:59 the same day: the gap is not told again.
        clock.set(QDateTime(QDate(2005, 4, 1), QTime(23, 59)));
        service.tick();
        QTest::qWait(100);
        QCOMPARE(notices.count(), 1);
        // 00:01 the next day tells it again.
        clock.set(QDateTime(QDate(2005, 4, 2), QTime(0, 1)));
        service.tick();
        QTRY_COMPARE(notices.count(), 2);
        // 00:01 is not the set time, so no run was started.
        QVERIFY(!service.runInProgress());
        service.stop();
        setClock(nullptr);
    }

    // A gap goes to the mail and the hook from one process only: the
    // service, or the window when no service runs; and not when either has
    // sent it already today, whatever the process.
    void gapAlertFromOneProcess_data() {
        // Columns: whether the core runs as the window, whether a service holds the lock, the time
        // of an earlier alert in the state file, and the number of alerts expected.
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("serviceRuns");
        QTest::addColumn<QString>("sentBefore");  // the state file's time; empty: none
        QTest::addColumn<int>("alerts");
        QTest::newRow("the service") << false << true << "" << 1;
        QTest::newRow("the window alone") << true << false << "" << 1;
        // The window stays silent when the service runs.
        QTest::newRow("the window beside the service") << true << true << "" << 0;
        // An alert sent earlier the same day stops another, whichever process sends.
        QTest::newRow("sent today already") << false << true << "2005-04-01T08:00:00" << 0;
        // An alert sent the day before does not stop today's.
        QTest::newRow("sent yesterday") << true << false << "2005-03-31T23:00:00" << 1;
    }
    // Runs the gap check in the given role beside a held or free service lock, and counts the
    // alerts sent.
    void gapAlertFromOneProcess() {
        QFETCH(bool, window);
        QFETCH(bool, serviceRuns);
        QFETCH(QString, sentBefore);
        QFETCH(int, alerts);
        FixedClock clock(QDateTime(QDate(2005, 4, 1), QTime(10, 0)));
        setClock(&clock);
        const QString target = sandbox_.filePath("bos-hedef");
        QVERIFY(QDir().mkpath(target));
        sandbox_.storeEarlierRun();
        sandbox_.store({{"Hedef Surucu", target}, {"Backup Periyodu", "1"}, {"Yedekleme Saati", "19:00"}});
        // The alert state lives in the sandbox folder under the core's own file name.
        const QString state = sandbox_.filePath(AutomationCore::alertStateFileName());
        // Removed so an earlier row's alert does not count as today's.
        QFile::remove(state);
        // The state line is "gap", a tab, then the ISO time.
        if (!sentBefore.isEmpty()) QVERIFY(writeFile(state, "gap\t" + sentBefore.toUtf8() + "\n"));
        // Holding the service's lock from this process makes the core see a running service.
        SchedulerLock service;
        if (serviceRuns) QVERIFY(service.tryLock(1000, nullptr));
        AutomationCore core(window ? AutomationCore::Role::Window : AutomationCore::Role::Service,
                            [] { return ProfileStore::load(); });
        core.setActivityLog(sandbox_.filePath("bosluk.log"));
        QSignalSpy checked(&core, &AutomationCore::gapChecked);
        QSignalSpy sent(&core, &AutomationCore::alert);
        core.start();
        QVERIFY(checked.wait(10000));
        // gapChecked reports the gap found in every row; the alert count depends only on role and
        // state.
        QVERIFY(checked.first().first().toBool());
        QCOMPARE(sent.count(), alerts);
        if (alerts) {
            const auto n = sent.first().first().value<notify::Notice>();
            QCOMPARE(n.kind, notify::Notice::Kind::Gap);
            QVERIFY2(n.reason.contains("hiç yedekleme yapılmadı"), qPrintable(n.reason));
            // After an alert, the state file has no group or other permission bits.
            QCOMPARE(QFile::permissions(state) & 0x0077, QFileDevice::Permissions());
        }
        core.stop();
        setClock(nullptr);
    }

    // Each chosen database has its own gap: one that has failed for a week
    // is told, by name with its last backup, however the first one stands; a
    // completed run in the activity log is a backup of them all.
    void gapOfEachDatabase_data() {
        // Columns: the date of each database's newest verified archive, whether a completed run is
        // logged, and the databases expected as overdue.
        QTest::addColumn<QString>("muhasebe");  // its newest verified archive; empty: none
        QTest::addColumn<QString>("stok");
        QTest::addColumn<bool>("logged");  // a completed run on 31.03.2005 at 19:00
        QTest::addColumn<QStringList>("overdue");  // named by the notice and the alert
        // Stok's 24.03 is eight days before 1 April, so it alone is overdue; Muhasebe's 31.03 is
        // fine.
        QTest::newRow("the second failing for a week")
            << "2005-03-31" << "2005-03-24" << false << QStringList{"Stok"};
        QTest::newRow("the first failing for a week")
            << "2005-03-24" << "2005-03-31" << false << QStringList{"Muhasebe"};
        QTest::newRow("both fine") << "2005-03-31" << "2005-03-31" << false << QStringList{};
        // With no archive at all, both are overdue.
        QTest::newRow("never backed up") << "" << "" << false << QStringList{"Muhasebe", "Stok"};
        // Stok has no archive, but the logged run of 31.03 counts as a backup of both, so nothing
        // is overdue.
        QTest::newRow("one never, the run log fine")
            << "2005-03-31" << "" << true << QStringList{};
    }
    // Builds each database's newest archive as a verified manifest entry in its dated folder,
    // stores a choice of both, and checks the gap the service finds and tells.
    void gapOfEachDatabase() {
        QFETCH(QString, muhasebe);
        QFETCH(QString, stok);
        QFETCH(bool, logged);
        QFETCH(QStringList, overdue);
        FixedClock clock(QDateTime(QDate(2005, 4, 1), QTime(10, 0)));
        setClock(&clock);
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString root = target.filePath("MorvaneBackup");
        // A database with an empty date gets no folder at all.
        for (const auto& [name, day] : {std::pair{QStringLiteral("Muhasebe"), muhasebe}, {"Stok", stok}}) {
            if (day.isEmpty()) continue;
            const QDate date = QDate::fromString(day, Qt::ISODate);
            // The folder for that date under the root, where the check looks.
            const QString folder = datedFolder(root, date);
            QVERIFY(QDir().mkpath(folder));
            ManifestEntry e;
            e.archive = name + ".bak.gz";
            e.kind = ManifestEntry::Kind::Database;
            e.source = name;
            e.size = 1;
            e.sha256 = QByteArray(32, 'a');
            e.verified = true;
            // The written time, 19:00 on that day, is what the notice gives as the database's last
            // backup.
            e.written = QDateTime(date, QTime(19, 0));
            QVERIFY(updateManifest(folder, {e}));
        }
        // Removed so that only the logged row has a completed run.
        const QString logPath = sandbox_.filePath("bosluk-her-db.log");
        QFile::remove(logPath);
        if (logged) {
            ActivityLog log;
            QVERIFY(log.open(logPath));
            // A completed run on 31.03 at 19:00, recorded with the finished-run code.
            QVERIFY(log.append(quint8(LogKod::YedeklemeBitti), "YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ",
                               QDateTime(QDate(2005, 3, 31), QTime(19, 0))));
        }
        sandbox_.storeEarlierRun();
        // "Tum Databaseler" is "0" so the chosen list, not every database, is checked.
        sandbox_.store({{"Hedef Surucu", target.path()}, {"Backup Periyodu", "1"},
                        {"Yedekleme Saati", "19:00"}, {"Databaselemi", "1"}, {"Tum Databaseler", "0"}});
        {
            const auto settings = sandbox_.settings();
            // Set directly so it is stored as a real list of two names.
            settings->setValue("Secili Databaseler", QStringList{"Muhasebe", "Stok"});
        }
        // The tests after this one choose their own database.
        const auto chosenBack = qScopeGuard([this] {
            sandbox_.store({{"Secili Databaseler", QString()}, {"Tum Databaseler", QString()}});
            setClock(nullptr);
        });
        // Removed so an alert sent by an earlier test does not stop this one.
        QFile::remove(sandbox_.filePath(AutomationCore::alertStateFileName()));
        // The service role sends the alert itself, as gapAlertFromOneProcess shows.
        AutomationCore core(AutomationCore::Role::Service, [] { return ProfileStore::load(); });
        core.setActivityLog(logPath);
        QSignalSpy checked(&core, &AutomationCore::gapChecked);
        QSignalSpy told(&core, &AutomationCore::notice);
        QSignalSpy sent(&core, &AutomationCore::alert);
        core.start();
        QVERIFY(checked.wait(10000));
        // gapChecked is true only when some database is overdue.
        QCOMPARE(checked.first().first().toBool(), !overdue.isEmpty());
        QCOMPARE(sent.count(), overdue.isEmpty() ? 0 : 1);
        if (!overdue.isEmpty()) {
            const QString text = told.first().first().value<Notice>().text;
            const auto n = sent.first().first().value<notify::Notice>();
            QCOMPARE(n.kind, notify::Notice::Kind::Gap);
            QCOMPARE(n.databases, overdue);
            // One last backup is given for each overdue database.
            QCOMPARE(n.lastBackups.size(), overdue.size());
            for (const QString& name : {QStringLiteral("Muhasebe"), QStringLiteral("Stok")})
                QVERIFY2(text.contains(name) == overdue.contains(name), qPrintable(text));
            // Stok's last backup comes from its manifest's written time, and the text shows it as
            // 24.03.2005.
            if (overdue == QStringList{"Stok"}) {
                QCOMPARE(n.lastBackups.first().at, QDateTime(QDate(2005, 3, 24), QTime(19, 0)));
                QVERIFY2(text.contains("24.03.2005"), qPrintable(text));
            }
        }
        core.stop();
    }

    // Every run of the process's own reaches the channels, the good ones too
    // ("hepsi" tells them), with the run's facts.
    void runResultsReachTheChannels() {
        // The stored choice is Muhasebe, which the failed run's alert names.
        sandbox_.storeEarlierRun();
        sandbox_.store({{"Databaselemi", "1"}, {"Secili Database", "Muhasebe"}});
        AutomationCore core(AutomationCore::Role::Service, [] { return ProfileStore::load(); });
        QSignalSpy sent(&core, &AutomationCore::alert);
        // runStarted gives the archive folder, which the good run's alert carries.
        core.runStarted(QStringLiteral("/yedek/20050401/"));
        core.runFinished(true, QString(), QDateTime(QDate(2005, 4, 1), QTime(19, 5)));
        core.runStarted(QStringLiteral("/yedek/20050402/"));
        // A failed run with a reason and no time.
        core.runFinished(false, QStringLiteral("Sunucuya ulaşılamadı"), {});
        // Both runs are alerted, the good one too.
        QCOMPARE(sent.count(), 2);
        const auto good = sent.at(0).first().value<notify::Notice>();
        const auto bad = sent.at(1).first().value<notify::Notice>();
        QCOMPARE(good.kind, notify::Notice::Kind::RunOk);
        QCOMPARE(good.archiveFolder, QStringLiteral("/yedek/20050401/"));
        QCOMPARE(bad.kind, notify::Notice::Kind::RunFailed);
        QCOMPARE(bad.reason, QStringLiteral("Sunucuya ulaşılamadı"));
        // The failed run's last backup is the time of the good run before it, 19:05, kept by the
        // core between runs.
        QCOMPARE(bad.lastBackups.value(0).at, QDateTime(QDate(2005, 4, 1), QTime(19, 5)));
        QCOMPARE(bad.databases, QStringList{"Muhasebe"});
    }

    // With no settings, two ticks give the settings problem only once.
    void schedulerWithoutSettingsSaysSoOnce() {
        // An empty server name makes the settings absent, as settingsOfAnOlderCopy shows.
        sandbox_.store({{"Server Adi", QString()}});
        SchedulerService service([] { return new MemoryCredentialStore(false); }, nullptr);
        QSignalSpy problems(&service, &SchedulerService::settingsProblem);
        service.tick();
        service.tick();
        // The second tick is silent.
        QCOMPARE(problems.count(), 1);
        QVERIFY(problems.first().first().toString().contains("Kayıtlı ayar yok"));
    }
};

// Runs the private slots in the order declared; that order matters, as all share the one sandbox_.
QTEST_MAIN(TstCliUnits)
#include "tst_cli_units.moc"
