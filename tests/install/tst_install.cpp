// `cmake --install` into a throwaway prefix: the program, its icons and its two
// desktop entries land where a desktop looks for them, and the entries are valid.
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "install/installtools.h"

using namespace morvane;

namespace {
// Width and height from a PNG's header chunk.
QSize pngSize(const QString& path) {
    // Reads only the first 24 bytes: the 8-byte signature, the first chunk's length and type (IHDR
    // at offset 12), then width at 16 and height at 20; any other layout gives an invalid QSize,
    // which then fails the size comparison.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray h = f.read(24);
    if (h.size() < 24 || !h.startsWith("\x89PNG\r\n\x1a\n") || h.mid(12, 4) != "IHDR") return {};
    const auto be32 = [&](int at) {
        // Big-endian: the bytes 00 00 00 30 give 48.
        return (quint32(quint8(h[at])) << 24) | (quint32(quint8(h[at + 1])) << 16) |
               (quint32(quint8(h[at + 2])) << 8) | quint32(quint8(h[at + 3]));
    };
    return QSize(int(be32(16)), int(be32(20)));
}
}  // namespace

// One install into prefix_ is made in initTestCase and shared by most slots; the two tests that
// check prefix placement make their own staged installs instead.
class TstInstall : public QObject {
    Q_OBJECT
    QTemporaryDir prefix_;

    QString at(const QString& rel) const { return QDir(prefix_.path()).filePath(rel); }

private slots:
    // If this install fails, every later slot runs against an empty prefix and fails as well.
    void initTestCase() {
        QVERIFY(prefix_.isValid());
        const Ran r = installInto(prefix_.path());
        QVERIFY2(r.ok(), qPrintable(r.out));
    }

