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

signals:
    // `reason` says what could not be done (empty when ok). A failed step is
    // told in the run's detail log and outcome; it does not fail the run.
    void done(bool ok, const QString& reason);
};

using RunSteps = std::vector<std::unique_ptr<RunStep>>;

// The steps after the items, in the order they run. A new step is one
// RunStep class and one line in this function (runsteps.cpp).
RunSteps followUpSteps(const RunRequest& request);

}  // namespace morvane
