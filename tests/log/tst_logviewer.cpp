/*
 * Drives FrmLog, the log viewer window, over a four-record ActivityLog fixture that init rewrites
 * before each test. The viewer's saveFileName and messageBox hooks are replaced, so the test picks
 * the export target and records every message without a dialog. Through the window and its
 * LogModel, the tests check the row texts and colours, and failure reasons matched from the detail
 * log and its older ".1" part. They also check opening on the newest row, window size, closing,
 * clearing, text export and counting whole records. Functions that encode and export records are
 * checked against the slow path. QTEST_MAIN is used because the viewer is a widget.
 */
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "log/activitylog.h"
#include "log/detaillog.h"
#include "log/frmlog.h"
#include "log/logmodel.h"
#include "log/logsnapshot.h"
#include "run/backuprun.h"
#include "support/files.h"

using namespace morvane;

namespace {

// Rows show only the minute: the fixture's offsets give 22:36, 22:37, 22:38 and, a day later,
// 31.03.2005 22:36.
const QDateTime kWhen(QDate(2005, 3, 30), QTime(22, 36, 15));

// One call of the messageBox hook, kept in call order in messages_.
struct Message {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// The fixture: one record of each event code the program writes.
void writeFixture(ActivityLog& log) {
    // One record for each code used: two success codes, 0 and 1, and two error codes, 3 and 4,
    // which is what the colour test below expects.
    QVERIFY(log.append(0, QStringLiteral("BAĞLANTI KURULDU"), kWhen));
    QVERIFY(log.append(1, QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"), kWhen.addSecs(60)));
    QVERIFY(log.append(3, QStringLiteral("PROGRAM SONLANDIRILDI"), kWhen.addSecs(120)));
    QVERIFY(log.append(4, QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !"), kWhen.addDays(1)));
}

}  // namespace

// dir_ lasts the whole test case. log_ is reopened on a fresh fixture by init and closed by
// cleanup, and messages_ is emptied before each test.
class TstLogViewer : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    ActivityLog log_;
    QList<Message> messages_;
    QString logPath() const { return dir_.filePath(QStringLiteral("yedekleme.log")); }

    // A viewer over the fixture log whose dialogs answer from the test.
    FrmLog* openViewer(const QString& saveAs = {}) {
        // The caller owns the window; tests hold it in unique_ptr or, when closing deletes it, in
        // QPointer.
        auto* w = new FrmLog(log_);
        // An empty saveAs stands for a cancelled save dialog, as the cancelled-export test relies
        // on.
        w->saveFileName = [saveAs] { return saveAs; };
        // The hook captures this, so a viewer must not outlive the test object.
        w->messageBox = [this](QMessageBox::Icon i, const QString& t, const QString& x) {
            messages_.append({i, t, x});
        };
        // load reads the log as it is now; records appended later show only in a viewer opened
        // after them.
        w->load();
        return w;
    }

private slots:
    void init() {
        messages_.clear();
        // Removing the file first makes each test begin with exactly the four fixture records.
        QFile::remove(logPath());
        QVERIFY(log_.open(logPath()));
        writeFixture(log_);
    }
    void cleanup() { log_.close(); }

    void rowsShowTheRecords_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("kod");
        QTest::addColumn<QString>("tarih");
        QTest::addColumn<QString>("aciklama");
        QTest::addColumn<QColor>("messageColour");
        // The date column is always dark blue. The message column is green for the success codes
        // and dark red for the error codes.
        const QColor green(0x00, 0x80, 0x00), darkRed(0xC0, 0x00, 0x00);
        QTest::newRow("0 success") << 0 << "0"
                                   << "30.03.2005 22:36"
                                   << "BAĞLANTI KURULDU" << green;
        QTest::newRow("1 success") << 1 << "1"
                                   << "30.03.2005 22:37"
                                   << "YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ" << green;
        QTest::newRow("3 error") << 2 << "3"
                                 << "30.03.2005 22:38"
                                 << "PROGRAM SONLANDIRILDI" << darkRed;
        QTest::newRow("4 error") << 3 << "4"
                                 << "31.03.2005 22:36"
                                 << "DATABASE BAĞLANTISINDA SORUN VAR !" << darkRed;
    }
    void rowsShowTheRecords() {
        QFETCH(int, row);
        QFETCH(QString, kod);
        QFETCH(QString, tarih);
        QFETCH(QString, aciklama);
        QFETCH(QColor, messageColour);
        std::unique_ptr<FrmLog> w(openViewer());
        const LogModel* m = w->model();
        // Exactly one row per fixture record, oldest first.
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->index(row, 0).data().toString(), kod);
        QCOMPARE(m->index(row, 1).data().toString(), tarih);
        QCOMPARE(m->index(row, 2).data().toString(), aciklama);
        QCOMPARE(m->index(row, 1).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(0x00, 0x00, 0xC0));
        QCOMPARE(m->index(row, 2).data(Qt::ForegroundRole).value<QColor>(), messageColour);
    }

    void windowHasItsCaptionColumnsAndButtons() {
        std::unique_ptr<FrmLog> w(openViewer());
        QCOMPARE(w->windowTitle(), QStringLiteral("LOG DOSYASI TAKİBİ"));
        const QStringList headers{"KOD", "TARİH", "AÇIKLAMA"};
        for (int c = 0; c < 3; ++c)
            QCOMPARE(w->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        // Buttons are found by object name, so renaming one breaks this lookup and any caller of
        // findChild.
        const QStringList names{"cmdLogTemizle", "cmdMetineAktar", "cmdKapat"};
        const QStringList texts{"Log Dosyasını Temizle", "Metin Dosyasına Aktar", "Kapat"};
        for (int i = 0; i < 3; ++i) {
            auto* b = w->findChild<QPushButton*>(names[i]);
            QVERIFY2(b, qPrintable(names[i]));
            QCOMPARE(b->text(), texts[i]);
        }
        // The table shows the same model the tests read, so model checks stand for what the user
        // sees.
        QCOMPARE(w->table()->model(), w->model());
    }

    // Entries written while the viewer is open show the next time it opens.
    void tableIsTheLogAsItWasAtOpening() {
        std::unique_ptr<FrmLog> w(openViewer());
        // Written after the first viewer loaded, so it appears only in the second viewer: 4 rows
        // against 5.
        QVERIFY(log_.append(1, QStringLiteral("SONRA"), kWhen));
        QCOMPARE(w->model()->rowCount(), 4);
        std::unique_ptr<FrmLog> again(openViewer());
        QCOMPARE(again->model()->rowCount(), 5);
    }

    // A failure row shows why, from the detail log, matched by the time: the
    // activity log has the minute, the detail log the second.
    void failureRowsShowTheirReason_data() {
        QTest::addColumn<QStringList>("detail");     // the detail log's lines
        QTest::addColumn<QStringList>("detailOld");  // its older part, ".1"
        QTest::addColumn<int>("row");                // of the fixture below
        QTest::addColumn<QString>("reason");
        const QString failed = QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !");
        // The detail log is stamped to the second and the activity rows to the minute. The 19:00
        // minute holds two run blocks, each opened by a start line, plus a separate list failure
        // at 19:00:40. The last line starts a third block in the same second as the second block's
        // reason.
        const QStringList twoRuns{
            "01.04.2005 19:00:05  Yedekleme başladı: /yedek/20050401/",
            "01.04.2005 19:00:09  " + failed,
            "01.04.2005 19:00:09  Database yedeği alınamadı: Sunucuya ulaşılamadı.",
            "01.04.2005 19:00:09  /a.xls: silinemedi (izin yok)",
            "01.04.2005 19:00:40  Database listesi okunamadı: Sunucu girişi reddetti.",
            "01.04.2005 19:00:50  Yedekleme başladı: /yedek/20050401/",
            "01.04.2005 19:00:50  Sıkıştırıldı: /c.txt -> /yedek/20050401/c.txt.z",
            "01.04.2005 19:00:51  " + failed,
            "01.04.2005 19:00:51  Hedef diskte yer kalmadı.",
            "01.04.2005 19:00:51  Yedekleme başladı: /yedek/20050401/",  // the next run, same second
        };
        // Rows: 0 connected 19:00, 1 run failed 19:00, 2 list failed 19:00,
        // 3 run failed 19:00, 4 run failed 19:02, 5 list failed 19:05.
        QTest::newRow("a run's failure: every failure it listed")
            << twoRuns << QStringList() << 1
            << "Database yedeği alınamadı: Sunucuya ulaşılamadı.\n/a.xls: silinemedi (izin yok)";
        // Row 3 is the second run failure of 19:00, so it takes the second block's line and not
        // the first block's.
        QTest::newRow("the second run of the minute: its own block")
            << twoRuns << QStringList() << 3 << "Hedef diskte yer kalmadı.";
        // Row 2 is a list failure, so it takes the list line at 19:00:40 and none of the run
        // lines.
        QTest::newRow("a list failure: not a run's lines")
            << twoRuns << QStringList() << 2
            << "Database listesi okunamadı: Sunucu girişi reddetti.";
        // A success row gets no reason at all.
        QTest::newRow("a success row: none") << twoRuns << QStringList() << 0 << "";
        // Row 4 is stamped 19:02 and its reason is at 19:01:59, the second before that minute
        // began.
        QTest::newRow("a run's reason written just before the minute turned")
            << QStringList{"01.04.2005 19:01:59  " + failed, "01.04.2005 19:01:59  Sıkıştırılamadı: /b.txt"}
            << QStringList() << 4 << "Sıkıştırılamadı: /b.txt";
        // Row 5 is stamped 19:05 and takes only the first line of the next minute; the 19:06:10
        // line is not part of it.
        QTest::newRow("the window's reason written just after the minute turned")
            << QStringList{"01.04.2005 19:06:00  Database listesi okunamadı: zaman aşımı",
                           "01.04.2005 19:06:10  Ayarlar kaydedilemedi"}
            << QStringList() << 5 << "Database listesi okunamadı: zaman aşımı";
        // The current detail log holds only a later run, so row 3's reason must come from the ".1"
        // file.
        QTest::newRow("in the older part of the detail log")
            << QStringList{"02.04.2005 08:00:00  Yedekleme başladı"} << twoRuns << 3
            << "Hedef diskte yer kalmadı.";
        // With no detail files at all, a failure row has no reason.
        QTest::newRow("nothing for that moment") << QStringList() << QStringList() << 5 << "";
    }
    void failureRowsShowTheirReason() {
        QFETCH(QStringList, detail);
        QFETCH(QStringList, detailOld);
        QFETCH(int, row);
        QFETCH(QString, reason);
        // The fixture writes BackupRun's texts, and the model's own copies of them must match.
        QCOMPARE(LogModel::runFailedText(), BackupRun::textFailed());
        QCOMPARE(LogModel::runDoneText(), BackupRun::textDone());
        // Rebuilds the log as the six rows listed in the data comment, all stamped 19:00:30 except
        // rows 4 and 5.
        QVERIFY(log_.clear());
        const QDateTime at(QDate(2005, 4, 1), QTime(19, 0, 30));
        QVERIFY(log_.append(0, QStringLiteral("BAĞLANTI KURULDU"), at));
        QVERIFY(log_.append(4, BackupRun::textFailed(), at));
        QVERIFY(log_.append(4, QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !"), at));
        QVERIFY(log_.append(4, BackupRun::textFailed(), at));
        QVERIFY(log_.append(4, BackupRun::textFailed(), at.addSecs(120)));
        QVERIFY(log_.append(4, QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !"), at.addSecs(300)));
        const QString path = dir_.filePath(DetailLog::fileName());
        // An empty list leaves that file absent, so rows without detail see no detail log at all.
        for (const auto& [file, lines] : {std::pair{path, detail}, std::pair{path + ".1", detailOld}}) {
            QFile::remove(file);
            if (!lines.isEmpty()) QVERIFY(testing::writeFile(file, (lines.join('\n') + '\n').toUtf8()));
        }

        std::unique_ptr<FrmLog> w(openViewer());
        // The reason appears as the tooltip of the message cell.
        const QModelIndex cell = w->model()->index(row, LogModel::ColAciklama);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), reason);
        // Picked in the table, the row's reason shows under it.
        w->table()->setCurrentIndex(cell);
        const QString line = w->reasonLine()->text();
        // When no reason was found, error rows with a code above 2 point the user to the detail
        // log file instead, and success rows leave the line empty.
        if (!reason.isEmpty())
            QCOMPARE(line, "Neden: " + reason);
        else if (w->model()->snapshot().kodAt(row) > 2)
            QVERIFY2(line.contains(DetailLog::fileName()), qPrintable(line));
        else
            QVERIFY(line.isEmpty());
        // Removed so that later tests start with no detail log.
        QFile::remove(path);
        QFile::remove(path + ".1");
    }

    // It opens on the newest record, selected and in view, its reason under
    // the table: what a person opens the log for is what happened last.
    void opensOnTheNewestRecord() {
        QVERIFY(log_.clear());
        const QDateTime start(QDate(2005, 4, 1), QTime(8, 0));
        // Records one minute apart, every seventh one (i % 7 == 3) a failure. With the failure
        // added below there are 301 rows, so the newest has index 300.
        for (int i = 0; i < 300; ++i)
            QVERIFY(log_.append(i % 7 == 3 ? 4 : 1, QStringLiteral("KAYIT %1").arg(i), start.addSecs(60 * i)));
        const QDateTime last = start.addSecs(60 * 300);
        QVERIFY(log_.append(4, BackupRun::textFailed(), last));
        const QString detail = dir_.filePath(DetailLog::fileName());
        // Both lines are stamped at second 05 of the newest record's minute, so the reason matches
        // that row.
        QVERIFY(testing::writeFile(
            detail, (last.toString("dd.MM.yyyy HH:mm:05") + "  " + BackupRun::textFailed() + "\n" +
                     last.toString("dd.MM.yyyy HH:mm:05") + "  Hedef diskte yer kalmadı.\n")
                        .toUtf8()));
        std::unique_ptr<FrmLog> w(openViewer());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Removed once the window is showing, so the reason shown must have been read while the
        // window opened.
        QFile::remove(detail);
        const int newest = w->model()->rowCount() - 1;
        QCOMPARE(newest, 300);
        QCOMPARE(w->table()->currentIndex().row(), newest);
        QVERIFY(w->table()->selectionModel()->isRowSelected(newest, {}));
        QCOMPARE(w->reasonLine()->text(), QStringLiteral("Neden: Hedef diskte yer kalmadı."));
        // The newest row must lie wholly inside the viewport, which means the table scrolled to
        // it. On failure the message gives its geometry.
        const QRect row = w->table()->visualRect(w->model()->index(newest, 0));
        QVERIFY2(w->table()->viewport()->rect().contains(row),
                 qPrintable(QString("row %1,%2 %3x%4 in %5 high").arg(row.x()).arg(row.y())
                                .arg(row.width()).arg(row.height())
                                .arg(w->table()->viewport()->height())));
    }

    // It opens at a size for reading, centred on the screen, not over all of it.
    void opensAtAReadingSize() {
        std::unique_ptr<FrmLog> w(openViewer());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(!(w->windowState() & Qt::WindowMaximized));
        const QRect avail = w->screen()->availableGeometry();
        QVERIFY(avail.contains(w->frameGeometry()));
        // Bounds the size at 900 × 640, with a minimum width of 600 or 80% of the screen,
        // whichever is smaller. A 1024-pixel screen needs 600, a 640-pixel screen needs 512.
        QVERIFY(w->width() <= 900 && w->height() <= 640);
        QVERIFY(w->width() >= std::min(600, avail.width() * 8 / 10));
    }

    void escAndKapatClose_data() {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("Esc in the table") << true;
        QTest::newRow("Kapat") << false;
    }
    void escAndKapatClose() {
        QFETCH(bool, byEsc);
        // QPointer turns null when the window is deleted, so closing must delete the window and
        // not only hide it.
        QPointer<FrmLog> w(openViewer());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->table()->setFocus();
        if (byEsc)
            QTest::keyClick(w->table(), Qt::Key_Escape);
        else
            QTest::mouseClick(w->findChild<QPushButton*>("cmdKapat"), Qt::LeftButton);
        QTRY_VERIFY(w.isNull());  // closing unloads the window
    }

    void clearEmptiesTheFileAndTheNextEntryIsRecordOne() {
        std::unique_ptr<FrmLog> w(openViewer());
        // Clearing asks no question and shows no message; the model empties and the log stays open
        // for appends.
        w->cmdLogTemizleClick();
        QCOMPARE(w->model()->rowCount(), 0);
        QVERIFY(messages_.isEmpty());  // no question, no message
        QVERIFY(log_.isOpen());
        QCOMPARE(QFileInfo(logPath()).size(), 0);
        QVERIFY(log_.append(4, QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"), kWhen));
        // 60 bytes is one record. LogSnapshot reads the file on its own and finds that single
        // error record.
        QCOMPARE(QFileInfo(logPath()).size(), 60);
        LogSnapshot s;
        QVERIFY(s.open(logPath()));
        QCOMPARE(s.count(), 1);
        QCOMPARE(s.at(0).kod, quint8(4));
    }

    // A log path that can be neither deleted nor reopened (a folder took its
    // place): the user is told, and told that the log is not open.
    void failedClearIsToldToTheUser() {
        std::unique_ptr<FrmLog> w(openViewer());
        QVERIFY(QFile::remove(logPath()));
        // A folder now takes the log's path, so clearing can neither delete the file nor reopen
        // the log.
        QVERIFY(QDir().mkdir(logPath()));
        w->cmdLogTemizleClick();
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].title, QStringLiteral("HATA"));
        QVERIFY(messages_[0].text.contains(QStringLiteral("temizlenemedi")));
        QVERIFY(messages_[0].text.contains(QStringLiteral("yeniden açılamadı")));
        // The folder is removed so that the next init can create the log file again.
        QVERIFY(QDir().rmdir(logPath()));
    }

    void exportAppendsDateDashMessageLines() {
        const QString out = dir_.filePath(QStringLiteral("disari.txt"));
        QFile::remove(out);
        std::unique_ptr<FrmLog> w(openViewer(out));
        // Exports twice to the same file; each export runs until exportFinished reports its
        // result, waited for up to 20 seconds.
        for (int pass = 0; pass < 2; ++pass) {
            QSignalSpy done(w.get(), &FrmLog::exportFinished);
            w->cmdMetineAktarClick();
            QVERIFY(done.wait(20000));
            QCOMPARE(done.first().first().toBool(), true);
        }
        // Each record becomes one quoted "date - message" line ending in CR LF. The second export
        // appends, so the file holds the block twice, and one information message comes from each
        // pass.
        const QByteArray once =
            "\"30.03.2005 22:36 - BAĞLANTI KURULDU\"\r\n"
            "\"30.03.2005 22:37 - YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ\"\r\n"
            "\"30.03.2005 22:38 - PROGRAM SONLANDIRILDI\"\r\n"
            "\"31.03.2005 22:36 - DATABASE BAĞLANTISINDA SORUN VAR !\"\r\n";
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), once + once);  // UTF-8: the platform's text on Linux
        QCOMPARE(messages_.size(), 2);
        QCOMPARE(messages_[0].icon, QMessageBox::Information);
        QCOMPARE(messages_[0].title, QStringLiteral("BİLGİ"));
        QCOMPARE(messages_[0].text,
                 QStringLiteral("Log Dosyası, Metin Belgesine Başarıyla Aktarıldı !"));
    }

    void cancelledExportWritesNothing() {
        // An empty file name from the hook means the save was cancelled: no export starts, no file
        // appears, no message is shown and no signal is sent.
        std::unique_ptr<FrmLog> w(openViewer(QString()));
        QSignalSpy done(w.get(), &FrmLog::exportFinished);
        const QStringList before = QDir(dir_.path()).entryList(QDir::Files);
        w->cmdMetineAktarClick();
        QVERIFY(!w->exportRunning());
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), before);
        QVERIFY(messages_.isEmpty());
        QCOMPARE(done.count(), 0);
    }

