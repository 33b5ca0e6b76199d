// The Debian package built by CPack from the install rules: its contents, its
// control fields and dependencies that really cover what the program links.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "install/installtools.h"

using namespace morvane;

namespace {
// Package names of a Depends field, alternatives included, versions dropped.
QStringList dependencyNames(const QString& depends) {
    QStringList names;
    for (const QString& clause : depends.split(QLatin1Char(','), Qt::SkipEmptyParts))
        for (const QString& alt : clause.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            names << alt.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
    return names;
}
}  // namespace

class TstPackage : public QObject {
    Q_OBJECT
    QTemporaryDir out_;
    QTemporaryDir unpacked_;
    QString deb_;
    QStringList listing_;  // lines of `dpkg-deb -c`

    QString field(const QString& name) const {
        return run(QStringLiteral("dpkg-deb"), {"-f", deb_, name}).out.trimmed();
    }
    QString listed(const QString& path) const {
        for (const QString& line : listing_)
            if (line.endsWith(QLatin1Char(' ') + path)) return line;
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY(out_.isValid() && unpacked_.isValid());
        // Its own output folder, so the staging files stay out of the build tree.
        const Ran r = run(
            QStringLiteral(MORVANE_CPACK_COMMAND),
            {"-G", "DEB", "--config", MORVANE_BINARY_DIR "/CPackConfig.cmake", "-B", out_.path()});
        QVERIFY2(r.ok(), qPrintable(r.out));
        const QStringList debs = QDir(out_.path()).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        deb_ = QDir(out_.path()).filePath(debs.first());
        const Ran c = run(QStringLiteral("dpkg-deb"), {"-c", deb_});
        QVERIFY2(c.ok(), qPrintable(c.out));
        listing_ = c.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const Ran x = run(QStringLiteral("dpkg-deb"), {"-x", deb_, unpacked_.path()});
        QVERIFY2(x.ok(), qPrintable(x.out));
        qInfo().noquote() << "package" << debs.first() << "\n"
                          << listing_.join('\n') << "\n"
                          << "Depends:" << field("Depends");
    }

    void controlFields() {
        QCOMPARE(field("Package"), QStringLiteral("morvane-backup"));
        QCOMPARE(field("Version"), QStringLiteral(MORVANE_VERSION_STRING));
        QCOMPARE(field("Architecture"),
                 run(QStringLiteral("dpkg"), {"--print-architecture"}).out.trimmed());
        QVERIFY(!field("Maintainer").isEmpty());
        QVERIFY(!field("Description").isEmpty());
    }

    void contents_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        QTest::newRow("program") << "./usr/bin/morvane-backup"
                                 << "-rwxr-xr-x";
        QTest::newRow("restore program") << "./usr/bin/MorvaneRestore"
                                         << "-rwxr-xr-x";
        QTest::newRow("menu entry") << "./usr/share/applications/morvane-backup.desktop"
                                    << "-rw-r--r--";
        QTest::newRow("log-in entry") << "./etc/xdg/autostart/morvane-backup.desktop"
                                      << "-rw-r--r--";
        QTest::newRow("scheduler service") << "./usr/lib/systemd/user/morvane-backup-scheduler.service"
                                           << "-rw-r--r--";
        QTest::newRow("icon") << "./usr/share/icons/hicolor/48x48/apps/morvane-backup.png"
                              << "-rw-r--r--";
        QTest::newRow("scalable icon")
            << "./usr/share/icons/hicolor/scalable/apps/morvane-backup.svg"
            << "-rw-r--r--";
    }
    void contents() {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        const QString line = listed(path);
        QVERIFY2(!line.isEmpty(), qPrintable(path + " is not in the package"));
        QVERIFY2(line.startsWith(mode + QStringLiteral(" root/root ")), qPrintable(line));
    }

    void nothingStrayInThePackage() {
        for (const QString& line : listing_) {
            const QString path = line.section(QLatin1Char(' '), -1);
            if (line.startsWith(QLatin1Char('d'))) continue;
            QVERIFY2(path.startsWith(QLatin1String("./usr/")) ||
                         path.startsWith(QLatin1String("./etc/xdg/autostart/")),
                     qPrintable(line));
            QVERIFY2(!path.contains(QLatin1String("_CPack_Packages")), qPrintable(line));
        }
    }

