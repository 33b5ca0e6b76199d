/*
 * Table-driven QtTest cases pin down when an automatic backup is due, when it counts as overdue,
 * and which typed times are accepted, first through the free functions and BackupSchedule alone.
 * Then they go through the FrmAnaform window's own tick handler. isBackupDue judges a single
 * moment. BackupSchedule::due keeps state between calls, so a series of ticks fires once per set
 * minute even when a tick skips that minute. The window tests install a FixedClock with setClock
 * before the window is built, move it with set() between ticks, and call setClock(nullptr) and
 * cmdProgramdanCikClick before returning.
 */
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "common/clock.h"
#include "common/paths.h"
#include "schedule/scheduler.h"
#include "shell/frmanaform.h"
#include "support/fakeclock.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {
// Builds a moment on day d of one fixed month with zero seconds, so rows differ only in day, hour
// and minute.
QDateTime at(int d, int h, int m) { return QDateTime(QDate(2005, 3, d), QTime(h, m)); }
}  // namespace

class TstScheduler : public QObject {
    Q_OBJECT
    Sandbox sandbox_;

private slots:

    // Slider values as the row names give them: 1 daily, 3 and 4 every three and four days, 5
    // weekly, and 0 and 6 never due. Only the set minute counts: 18:59 and 19:01 are both refused.
    // Days are whole days since the last backup. In the weekly rows, last on the 23rd at 19:00 and
    // now on the 30th at 19:00 is 7 days, so it is due; from the 24th it is 6, so it is not. From
    // the 22nd it is 8, and a missed day still runs.
    void dueRules_data() {
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("due");
        QTest::newRow("daily, yesterday 14:10, today 19:00") << 1 << "19:00" << at(29, 14, 10) << at(30, 19, 0) << true;
        QTest::newRow("daily, a minute early") << 1 << "19:00" << at(29, 14, 10) << at(30, 18, 59) << false;
        QTest::newRow("daily, a minute late") << 1 << "19:00" << at(29, 14, 10) << at(30, 19, 1) << false;
        // Last equals now: once a run has completed in this minute, a later tick in the same
        // minute must not start another.
        QTest::newRow("after a completed run today") << 1 << "19:00" << at(30, 19, 0) << at(30, 19, 0) << false;
        QTest::newRow("weekly, 7 days") << 5 << "19:00" << at(23, 19, 0) << at(30, 19, 0) << true;
        QTest::newRow("weekly, 6 days") << 5 << "19:00" << at(24, 19, 0) << at(30, 19, 0) << false;
        QTest::newRow("weekly, 8 days: missed day still runs") << 5 << "19:00" << at(22, 19, 0) << at(30, 19, 0) << true;
        QTest::newRow("every 3 days, missed by a week") << 3 << "19:00" << at(20, 9, 0) << at(30, 19, 0) << true;
        QTest::newRow("every 4 days, 3 days") << 4 << "19:00" << at(27, 9, 0) << at(30, 19, 0) << false;
        QTest::newRow("hour without leading zero") << 1 << "9:00" << at(29, 9, 0) << at(30, 9, 0) << true;
        // Period 0 and the unlisted value 6 are never due, however old the last backup is.
        QTest::newRow("period 0 never") << 0 << "19:00" << at(1, 9, 0) << at(30, 19, 0) << false;
        QTest::newRow("unknown period never") << 6 << "19:00" << at(1, 9, 0) << at(30, 19, 0) << false;
        // A last backup nobody knows (never recorded, unreadable) is due, not never.
        QTest::newRow("zero date: due at the set time") << 1 << "19:00" << QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                                        << at(30, 19, 0) << true;
        // An invalid QDateTime behaves like the zero date above: due at the set minute, not before
        // it, and still never with period 0.
        QTest::newRow("unset last backup: due at the set time") << 1 << "19:00" << QDateTime() << at(30, 19, 0) << true;
        QTest::newRow("unset last backup: not before it") << 1 << "19:00" << QDateTime() << at(30, 18, 59) << false;
        QTest::newRow("unset last backup, period 0") << 0 << "19:00" << QDateTime() << at(30, 19, 0) << false;
        // A time that does not parse disables the schedule rather than running at some default.
        QTest::newRow("not a time never") << 1 << "akşam" << at(29, 9, 0) << at(30, 19, 0) << false;
        // Now is earlier than the last backup, so it is not due even though it is the set minute.
        QTest::newRow("clock set back before the last backup") << 1 << "19:00" << at(30, 9, 0) << at(29, 19, 0) << false;
    }
    void dueRules() {
        QFETCH(int, slider);
        QFETCH(QString, time);
        QFETCH(QDateTime, last);
        QFETCH(QDateTime, now);
        QFETCH(bool, due);
        // Argument order is now, slider, time text, last backup.
        QCOMPARE(isBackupDue(now, slider, time, last), due);
    }