    // A failed export is reported and leaves nothing open: the next one works.
    void failedExportDoesNotBlockTheNext() {
        std::unique_ptr<FrmLog> w(openViewer());
        // The folder "yok" is not created, so this export fails. The hook captures target by
        // reference, so changing target later redirects the next export.
        QString target = dir_.filePath(QStringLiteral("yok/disari.txt"));
        w->saveFileName = [&target] { return target; };
        QSignalSpy done(w.get(), &FrmLog::exportFinished);
        w->cmdMetineAktarClick();
        QVERIFY(done.wait(20000));
        // The failure is reported as false in the signal and as one HATA message.
        QCOMPARE(done.takeFirst().first().toBool(), false);
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].title, QStringLiteral("HATA"));
        target = dir_.filePath(QStringLiteral("ikinci.txt"));
        w->cmdMetineAktarClick();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.takeFirst().first().toBool(), true);
        QCOMPARE(QFileInfo(target).size(), QFileInfo(dir_.filePath("ikinci.txt")).size());
        QVERIFY(QFileInfo(target).size() > 0);
    }

    // The fast export writes what encoding each line would: every byte value
    // in both fields, including the ones Windows-1254 leaves undefined.
    void exportMatchesLineByLineEncoding() {
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray expected;
        QStringEncoder enc(QStringConverter::System);
        // 64 records, each carrying four successive byte values at offsets 2 to 5 in the date
        // field and 20 to 23 in the message field, so all 256 values appear in both fields. The
        // code byte is b % 5.
        for (int b = 0; b < 256; b += 4) {
            QByteArray rec(60, ' ');
            for (int k = 0; k < 4; ++k) rec[2 + k] = rec[20 + k] = char(b + k);
            rec[59] = char(b % 5);
            f.write(rec);
            // Expected bytes come from the line-by-line path: decode the record, format the line,
            // encode it with the system codec, add CR LF.
            expected += enc.encode(logExportLine(decodeLogRecord(rec))) + "\r\n";
        }
        f.close();
        const QString out = dir_.filePath(QStringLiteral("tum.txt"));
        QFile::remove(out);
        QString error;
        // The file-based export must give exactly those bytes.
        QVERIFY2(appendLogExportFromFile(out, logPath(), 64, &error), qPrintable(error));
        QFile o(out);
        QVERIFY(o.open(QIODevice::ReadOnly));
        QCOMPARE(o.readAll(), expected);
    }

    // Whole records only: a torn last record (a crash mid-write) is no row; an
    // empty file has none.
    void snapshotCountsWholeRecords_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("rows");
        // The fixture is 240 bytes. resize cuts it to 0, 59 or 150 bytes (150 = 2 × 60 + 30) or
        // leaves it whole: 0, 0, 2 and 4 rows.
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("torn first") << 59 << 0;
        QTest::newRow("two and a half") << 150 << 2;
        QTest::newRow("exact") << 240 << 4;
    }
    void snapshotCountsWholeRecords() {
        QFETCH(int, bytes);
        QFETCH(int, rows);
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(bytes));
        f.close();
        std::unique_ptr<FrmLog> w(openViewer());
        QCOMPARE(w->model()->rowCount(), rows);
        // A torn tail is silently left out; no message is shown.
        QVERIFY(messages_.isEmpty());
    }
};

QTEST_MAIN(TstLogViewer)
#include "tst_logviewer.moc"
