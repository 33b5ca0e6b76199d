#pragma once
// Small helpers for tests that drive the real program in an X display.
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace morvane {

inline QString xdo(const QStringList& args, int timeoutMs = 10000) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(timeoutMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The id of the first visible window whose name matches `regex`, or empty.
inline QString waitForWindow(const QString& regex, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    do {
        const QString ids = xdo({"search", "--onlyvisible", "--name", regex});
        if (!ids.isEmpty()) return ids.split(QLatin1Char('\n')).first();
        QTest::qWait(100);
    } while (t.elapsed() < timeoutMs);
    return {};
}

inline void startProgram(QProcess& p, const QString& dataDir, const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORVANE_PROGRAM_DIR"), dataDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(MORVANE_APP_PATH), {});
    QVERIFY(p.waitForStarted());
}

// Ends the program through its exit button's shortcut (Alt+P, "&PROGRAMDAN ÇIK").
// With no window manager, keyboard focus follows the pointer: point at the window first.
inline void exitProgram(const QString& win) {
    xdo({"mousemove", "--window", win, "5", "5"});
    xdo({"windowfocus", "--sync", win});
    xdo({"key", "--clearmodifiers", "--window", win, "alt+p"});
}

// The program's notification-area icons: 22x22 mapped windows of its class
// under the tray host.
inline QStringList trayIcons() {
    QStringList out;
    const QString ids = xdo({"search", "--onlyvisible", "--classname", "morvane-backup"});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString geo = xdo({"getwindowgeometry", id});
        if (geo.contains(QLatin1String("Geometry: 22x22"))) out << id;
    }
    return out;
}

inline bool waitForTrayIconCount(int n, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    do {
        if (trayIcons().size() == n) return true;
        QTest::qWait(100);
    } while (t.elapsed() < timeoutMs);
    return false;
}

// Average colour of what a window shows, read off the screen (an embedded
// tray icon draws on its parent's background, which capturing the window alone misses).
inline QColor averageColour(const QString& win) {
    const QString geo = xdo({"getwindowgeometry", win});
    static const QRegularExpression re(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(geo);
    if (!m.hasMatch()) return {};
    QProcess p;
    // ImageMagick looks up its "info" coder with the C library's case folding:
    // under a Turkish locale it misses it and writes a file named "info:-".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("sh"),
            {"-c", QStringLiteral("import -window root -crop %1x%2+%3+%4 png:- | convert png:- -resize 1x1\\! "
                                  "-depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:-")
                       .arg(m.captured(3), m.captured(4), m.captured(1), m.captured(2))});
    p.waitForFinished(15000);
    const QStringList c = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(','));
    return c.size() == 3 ? QColor(c[0].toInt(), c[1].toInt(), c[2].toInt()) : QColor();
}

// Mapped windows of the program other than its tray icons (its main window, menus, dialogs).
inline QStringList programWindows() {
    QStringList out;
    const QStringList icons = trayIcons();
    const QString ids = xdo({"search", "--onlyvisible", "--classname", "morvane-backup"});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!icons.contains(id)) out << id;
    return out;
}

// Right-clicks the tray icon until its pop-up menu is up; returns whether it
// came. A notice may be on screen beside the icon: the menu is a window that
// was not there before the click.
inline bool openTrayMenu() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QStringList icons = trayIcons();
        if (icons.isEmpty()) return false;
        const QStringList before = programWindows();
        xdo({"mousemove", "--window", icons.first(), "11", "11", "click", "3"});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000) {
            for (const QString& w : programWindows())
                if (!before.contains(w)) return true;
            QTest::qWait(100);
        }
    }
    return false;
}

// Saves a screenshot of the whole display under <build>/screenshots/<name>.png.
inline void screenshot(const QString& name) {
    const QString dir = QStringLiteral(MORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    QProcess::execute(QStringLiteral("import"), {"-window", "root", dir + QLatin1Char('/') + name + ".png"});
}

}  // namespace morvane
