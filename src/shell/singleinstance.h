#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace morvane {

// One running copy per user. A lock file in the user's runtime folder holds
// the owner's process id; a lock left by a copy that crashed is taken over,
// because its process no longer exists. The copy that holds the lock also
// answers on a local socket of this user's, so that a copy started later
// (from the menu, while the one started at log-in waits in the tray) can ask
// it to bring its window forward before saying that it cannot run.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // False: another copy of this user's is running. True: this copy runs,
    // and listens for the next copies' requests.
    bool tryLock();

    // For a copy that may not run: asks the running copy to show its window
    // and waits, at most `timeoutMs` and without blocking the event loop,
    // until it has done so. False when no copy answered (an older version
    // that does not listen, or one that is busy ending).
    bool askRunningCopyToShow(int timeoutMs = 3000);

    // Where the running copy listens: a socket in the user's runtime folder,
    // or on Windows a pipe named after that folder.
    static QString serverName();

    // The running copy's window is up: every copy waiting is answered.
    void answerShown();

signals:
    // A later copy asked for the window; answerShown() once it is up, so
    // that the box the later copy then shows comes over the window, and
    // the window's activation does not take the keyboard from the box.
    void showRequested();

private:
    QString path_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
    QList<QPointer<QLocalSocket>> waiting_;
};

}  // namespace morvane
