// Opening the log viewer on a log of years: a generated yedekleme.log of
// 1,000,000 records (60 MB). Prints the time from creating the window to the
// first painted rows, the memory the viewer adds, the time to jump to the
// last rows, and the time to export everything as text.
//
//   bench_viewer [records]      (QT_QPA_PLATFORM defaults to offscreen)
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "log/activitylog.h"
#include "log/frmlog.h"
#include "log/logmodel.h"

using namespace morvane;

namespace {

// Sizes in KiB taken from /proc/self/status; a field stays 0 when the file can't be read or the
// line is absent.
struct Memory {
    qint64 rssKb = 0, anonKb = 0, fileKb = 0, peakKb = 0;
};

Memory memory() {
    Memory m;
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return m;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Takes the first number after the key: "VmRSS:    123456 kB" gives "123456 kB" once
        // trimmed, then 123456.
        auto value = [&](const char* key) {
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
        };
        if (line.startsWith("VmRSS:")) m.rssKb = value("VmRSS:");
        if (line.startsWith("RssAnon:")) m.anonKb = value("RssAnon:");
        if (line.startsWith("RssFile:")) m.fileKb = value("RssFile:");
        if (line.startsWith("VmHWM:")) m.peakKb = value("VmHWM:");
    }
    return m;
}

// Notes when the table's viewport has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    // Returning false lets the paint event still reach the viewport; the filter only records that
    // a paint happened.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Runs the event loop in slices of up to 5 ms until the flag set by the event filter turns true or
// the timeout passes, and returns the flag's final value.
bool waitFor(const bool& flag, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!flag && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return flag;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The offscreen platform lets the benchmark run without a display; a value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A non-numeric argument gives 0 records.
    const qint64 n = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("yedekleme.log"));
    {
        const QString messages[] = {QStringLiteral("BAĞLANTI KURULDU"),
                                    QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"),
                                    QStringLiteral("PROGRAM SONLANDIRILDI"),
                                    QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !")};
        const quint8 codes[] = {0, 1, 3, 4};
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        QDateTime t(QDate(2005, 3, 30), QTime(22, 36));
        QByteArray block;
        for (qint64 i = 0; i < n; ++i) {
            // Each record is one minute after the one before. Messages and codes cycle together
            // through index i % 4, so a million records span about 1.9 years.
            block += LogKaydi::encode(t.addSecs(i * 60), messages[i % 4], codes[i % 4]);
            // The encoded records are written in chunks of 4 MiB (1 << 22).
            if (block.size() >= (1 << 22)) {
                f.write(block);
                block.clear();
            }
        }
        f.write(block);
    }
    ActivityLog log;
    if (!log.open(path)) return 1;
    const qint64 fileKb = QFileInfo(path).size() / 1024;

    // A first window warms up fonts and styles, as the main window has by then.
    {
        QWidget warm;
        warm.show();
        QCoreApplication::processEvents();
    }

    const Memory before = memory();
    PaintWatch watch;
    QElapsedTimer t;
    t.start();
    auto* w = new FrmLog(log);
    w->load();
    // The filter goes on before the window is shown, so the very first paint of the viewport is
    // the one that gets counted.
    w->table()->viewport()->installEventFilter(&watch);
    w->showMaximized();
    if (!waitFor(watch.painted, 30000)) return 2;
    // This time covers building the viewer, load(), showing it maximized and its first paint.
    const double openMs = t.nsecsElapsed() / 1e6;
    const Memory opened = memory();

    // The flag is cleared first, so only a paint that comes after the jump to the bottom ends the
    // wait.
    watch.painted = false;
    t.restart();
    w->table()->scrollToBottom();
    if (!waitFor(watch.painted, 30000)) return 3;
    const double bottomMs = t.nsecsElapsed() / 1e6;
    // The text in column 1 of the last model row, printed as the last date.
    const QString lastDate = w->model()->index(w->model()->rowCount() - 1, 1).data().toString();

    const QString out = dir.filePath(QStringLiteral("disari.txt"));
    // Both hooks are swapped so the export runs unattended: a fixed output path, and message boxes
    // that show nothing.
    w->saveFileName = [&out] { return out; };
    w->messageBox = [](QMessageBox::Icon, const QString&, const QString&) {};
    QSignalSpy done(w, &FrmLog::exportFinished);
    t.restart();
    w->cmdMetineAktarClick();
    // Waits up to 300 s for exportFinished; on timeout the program exits with 4.
    if (!done.wait(300000)) return 4;
    const double exportMs = t.nsecsElapsed() / 1e6;
    const Memory after = memory();

    std::printf("records                       %lld (%lld KiB file)\n", n, fileKb);
    std::printf("open to first painted rows    %.1f ms\n", openMs);
    std::printf(
        "memory added by the viewer    %lld KiB resident (%lld KiB anonymous, %lld KiB file "
        "pages)\n",
        opened.rssKb - before.rssKb, opened.anonKb - before.anonKb, opened.fileKb - before.fileKb);
    std::printf("jump to the last rows         %.1f ms (last date %s)\n", bottomMs,
                qPrintable(lastDate));
    std::printf("export to text                %.1f ms (%lld KiB written, ok=%d)\n", exportMs,
                QFileInfo(out).size() / 1024, done.first().first().toBool());
    // VmHWM is the peak since the process started, so it includes generating the log.
    std::printf("peak resident after export    %lld KiB (before opening %lld KiB)\n", after.peakKb,
                before.rssKb);
    delete w;
    return 0;
}
