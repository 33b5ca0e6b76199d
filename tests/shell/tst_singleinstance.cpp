// One copy per user: a later copy is refused, and asks the running one to
// bring its window forward first.
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "shell/singleinstance.h"

using namespace morvane;

class TstSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir runtime_;

private slots:
    void initTestCase() {
        // A runtime folder of this test's own, private as the session's is.
        QFile::setPermissions(runtime_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }

    void laterCopyIsRefusedAndBringsTheRunningOneForward() {
        SingleInstance first;
        QVERIFY(first.tryLock());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        connect(&first, &SingleInstance::showRequested, &first, &SingleInstance::answerShown);
        SingleInstance second;
        QVERIFY(!second.tryLock());
        QVERIFY(second.askRunningCopyToShow());
        QCOMPARE(shown.size(), 1);
        // Every later copy is answered, not only the first.
        SingleInstance third;
        QVERIFY(!third.tryLock());
        QVERIFY(third.askRunningCopyToShow());
        QCOMPARE(shown.size(), 2);
    }

    void socketLeftByACrashedCopyIsTakenOver() {
#if defined(Q_OS_WIN)
        QSKIP("a pipe goes with its process");
#endif
        {
            QFile stale(SingleInstance::serverName());
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance first;
        QVERIFY(first.tryLock());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        connect(&first, &SingleInstance::showRequested, &first, &SingleInstance::answerShown);
        SingleInstance second;
        QVERIFY(!second.tryLock());
        QVERIFY(second.askRunningCopyToShow());
        QCOMPARE(shown.size(), 1);
    }

    void noAnswerNoWaitBeyondTheLimit() {
        // Nobody listens: the answer is no at once.
        SingleInstance alone;
        QVERIFY(!alone.askRunningCopyToShow());
        // A running copy whose window never comes up: no longer than asked.
        SingleInstance first;
        QVERIFY(first.tryLock());
        SingleInstance second;
        QVERIFY(!second.askRunningCopyToShow(200));
    }

    void anythingButTheRequestIsIgnored() {
        SingleInstance first;
        QVERIFY(first.tryLock());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QLocalSocket s;
        QSignalSpy closed(&s, &QLocalSocket::disconnected);
        s.connectToServer(SingleInstance::serverName());
        s.write(QByteArray(200, 'x') + "\ngoster\n");
        // The running copy hangs up on what it does not understand.
        QVERIFY(closed.wait(5000));
        QCOMPARE(shown.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