    void schedulerServiceIsNotEnabled() {
        // Its command is the installed program; nothing in the package turns it on.
        QFile unit(QDir(unpacked_.path()).filePath("usr/lib/systemd/user/morvane-backup-scheduler.service"));
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QVERIFY(unit.readAll().contains("\nExecStart=/usr/bin/morvane-backup --scheduler\n"));
        for (const QString& line : listing_)
            QVERIFY2(!line.contains(QLatin1String(".wants/")), qPrintable(line));
        for (const char* script : {"postinst", "preinst"}) {
            const Ran r = run(QStringLiteral("dpkg-deb"), {"-I", deb_, script});
            QVERIFY2(!r.ok() || !r.out.contains("systemctl"), qPrintable(r.out));
        }
    }

    void logInEntryIsConfiguration() {
        // An administrator who disables it system-wide keeps that through upgrades.
        const Ran r = run(QStringLiteral("dpkg-deb"), {"-I", deb_, "conffiles"});
        QVERIFY2(r.ok(), qPrintable(r.out));
        QCOMPARE(r.out.trimmed(), QStringLiteral("/etc/xdg/autostart/morvane-backup.desktop"));
    }

    void declaresRuntimeDependencies_data() {
        QTest::addColumn<QString>("package");
        QTest::newRow("Qt 6 widgets") << "libqt6widgets6";
        QTest::newRow("Qt 6 core") << "libqt6core6";
        QTest::newRow("unixODBC") << "unixodbc";
        QTest::newRow("FreeTDS ODBC driver") << "tdsodbc";
        QTest::newRow("QtKeychain") << "libqt6keychain1";
        QTest::newRow("zlib") << "zlib1g";
    }
    void declaresRuntimeDependencies() {
        QFETCH(QString, package);
        QVERIFY2(dependencyNames(field("Depends")).contains(package), qPrintable(field("Depends")));
    }

    void dependenciesExistOnThisSystem() {
        // A misspelt name makes the package impossible to install; the build
        // machine has every one of them, as a dependency of what it built with.
        for (const QString& name : dependencyNames(field("Depends") + ',' + field("Recommends"))) {
            const Ran q = run(QStringLiteral("dpkg-query"), {"-W", name});
            QVERIFY2(q.ok(), qPrintable(name + ": " + q.out));
        }
    }

    void everyLinkedLibraryIsCovered_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("program") << "usr/bin/morvane-backup";
        QTest::newRow("restore program") << "usr/bin/MorvaneRestore";
    }
    void everyLinkedLibraryIsCovered() {
        // Each library the packaged program loads directly comes from a declared package.
        QFETCH(QString, program);
        program = QDir(unpacked_.path()).filePath(program);
        const Ran elf = run(QStringLiteral("readelf"), {"-d", program});
        QVERIFY2(elf.ok(), qPrintable(elf.out));
        const Ran ldd = run(QStringLiteral("ldd"), {program});
        QVERIFY2(ldd.ok(), qPrintable(ldd.out));
        const QStringList declared = dependencyNames(field("Depends"));
        static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\).*\[(.+)\])"));
        int checked = 0;
        for (auto it = needed.globalMatch(elf.out); it.hasNext();) {
            const QString soname = it.next().captured(1);
            // "libz.so.1 => /lib/.../libz.so.1", or the loader's own "/lib64/ld-linux-....so.2".
            const QRegularExpression where(QRegularExpression::escape(soname) + R"( => (\S+))" +
                                           "|(\\S*/" + QRegularExpression::escape(soname) + ") ");
            const auto m = where.match(ldd.out);
            const QString path = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
            QVERIFY2(!path.isEmpty(), qPrintable(soname + " is not found"));
            // Ask by the multiarch folder and name: /lib and /usr/lib both occur in the package
            // database.
            const QString pattern =
                "*/" + QFileInfo(QFileInfo(path).path()).fileName() + '/' + soname;
            const Ran owner = run(QStringLiteral("dpkg"), {"-S", pattern});
            QVERIFY2(owner.ok(), qPrintable(soname + ": " + owner.out));
            const QString pkg = owner.out.section(QLatin1Char(':'), 0, 0).trimmed();
            QVERIFY2(declared.contains(pkg),
                     qPrintable(soname + " comes from " + pkg + ", which is not declared"));
            ++checked;
        }
        QVERIFY(checked > 0);
    }
};

QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
