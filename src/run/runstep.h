#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace morvane {

struct RunRequest;

// What a run's items came to, handed to each step after them.
struct RunOutcome {
    bool ok = false;   // every item's archive is verified and nothing else went wrong
    QString folder;    // the dated folder
    QDate date;        // its date
    int items = 0;     // databases and extra files tried
    int failedItems = 0;
    QStringList failedDatabases;  // in the order they were tried
    // Nothing failed but whole databases, each of which keeps its last
    // verified backup elsewhere: what a run left on disk is sound.
    bool onlyDatabasesFailed = false;
    // What the items left on disk is sound: `ok`, or only whole databases
    // failed. It stays so when a later step fails the run (a copy off the
    // machine), since the archives are as good as they were.
    bool archivesSound = false;
    QString reason;               // the run's reason line; empty when ok
    QDateTime completedAt;        // when the items ended well, from the clock; invalid otherwise
    QDateTime startedAt;          // when the run started, from the clock
    QDateTime itemsEndedAt;       // when its items ended, well or not
    // Each database tried, in order, and how it went.
    struct Database {
        QString name;
        bool ok = false;
        qint64 archiveBytes = 0;  // its verified archive's size; 0 when it failed
    };
    QList<Database> databases;
    // What a step could not do, one Turkish line each ("<step>: <why>").
    QStringList stepProblems;
};

// One piece of work after a run's items: recording the last backup, the
// retention, and whatever else a run does once its archives are there. A
// step never blocks the thread it starts on (a long one runs through a
// BackgroundTask) and ends with done() exactly once; deleting it cancels it.
// Each decides from the outcome whether it has anything to do: the
// retention only follows a run whose archives were all verified, an alert
// would follow a failed one.
class RunStep : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // For the detail log, in Turkish.
    virtual QString name() const = 0;
    virtual void start(const RunOutcome& outcome) = 0;
    // Whether the run fails (code 4, the step's reason in its reason line)
    // when this step does. Most steps are bookkeeping around archives that
    // stand on their own, and their failure is a warning; a copy off the
    // machine that did not happen is a backup the user does not have.
    virtual bool failsRun() const { return false; }

signals:
    // `reason` says what could not be done (empty when ok). A failed step is
    // told in the run's detail log and outcome; it fails the run only when
    // failsRun() says so, and the steps after it then see the outcome failed.
    void done(bool ok, const QString& reason);
    // A long step's stage for the status line (a run's stage text), what it
    // works on now ("20260301 %42", or empty) and how far it is, 0..1.
    void progressed(const QString& stage, const QString& item, double fraction);
};

using RunSteps = std::vector<std::unique_ptr<RunStep>>;

// The steps after the items, in the order they run. A new step is one
// RunStep class and one line in this function (runsteps.cpp).
RunSteps followUpSteps(const RunRequest& request);

}  // namespace morvane