    void installsFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("iconSize");  // 0: not a raster icon
        QTest::newRow("program") << "bin/morvane-backup" << 0;
        QTest::newRow("restore program") << "bin/MorvaneRestore" << 0;
        QTest::newRow("menu entry") << "share/applications/morvane-backup.desktop" << 0;
        QTest::newRow("log-in entry") << "etc/xdg/autostart/morvane-backup.desktop" << 0;
        QTest::newRow("scheduler service") << "lib/systemd/user/morvane-backup-scheduler.service" << 0;
        QTest::newRow("scalable icon")
            << "share/icons/hicolor/scalable/apps/morvane-backup.svg" << 0;
        // These sizes must stay the same as those listed in nothingElseIsInstalled, or one of the
        // two tests fails.
        for (int s : {16, 22, 32, 48, 64, 128}) {
            const QString dir = QStringLiteral("%1x%1").arg(s);
            QTest::newRow(qPrintable(dir + " icon"))
                << QStringLiteral("share/icons/hicolor/%1/apps/morvane-backup.png").arg(dir) << s;
        }
    }
    void installsFiles() {
        QFETCH(QString, path);
        QFETCH(int, iconSize);
        const QFileInfo fi(at(path));
        QVERIFY2(fi.isFile(), qPrintable(path + " is missing"));
        QVERIFY(fi.size() > 0);
        // Only files under bin/ must carry the executable bit; the others are just checked to
        // exist and be non-empty.
        if (path.startsWith(QLatin1String("bin/"))) QVERIFY(fi.isExecutable());
        // The theme looks an icon up by its folder's size: a mislabelled one is drawn blurred.
        if (iconSize) QCOMPARE(pngSize(fi.filePath()), QSize(iconSize, iconSize));
        if (path.endsWith(QLatin1String(".svg"))) {
            QFile f(fi.filePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().contains("<svg"));
        }
    }

    void nothingElseIsInstalled() {
        // Everything the install puts down is accounted for above; a stray file
        // (a test, a benchmark, a build product) would end up in the package too.
        QStringList expected{"bin/morvane-backup", "bin/MorvaneRestore",
                             "share/applications/morvane-backup.desktop",
                             "etc/xdg/autostart/morvane-backup.desktop",
                             "lib/systemd/user/morvane-backup-scheduler.service",
                             "share/icons/hicolor/scalable/apps/morvane-backup.svg"};
        for (int s : {16, 22, 32, 48, 64, 128})
            expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/morvane-backup.png").arg(s);
        expected.sort();
        // filesBelow also lists hidden files and symlinks, so anything extra the install puts
        // down, even a dot file, breaks this comparison.
        QCOMPARE(filesBelow(prefix_.path()), expected);
    }

    // The installed restore program runs without a display, and reads the
    // hand-off list where the installed main program writes it: the user's
    // own folder, not the install.
    void restoreProgramFindsTheUsersHandOff() {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the display variables removed, the restore program has to start without any
        // graphical platform; MORVANE_PROGRAM_DIR is removed too, so its folders come from HOME
        // and the XDG variables alone.
        for (const char* k : {"MORVANE_PROGRAM_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(k));
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        const QString program = at("bin/MorvaneRestore");
        const Ran help = run(program, {"--help"}, env);
        // The help text must mention --archive, which shows the real program answered rather than
        // a failed start.
        QVERIFY2(help.ok() && help.out.contains("--archive"), qPrintable(help.out));

        // The XDG data home followed by the organisation and application names, the folder the
        // installed main program writes to.
        const QString folder = home.filePath(".local/share/Morvane/Morvane Backup");
        QVERIFY(QDir().mkpath(folder));
        QFile list(folder + "/ortakliste.ini");
        QVERIFY(list.open(QIODevice::WriteOnly));
        // Quoted names with CRLF line ends; the list holds "Muhasebe", the same name given to
        // --database below, so the restore counts as an overwrite.
        list.write("\"master\"\r\n\"Muhasebe\"\r\n");
        list.close();
        QFile archive(home.filePath("Muhasebe.z"));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        // An empty archive is enough, since the run must stop before the archive is used.
        archive.close();
        // Refused as an overwrite before any server is asked (there is none).
        const Ran r = run(program,
                          {"Provider=SQLOLEDB.1;User ID=sa;pwd=;Data Source=127.0.0.1,1",
                           "--archive", archive.fileName(), "--database", "Muhasebe"},
                          env);
        QCOMPARE(r.exitCode, 1);
        // The refusal must name the option that would allow the overwrite, with the database in
        // quotes.
        QVERIFY2(r.out.contains("--replace \"Muhasebe\""), qPrintable(r.out));
        QVERIFY(QFile::exists(folder + "/yedekleme-ayrinti.log"));
        // The detail log belongs in the user's folder; finding one beside the installed program
        // would mean it writes into the install.
        QVERIFY(!QFile::exists(at("bin/yedekleme-ayrinti.log")));
    }

    void desktopEntries_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inMenu");
        QTest::newRow("menu entry") << "share/applications/morvane-backup.desktop" << true;
        QTest::newRow("log-in entry") << "etc/xdg/autostart/morvane-backup.desktop" << false;
    }
    void desktopEntries() {
        QFETCH(QString, path);
        QFETCH(bool, inMenu);
        const Ran v = run(QStringLiteral("desktop-file-validate"), {at(path)});
        // Any output from the validator, hints included, fails the test, not just a non-zero exit.
        QVERIFY2(v.ok() && v.out.trimmed().isEmpty(), qPrintable(v.out));

        const auto keys = readDesktopEntry(at(path));
        QCOMPARE(keys.value("Type"), QStringLiteral("Application"));
        QVERIFY(!keys.value("Name").isEmpty());
        QVERIFY(!keys.value("Comment").isEmpty());
        QVERIFY(!keys.value("Comment[tr]").isEmpty());
        QVERIFY(keys.value("Comment[tr]") != keys.value("Comment"));
        QCOMPARE(keys.value("Terminal"), QStringLiteral("false"));

        // The command and the icon resolve to what was installed under this prefix.
        const QString exec = keys.value("Exec").section(QLatin1Char(' '), 0, 0);
        QCOMPARE(QStandardPaths::findExecutable(exec, {at("bin")}),
                 QFileInfo(at("bin/morvane-backup")).absoluteFilePath());
        QCOMPARE(keys.value("TryExec"), exec);
        const QString icon = keys.value("Icon");
        // Icon has to be a bare theme name: it must match both the 48x48 PNG and the scalable SVG
        // installed under hicolor.
        QVERIFY(QFile::exists(at("share/icons/hicolor/48x48/apps/" + icon + ".png")));
        QVERIFY(QFile::exists(at("share/icons/hicolor/scalable/apps/" + icon + ".svg")));

        if (inMenu) {
            QVERIFY(keys.value("Categories").split(';').contains("Utility"));
            QVERIFY(keys.value("NoDisplay") != QLatin1String("true"));
        } else {
            // A log-in entry that is hidden or disabled would never start the program.
            QVERIFY(keys.value("Hidden") != QLatin1String("true"));
            QVERIFY(keys.value("X-GNOME-Autostart-enabled") != QLatin1String("false"));
            // OnlyShowIn would restrict the log-in entry to the desktops it lists.
            QVERIFY(!keys.contains("OnlyShowIn"));
        }
    }

    void logInEntryFollowsPrefix_data() {
        QTest::addColumn<QString>("prefix");  // "~" is the installing user's home
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("autostart");
        // Sessions read the system's log-in entries from /etc/xdg only.
        QTest::newRow("/usr") << "/usr"
                              << ""
                              << "/etc/xdg/autostart";
        QTest::newRow("/usr/local") << "/usr/local"
                                    << ""
                                    << "/etc/xdg/autostart";
        // The trailing slash must be dropped before comparing, so this case must still resolve to
        // /etc/xdg.
        QTest::newRow("trailing slash") << "/usr/"
                                        << ""
                                        << "/etc/xdg/autostart";
        QTest::newRow("/opt") << "/opt/morvane"
                              << ""
                              << "/opt/morvane/etc/xdg/autostart";
        // A per-user install starts for that user only.
        QTest::newRow("~/.local") << "~/.local"
                                  << ""
                                  << "~/.config/autostart";
        QTest::newRow("~/.local, own config folder") << "~/.local"
                                                     << "~/ayarlar"
                                                     << "~/ayarlar/autostart";
        QTest::newRow("elsewhere in home") << "~/programs"
                                           << ""
                                           << "~/programs/etc/xdg/autostart";
    }
    void logInEntryFollowsPrefix() {
        QFETCH(QString, prefix);
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, autostart);
        QTemporaryDir stage;
        // A made-up home: nothing is written there, because the install is staged under DESTDIR
        // and only the expected paths are computed from it.
        const QString home = QStringLiteral("/home/kullanici");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        // The fetched copy is edited in place, so "~/ayarlar" becomes "/home/kullanici/ayarlar"
        // before it is set.
        if (!xdgConfigHome.isEmpty())
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgConfigHome.replace('~', home));
        prefix.replace('~', home);
        autostart.replace('~', home);

        const Ran r = installInto(prefix, stage.path(), env);
        QVERIFY2(r.ok(), qPrintable(r.out));
        // Staged paths are relative to the stage, so the prefix loses its leading slash: "/usr/"
        // cleans to "/usr" and becomes "usr".
        const QString rel = QDir::cleanPath(prefix).mid(1);
        // The log-in entry is the one file allowed outside the prefix, e.g.
        // "etc/xdg/autostart/morvane-backup.desktop" for the /usr prefix.
        const QString entry = autostart.mid(1) + "/morvane-backup.desktop";
        for (const QString& f : filesBelow(stage.path())) {
            if (f == entry) continue;
            QVERIFY2(f.startsWith(rel + '/'), qPrintable(f + " lies outside the prefix"));
        }
        QVERIFY2(QFile::exists(QDir(stage.path()).filePath(entry)), qPrintable(entry));
        QVERIFY(QFile::exists(QDir(stage.path()).filePath(rel + "/bin/morvane-backup")));
        QVERIFY(QFile::exists(QDir(stage.path()).filePath(rel + "/bin/MorvaneRestore")));
    }

    // The scheduler's user unit: valid for systemd, its command the program
    // installed beside it, installed but not enabled.
    void schedulerUnitVerifies() {
        const QString unit = at("lib/systemd/user/morvane-backup-scheduler.service");
        QTemporaryDir runtime;  // the user manager's folder, which a build machine may lack
        // Owner-only access, as a user runtime folder requires.
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const Ran v = run(QStringLiteral("systemd-analyze"), {"--user", "verify", unit}, env);
        // Warnings (an unknown key, a misspelt section) fail it too.
        QVERIFY2(v.ok() && v.out.trimmed().isEmpty(), qPrintable(v.out));
        QFile f(unit);
        QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // The command must be the absolute path of the program installed in this prefix, followed
        // by --scheduler.
        QVERIFY(lines.contains("ExecStart=" + QFileInfo(at("bin/morvane-backup")).absoluteFilePath() +
                               " --scheduler"));
        QVERIFY(lines.contains("WantedBy=default.target"));
        // A default.target.wants folder would mean the unit was enabled, not merely installed.
        QVERIFY(!QDir(at("lib/systemd/user/default.target.wants")).exists());

        // The sections its comment sends a reader to are there.
        QString comment;
        // The comment lines are joined with spaces, so a pointer split across two lines still
        // matches its pattern.
        for (const QString& l : lines)
            if (l.startsWith('#')) comment += l.mid(1).trimmed() + ' ';
        // Each pattern captures a quoted section name; the document path is relative to the source
        // tree.
        const struct {
            const char* pattern;
            const char* document;
        } pointers[] = {{"README's \"([^\"]+)\"", "README.md"},
                        {"KULLANIM\\.md, \"([^\"]+)\"", "docs/KULLANIM.md"}};
        for (const auto& p : pointers) {
            const QRegularExpressionMatch m = QRegularExpression(p.pattern).match(comment);
            QVERIFY2(m.hasMatch(), qPrintable(comment));
            QFile doc(QStringLiteral(MORVANE_SOURCE_DIR "/") + p.document);
            QVERIFY(doc.open(QIODevice::ReadOnly | QIODevice::Text));
            const QStringList headings = QString::fromUtf8(doc.readAll()).split('\n');
            // The section name must be an exact level-two or level-three heading line of that
            // document.
            QVERIFY2(headings.contains("## " + m.captured(1)) || headings.contains("### " + m.captured(1)),
                     qPrintable(QString("%1: %2").arg(p.document, m.captured(1))));
        }
    }

    void schedulerUnitFollowsPrefix_data() {
        QTest::addColumn<QString>("prefix");  // "~" is the installing user's home
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("units");
        QTest::newRow("/usr") << "/usr" << "" << "/usr/lib/systemd/user";
        // The trailing slash here checks that the expected ExecStart below uses the cleaned
        // prefix.
        QTest::newRow("/usr/local") << "/usr/local/" << "" << "/usr/local/lib/systemd/user";
        QTest::newRow("/opt") << "/opt/morvane" << "" << "/opt/morvane/lib/systemd/user";
        // Where the user's own systemd looks for units.
        QTest::newRow("~/.local") << "~/.local" << "" << "~/.local/share/systemd/user";
        QTest::newRow("~/.local, own data folder") << "~/.local" << "~/veri" << "~/veri/systemd/user";
    }
    void schedulerUnitFollowsPrefix() {
        QFETCH(QString, prefix);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, units);
        QTemporaryDir stage;
        const QString home = QStringLiteral("/home/kullanici");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        if (!xdgDataHome.isEmpty())
            env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome.replace('~', home));
        prefix.replace('~', home);
        units.replace('~', home);
        const Ran r = installInto(prefix, stage.path(), env);
        QVERIFY2(r.ok(), qPrintable(r.out));
        QFile f(QDir(stage.path()).filePath(units.mid(1) + "/morvane-backup-scheduler.service"));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        // For "/usr/local/" the line must be "ExecStart=/usr/local/bin/morvane-backup
        // --scheduler"; the newline makes the match cover the whole line rather than a prefix of
        // it.
        QVERIFY(f.readAll().contains(
            ("ExecStart=" + QDir::cleanPath(prefix) + "/bin/morvane-backup --scheduler\n").toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
