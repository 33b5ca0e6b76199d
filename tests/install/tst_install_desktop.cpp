// The installed program as a desktop starts it: from its menu entry or its
// log-in entry, in a real X display with a notification area. It goes to the
// tray and keeps its log, list and settings in the user's folders, never in
// the folder it was installed to.
#include <unistd.h>

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/xtools.h"
#include "install/installtools.h"
#include "log/activitylog.h"

using namespace morvane;

namespace {
constexpr int kPatienceMs = 60000;
}  // namespace

class TstInstallDesktop : public QObject {
    Q_OBJECT
    QTemporaryDir readOnly_;  // as a system install looks to its users
    QTemporaryDir writable_;  // as ~/.local looks to its owner
    bool asRoot_ = false;
    bool canMakeReadOnly_ = true;

    static QString under(const QTemporaryDir& d, const QString& rel) {
        return QDir(d.path()).filePath(rel);
    }

    // Permission bits do not stop root, so root gets a private read-only mount
    // of the bin folder for the program's lifetime.
    QStringList readOnlyLaunch(const QStringList& command) const {
        if (!asRoot_) return command;
        return QStringList{"unshare",
                           "--mount",
                           "--propagation",
                           "private",
                           "sh",
                           "-c",
                           "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                           "shift && exec \"$@\"",
                           "sh",
                           under(readOnly_, "bin")} +
               command;
    }

private slots:
    void initTestCase() {
        QVERIFY(readOnly_.isValid() && writable_.isValid());
        for (const QTemporaryDir* d : {&readOnly_, &writable_}) {
            const Ran r = installInto(d->path());
            QVERIFY2(r.ok(), qPrintable(r.out));
        }
        asRoot_ = geteuid() == 0;
        if (asRoot_) {
            const QStringList probe = readOnlyLaunch(
                {"sh", "-c", "! touch \"$0/probe\" 2>/dev/null", under(readOnly_, "bin")});
            canMakeReadOnly_ = run(probe.first(), probe.mid(1)).exitCode == 0;
        } else {
            QVERIFY(QFile::setPermissions(
                under(readOnly_, "bin"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        }
    }
    void cleanupTestCase() {
        QFile::setPermissions(under(readOnly_, "bin"), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ReadGroup |
                                                           QFile::ExeGroup | QFile::ReadOther |
                                                           QFile::ExeOther);
    }

    void startsIntoTheTray_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("readOnly");
        const QString menu = QStringLiteral("share/applications/morvane-backup.desktop");
        const QString login = QStringLiteral("etc/xdg/autostart/morvane-backup.desktop");
        QTest::newRow("menu entry") << menu << true;
        QTest::newRow("log-in entry") << login << true;
        QTest::newRow("log-in entry, writable install") << login << false;
    }
    void startsIntoTheTray() {
        QFETCH(QString, entry);
        QFETCH(bool, readOnly);
        if (readOnly && !canMakeReadOnly_)
            QSKIP("cannot make the install folder read-only for root here");
        const QTemporaryDir& prefix = readOnly ? readOnly_ : writable_;
        const QString bin = under(prefix, "bin");
        QTemporaryDir home;
        const QString dataHome = home.filePath(".local/share");
        const QString configHome = home.filePath(".config");

        // As a session launches it: the Exec command looked up on a PATH that
        // has the install's bin folder; no test override of the data folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("MORVANE_PROGRAM_DIR"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PATH"), bin + ':' + env.value(QStringLiteral("PATH")));

        QStringList command =
            QProcess::splitCommand(readDesktopEntry(under(prefix, entry)).value("Exec"));
        command.removeIf([](const QString& a) { return a.startsWith(QLatin1Char('%')); });
        QVERIFY(!command.isEmpty());
        const QString resolved = QStandardPaths::findExecutable(
            command.first(), env.value(QStringLiteral("PATH")).split(QLatin1Char(':')));
        QCOMPARE(resolved, QFileInfo(bin + "/morvane-backup").absoluteFilePath());
        command.first() = resolved;

        const QStringList launch = readOnly ? readOnlyLaunch(command) : command;
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(launch.first(), launch.mid(1));
        QVERIFY(p.waitForStarted());
        const auto stop = qScopeGuard([&] {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
        });

        // Generous bounds: a loaded build machine can take long to start a program.
        QVERIFY2(waitForTrayIconCount(1, kPatienceMs),
                 "the installed program put no icon in the tray");
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY2(waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), 500).isEmpty(),
                 "the main window showed instead of staying in the tray");
        screenshot(QStringLiteral("installed-in-tray"));

        // Left click brings the window back; its exit button ends the program.
        xdo({"mousemove", "--window", trayIcons().first(), "11", "11", "click", "1"});
        const QString win = waitForWindow(QStringLiteral("MORVANE YEDEKLEME"), kPatienceMs);
        QVERIFY2(!win.isEmpty(), "a click on the tray icon did not show the window");
        // A key sent while the window is still settling can be lost: send it again.
        for (int attempt = 0; attempt < 3 && p.state() != QProcess::NotRunning; ++attempt) {
            exitProgram(win);
            p.waitForFinished(kPatienceMs / 3);
        }
        QCOMPARE(p.state(), QProcess::NotRunning);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);

        // Nothing went into the install, everything into the user's folders.
        QStringList installed = QDir(bin).entryList(QDir::Files | QDir::Hidden);
        installed.sort();
        QCOMPARE(installed, QStringList({"MorvaneRestore", "morvane-backup"}));
        QFile log(dataHome + "/Morvane/Morvane Backup/yedekleme.log");
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName() + " was not written"));
        const QByteArray all = log.readAll();
        QVERIFY(!all.isEmpty() && all.size() % 60 == 0);
        QCOMPARE(LogKaydi::decode(all.right(60)).kod, quint8(3));
        QVERIFY2(QFile::exists(configHome + "/Morvane/Morvane Backup.conf"),
                 "the settings were not saved in the user's configuration folder");
    }
};

QTEST_GUILESS_MAIN(TstInstallDesktop)
#include "tst_install_desktop.moc"