    // The ticks as a timer gives them: a late one does not skip the set
    // minute, two in one minute start one run, a long gap (a machine that
    // slept) goes by the minute alone. Daily at 19:00, last backup the day
    // before; each row is a series of ticks and the ones that are due.
    void ticks_data() {
        // Each row is a series of ticks fed in order to one BackupSchedule, with daily at 19:00
        // and the last backup the day before.
        QTest::addColumn<QList<QDateTime>>("ticks");
        QTest::addColumn<QList<int>>("due");  // indexes of the due ticks
        auto s = [](int d, int h, int m, int sec) { return QDateTime(QDate(2005, 3, d), QTime(h, m, sec)); };
        QTest::newRow("on time") << QList<QDateTime>{s(30, 18, 59, 30), s(30, 19, 0, 29), s(30, 19, 1, 28)}
                                 << QList<int>{1};
        // The tick at 19:01:00 never saw 19:00, yet it fires because the previous tick was before
        // the set minute. The tick at 19:01:59 does not fire again.
        QTest::newRow("a late tick jumps the minute")
            << QList<QDateTime>{s(30, 18, 59, 59), s(30, 19, 1, 0), s(30, 19, 1, 59)} << QList<int>{1};
        // Both ticks fall in 19:00. Only the first fires, so the schedule remembers that it fired
        // in this minute.
        QTest::newRow("two ticks in the set minute")
            << QList<QDateTime>{s(30, 19, 0, 0), s(30, 19, 0, 59), s(30, 19, 1, 58)} << QList<int>{0};
        QTest::newRow("the first tick in the set minute")
            << QList<QDateTime>{s(30, 19, 0, 40), s(30, 19, 1, 39)} << QList<int>{0};
        // The gap from 18:58 to 19:03 spans the set minute and is short enough to count as a
        // delayed tick, so the second tick fires.
        QTest::newRow("a stalled loop of five minutes")
            << QList<QDateTime>{s(30, 18, 58, 0), s(30, 19, 3, 0)} << QList<int>{1};
        QTest::newRow("awake again hours later: not at once")
            << QList<QDateTime>{s(30, 18, 0, 0), s(30, 21, 0, 0)} << QList<int>{};
        // The first tick at 19:05 is past the minute with no earlier tick, and going back to 18:59
        // is before it, so neither fires.
        QTest::newRow("clock set back") << QList<QDateTime>{s(30, 19, 5, 0), s(30, 18, 59, 0)}
                                        << QList<int>{};
    }
    void ticks() {
        QFETCH(QList<QDateTime>, ticks);
        QFETCH(QList<int>, due);
        // A fresh schedule per row keeps one row's remembered minute out of the next.
        BackupSchedule schedule;
        QList<int> got;
        for (int i = 0; i < ticks.size(); ++i)
            if (schedule.due(ticks[i], 1, "19:00", at(29, 19, 0))) got << i;
        QCOMPARE(got, due);
    }

