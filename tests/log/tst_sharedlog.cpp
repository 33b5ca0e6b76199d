// The activity log and the detail log written by several processes at once,
// as the window, a --run-backup and the scheduler service do: nothing written
// over, torn or lost, whoever clears or moves the file meanwhile. The writers
// are this test program started again with a writer's argument.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <memory>
#include <string>

#include "log/activitylog.h"
#include "log/detaillog.h"
#include "support/files.h"
#include "support/otheruser.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

constexpr int kWriters = 4;
// Events each writer puts in the detail log; every third also in the activity log.
constexpr int kEvents = 300;
constexpr int kRecordEvery = 3;
// Long enough that the writers together pass the detail log's cap once (and
// only once: the second file stays under it, so no line is moved out of reach).
const QString kPadding(1000, QLatin1Char('x'));

QString eventText(int writer, int k) {
    return QStringLiteral("P%1 K%2").arg(writer).arg(k);
}

// A writer: its share of both logs in `dir`, started when told on standard
// input, so that all writers run at the same time.
int writeShare(const QString& dir, int writer) {
    ActivityLog log;
    if (!log.open(dir + QStringLiteral("/yedekleme.log"))) return 2;
    const DetailLog detail(dir + QLatin1Char('/') + DetailLog::fileName());
    std::string go;
    std::getline(std::cin, go);
    for (int k = 0; k < kEvents; ++k) {
        if (!detail.append(eventText(writer, k) + QLatin1Char(' ') + kPadding)) return 3;
        if (k % kRecordEvery == 0 && !log.append(1, eventText(writer, k))) return 4;
    }
    return 0;
}

// A writer that keeps the activity log open, as the scheduler service does,
// and appends one record for each line it reads, answering "ok" or why not.
int writeOnRequest(const QString& path) {
    ActivityLog log;
    if (!log.open(path)) return 2;
    std::cout << "ok" << std::endl;
    for (std::string line; std::getline(std::cin, line);)
        std::cout << (log.append(1, QString::fromStdString(line))
                          ? std::string("ok")
                          : log.errorString().toStdString())
                  << std::endl;
    return 0;
}

QString answer(QProcess& p) {
    while (!p.canReadLine())
        if (!p.waitForReadyRead(30000)) return QStringLiteral("<no answer>");
    return QString::fromUtf8(p.readLine()).trimmed();
}

// The (writer, event) pair a record's or a line's text names; {-1, -1} when it names none.
std::pair<int, int> eventOf(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^P(\\d+) K(\\d+)$"));
    const auto m = re.match(text);
    return m.hasMatch() ? std::pair{m.captured(1).toInt(), m.captured(2).toInt()}
                        : std::pair{-1, -1};
}

}  // namespace

