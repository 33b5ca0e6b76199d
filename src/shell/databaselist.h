#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "database/dbclient.h"

class QTreeWidget;

namespace morvane {

// lstTablo's content: the server's databases read with sp_databases on a
// worker, one reading at a time. It also keeps the database a run backs up,
// by name: the row the user picks, or the name stored from an earlier run
// until a reading brings rows (a run does not depend on the list having been
// read). A failed reading leaves the rows of the last good one; a good one
// selects the chosen name's row, and, for settings of an older copy that
// stored only a row number, that row once.
class DatabaseList : public QObject {
    Q_OBJECT
public:
    DatabaseList(QTreeWidget* view, QObject* parent);

    // Starts a reading; nothing when one is on its way.
    void read(const ConnectionParams& p);
    bool reading() const { return task_ != nullptr; }
    // Lets go of a reading on its way: it reports nothing.
    void cancel();

    // The database a run backs up; set by a pick in the list, or from the settings.
    QString chosenName() const { return chosen_; }
    void setChosenName(const QString& name);
    // The 1-based row the first reading that brings rows selects, when no name is chosen.
    void restoreRowOnce(int row) { pendingRow_ = row; }

    QString selectedName() const;
    int selectedRow() const;  // 1-based; 0 when no row is selected
    QStringList names() const;

signals:
    void finished(bool ok, const QString& reason);
    // The user picked another database in the list.
    void chosenChanged(const QString& name);

private:
    void fill(const QList<DatabaseRow>& rows);

    QTreeWidget* view_;
    QPointer<DbTask> task_;
    QString chosen_;
    int pendingRow_ = 0;
};

}  // namespace morvane