    // Set at 23:59: the late tick that jumps the minute lands on the next day.
    void aLateTickOverMidnight() {
        BackupSchedule schedule;
        // At 23:58:59 the set minute is still ahead.
        QVERIFY(!schedule.due(QDateTime(QDate(2005, 3, 30), QTime(23, 58, 59)), 1, "23:59", at(29, 9, 0)));
        // The next tick lands on the next day at 00:00:00, skipping 23:59. It still fires, so the
        // skipped-minute rule holds across the date change.
        QVERIFY(schedule.due(QDateTime(QDate(2005, 3, 31), QTime(0, 0, 0)), 1, "23:59", at(29, 9, 0)));
    }

    // Overdue once no backup has completed for the period plus a day.
    void overdue_data() {
        // Now is the 30th at 10:00. Daily allows 1 + 1 = 2 days: the 28th at 19:00 is 1 day 15
        // hours ago, so not overdue. The 27th at 19:00 is 2 days 15 hours ago, so overdue,
        // reported as 30 − 27 = 3 calendar days. Weekly allows 8 days: the 22nd is under that, the
        // 21st is over it and reports 9.
        QTest::addColumn<int>("slider");
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<int>("days");  // -2: not overdue
        QTest::newRow("daily, yesterday") << 1 << at(29, 19, 0) << -2;
        QTest::newRow("daily, two days ago") << 1 << at(28, 19, 0) << -2;
        QTest::newRow("daily, three days ago") << 1 << at(27, 19, 0) << 3;
        QTest::newRow("weekly, eight days ago") << 5 << at(22, 19, 0) << -2;
        QTest::newRow("weekly, nine days ago") << 5 << at(21, 19, 0) << 9;
        // An unknown last backup reports -1 rather than an empty optional, so it is overdue
        // without a day count.
        QTest::newRow("never known") << 2 << QDateTime() << -1;
        QTest::newRow("automatic backups off") << 0 << at(1, 19, 0) << -2;
    }
    void overdue() {
        QFETCH(int, slider);
        QFETCH(QDateTime, last);
        QFETCH(int, days);
        // value_or(-2) turns "not overdue" (an empty optional) into the column's -2.
        QCOMPARE(overdueDays(at(30, 10, 0), slider, last).value_or(-2), days);
    }