class TstSharedLog : public QObject {
    Q_OBJECT
    OtherUser other_;

private slots:
    // Every writer's every record and line is there once, whole, where a
    // reader looks: the activity log in 60-byte steps, the detail log in the
    // file and the one moved aside when it passed the cap.
    void concurrentWritersLoseNothing() {
        QTemporaryDir dir;
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.push_back(std::make_unique<QProcess>());
            writers.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writers.back()->start(QCoreApplication::applicationFilePath(),
                                  {"--share", dir.path(), QString::number(w)});
            QVERIFY(writers.back()->waitForStarted());
        }
        // Each writer's go is sent before any is waited for.
        for (auto& p : writers) {
            p->write("\n");
            QVERIFY(p->waitForBytesWritten());
            p->closeWriteChannel();
        }
        for (auto& p : writers) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }

        const QByteArray all = readFile(dir.filePath("yedekleme.log"));
        const int perWriter = (kEvents + kRecordEvery - 1) / kRecordEvery;
        QCOMPARE(all.size(), kWriters * perWriter * LogKaydi::kSize);
        QSet<std::pair<int, int>> records;
        for (const LogKaydi& k : logRecords(dir.filePath("yedekleme.log"))) {
            const auto e = eventOf(k.aciklama);
            QVERIFY2(k.kod == 1 && e.first >= 0 && e.second % kRecordEvery == 0,
                     qPrintable(k.tarih + " " + k.aciklama));
            QVERIFY2(!records.contains(e), qPrintable(k.aciklama));
            records.insert(e);
        }
        QCOMPARE(records.size(), kWriters * perWriter);

        const QString path = dir.filePath(DetailLog::fileName());
        QVERIFY2(QFile::exists(path + ".1"), "the writers together passed the cap");
        static const QRegularExpression line(
            QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  (P\\d+ K\\d+) (x+)$"));
        QSet<std::pair<int, int>> lines;
        for (const QString& file : {path + ".1", path}) {
            QStringList text = QString::fromUtf8(readFile(file)).split(QLatin1Char('\n'));
            QCOMPARE(text.takeLast(), QString());  // ends with a whole line
            for (const QString& l : text) {
                const auto m = line.match(l);
                QVERIFY2(m.hasMatch() && m.captured(2) == kPadding, qPrintable(l.left(80)));
                const auto e = eventOf(m.captured(1));
                QVERIFY2(!lines.contains(e), qPrintable(m.captured(1)));
                lines.insert(e);
            }
        }
        QCOMPARE(lines.size(), kWriters * kEvents);
    }

    // Whatever empties the log while another process keeps it open and
    // writes on, what that process writes afterwards is in the log.
    void writesAfterAClearAreKept_data() {
        QTest::addColumn<QString>("clear");
        QTest::newRow("the log viewer's clear") << "viewer";
        QTest::newRow("an older copy deletes and makes it anew") << "recreate";
        QTest::newRow("deleted, nothing made in its place") << "delete";
    }
    void writesAfterAClearAreKept() {
        QFETCH(QString, clear);
        QTemporaryDir dir;
        const QString path = dir.filePath("yedekleme.log");
        ActivityLog viewer;
        QVERIFY(viewer.open(path));
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QCoreApplication::applicationFilePath(), {"--on-request", path});
        QVERIFY(service.waitForStarted());
        QCOMPARE(answer(service), QStringLiteral("ok"));
        for (const char* before : {"ONCE 1", "ONCE 2"}) {
            service.write(QByteArray(before) + "\n");
            QCOMPARE(answer(service), QStringLiteral("ok"));
        }
        QCOMPARE(logRecords(path).size(), 2);

        if (clear == "viewer") {
            QVERIFY2(viewer.clear(), qPrintable(viewer.errorString()));
        } else {
            QVERIFY(QFile::remove(path));
            if (clear == "recreate") QVERIFY(writeFile(path, {}));
        }
        QStringList after;
        for (const char* text : {"SONRA 1", "SONRA 2", "SONRA 3"}) {
            service.write(QByteArray(text) + "\n");
            QCOMPARE(answer(service), QStringLiteral("ok"));
            after << QString::fromLatin1(text);
        }
        // The viewer's own handle goes on writing into the same file too.
        QVERIFY(viewer.append(3, QStringLiteral("PROGRAM SONLANDIRILDI")));
        after << QStringLiteral("PROGRAM SONLANDIRILDI");
        service.closeWriteChannel();
        QVERIFY(service.waitForFinished(30000));

        QStringList found;
        for (const LogKaydi& k : logRecords(path)) found << k.aciklama;
        QCOMPARE(found, after);
        QCOMPARE(QFileInfo(path).size(), after.size() * LogKaydi::kSize);
    }

    // What someone else can put at a log's name in a shared program folder
    // first: root writes neither through it nor into it.
    void plantedLogsAreNotWritten_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("plant");
        for (const QString file : {"yedekleme.log", "yedekleme-ayrinti.log"})
            for (const QString plant : {"link to a file of root's", "hard link to a file of root's",
                                        "a file of another user"})
                QTest::newRow(qPrintable(file + ", " + plant)) << file << plant;
    }
    void plantedLogsAreNotWritten() {
        QFETCH(QString, file);
        QFETCH(QString, plant);
        QTemporaryDir secret, dir;
        const QString path = dir.filePath(file);
        const bool ofAnother = plant.startsWith("a file of another");
        if (ofAnother && !other_.ok()) QSKIP(qPrintable(other_.problem));
        const QString target = ofAnother ? path : secret.filePath("yalnizca-root");
        QVERIFY(writeFile(target, "gizli\n"));
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QByteArray from = QFile::encodeName(target), to = QFile::encodeName(path);
        if (plant.startsWith("link"))
            QCOMPARE(::symlink(from.constData(), to.constData()), 0);
        else if (plant.startsWith("hard link"))
            QCOMPARE(::link(from.constData(), to.constData()), 0);
        else
            QCOMPARE(::chown(to.constData(), other_.uid, other_.gid), 0);

        if (file == ActivityLog::fileName()) {
            ActivityLog log;
            QVERIFY(!log.open(path) || !log.append(1, QStringLiteral("YEDEKLEME")));
            QVERIFY2(log.errorString().contains(QStringLiteral("kaldırın")),
                     qPrintable(log.errorString()));
        } else {
            QVERIFY(!DetailLog(path).append(QStringLiteral("ayrıntı")));
        }
        QCOMPARE(readFile(target), QByteArray("gizli\n"));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // A log the program makes is its user's alone.
    void newLogsAreTheUsersAlone() {
        QTemporaryDir dir;
        ActivityLog log;
        QVERIFY(log.open(dir.filePath("yedekleme.log")));
        QVERIFY(DetailLog(dir.filePath(DetailLog::fileName())).append(QStringLiteral("bir olay")));
        for (const QString& name : {ActivityLog::fileName(), DetailLog::fileName()}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st), 0);
            QCOMPARE(st.st_mode & 077, mode_t(0));
        }
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--share"))
        return writeShare(args[2], args[3].toInt());
    if (args.size() == 3 && args[1] == QLatin1String("--on-request")) return writeOnRequest(args[2]);
    TstSharedLog t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sharedlog.moc"