    // Rows accepted: surrounding spaces are trimmed, '.' or ',' may separate hours and minutes,
    // and a one-digit hour is padded ("9:00" to "09:00"). Rows refused, giving an empty optional:
    // hour 24, minute 60, one-digit minutes, words and empty text.
    void timesPeopleType_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("9:00") << "9:00" << "09:00";
        QTest::newRow("09:00") << "09:00" << "09:00";
        QTest::newRow("spaces and dot") << " 21.30 " << "21:30";
        QTest::newRow("comma, as a hand-edited setting has it") << "19,30" << "19:30";
        QTest::newRow("0:05") << "0:05" << "00:05";
        QTest::newRow("24:00") << "24:00" << QString();
        QTest::newRow("19:60") << "19:60" << QString();
        QTest::newRow("one-digit minutes") << "19:5" << QString();
        QTest::newRow("words") << "akşam" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void timesPeopleType() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(normalizeTime(typed).value_or(QString()), kept);
    }

    // Through the window's real tick handler with a fake clock.
    void tickStartsARunOnlyWhenDue() {
        // The clock is installed before the window is built, so everything the window reads comes
        // from clk.
        FixedClock clk(at(30, 18, 59));
        setClock(&clk);
        FrmAnaform w;
        QVERIFY(w.load());
        w.ui().chkFrame->setChecked(false);
        // Slider 1 is daily in the dueRules rows.
        w.ui().sldSecenek->setValue(1);
        w.ui().txtYedeklemeSaati->setText(QStringLiteral("19:00"));
        w.setSonYedekleme(at(29, 14, 10));
        // Each emitted autoRunRequested is one started run.
        QSignalSpy runs(&w, &FrmAnaform::autoRunRequested);
        w.timOtoYedekTimer();
        // 18:59 is a minute early, so nothing starts.
        QCOMPARE(runs.count(), 0);
        clk.set(at(30, 19, 0));
        w.timOtoYedekTimer();
        // At the set minute, with the last backup the day before, exactly one run starts.
        QCOMPARE(runs.count(), 1);
        // While that run is in progress, ticks start nothing.
        if (w.runInProgress()) {
            // Guarded because the run may already have ended by the time of the check.
            w.timOtoYedekTimer();
            QCOMPARE(runs.count(), 1);
        }
        // QTRY_VERIFY spins the event loop until the run ends, so the following ticks see an idle
        // window.
        QTRY_VERIFY(!w.runInProgress());
        // A completed run moves the last backup to today: the minute's second tick starts nothing.
        w.setSonYedekleme(at(30, 19, 0));
        // The last second of the same minute, after the last backup was moved to 19:00 today.
        clk.set(at(30, 19, 0).addSecs(59));
        w.timOtoYedekTimer();
        QCOMPARE(runs.count(), 1);
        // The next day at the set time, again.
        clk.set(at(31, 19, 0));
        w.timOtoYedekTimer();
        // The next day's set minute starts the second run.
        QCOMPARE(runs.count(), 2);
        QTRY_VERIFY(!w.runInProgress());
        // Undone before returning, since clk lives only in this function.
        setClock(nullptr);
        w.cmdProgramdanCikClick();
    }

    // Slider 0 turns automatic backups off, so these ticks start no run and only move the date
    // picker.
    void pickerFollowsTheNewDayButHoldsAHandSetDate() {
        FixedClock clk(at(30, 10, 0));
        setClock(&clk);
        FrmAnaform w;
        QVERIFY(w.load());
        w.finishStartup();
        w.ui().sldSecenek->setValue(0);
        // Set by hand: it holds for the rest of the day.
        w.ui().dtTarih->setDate(QDate(2005, 3, 15));
        clk.set(at(30, 23, 59));
        w.timOtoYedekTimer();
        // hedefKlasor ends in a folder named by the picker's date as year-month-day digits. The
        // hand-set date still holds at 23:59.
        QVERIFY(w.hedefKlasor().endsWith(QStringLiteral("/20050315/")));
        // A program left running: the next day's runs go into the next day's folder.
        clk.set(at(31, 0, 0));
        w.timOtoYedekTimer();
        // Once the clock passes midnight, a tick resets the picker to the new day.
        QCOMPARE(w.ui().dtTarih->date(), QDate(2005, 3, 31));
        QVERIFY(w.hedefKlasor().endsWith(QStringLiteral("/20050331/")));
        setClock(nullptr);
        w.cmdProgramdanCikClick();
    }

    // editingFinished is emitted by hand because setText alone does not trigger the box's check.
    void timeBoxKeepsHhMmAndRefusesNonsense() {
        FrmAnaform w;
        QVERIFY(w.load());
        w.finishStartup();
        QLineEdit* box = w.ui().txtYedeklemeSaati;
        box->setText(QStringLiteral("9:00"));
        emit box->editingFinished();
        QCOMPARE(box->text(), QStringLiteral("09:00"));
        box->setText(QStringLiteral("25:00"));
        emit box->editingFinished();
        // "25:00" is refused and the box goes back to its last accepted value, not to empty.
        QCOMPARE(box->text(), QStringLiteral("09:00"));
        // The refused text is reported in durum().
        QVERIFY(w.durum().contains(QStringLiteral("25:00")));
        w.cmdProgramdanCikClick();
    }
};

// QTEST_MAIN provides the application object that the FrmAnaform widgets need.
QTEST_MAIN(TstScheduler)
#include "tst_scheduler.moc"
