#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "database/dbclient.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace morvane {

// lstTablo's content: the server's databases read with sp_databases on a
// worker, one reading at a time. It also keeps the databases a run backs up,
// by name: a check box per row chooses several, a click on a row's name
// chooses that one alone; until a reading brings rows, the names stored from
// an earlier run (a run does not depend on the list having been read). A
// failed reading leaves the rows of the last good one; a good one checks the
// chosen names' rows, and, for settings of an older copy that stored only a
// row number, that row once. tempdb is never chosen: the attempt is refused
// with the reason. While every user database is backed up, the rows are
// greyed and choose nothing.
class DatabaseList : public QObject {
    Q_OBJECT
public:
    DatabaseList(QTreeWidget* view, QObject* parent);

    // Starts a reading; nothing when one is on its way.
    void read(const ConnectionParams& p);
    bool reading() const { return task_ != nullptr; }
    // Lets go of a reading on its way: it reports nothing.
    void cancel();

    // The databases a run backs up, in the list's order (names the server
    // no longer has after them); set by the user in the list, or from the settings.
    QStringList chosenNames() const { return chosen_; }
    void setChosenNames(const QStringList& names);
    // The 1-based row the first reading that brings rows chooses, when no name is chosen.
    void restoreRowOnce(int row) { pendingRow_ = row; }
    int pendingRow() const { return pendingRow_; }
    // Every user database instead of the chosen ones: the rows are greyed.
    void setAllDatabases(bool on);

    QString selectedName() const;
    int selectedRow() const;  // 1-based; 0 when no row is selected
    int firstChosenRow() const;  // 1-based; 0 when no chosen name has a row
    QStringList names() const;

    bool eventFilter(QObject* watched, QEvent* e) override;

signals:
    void finished(bool ok, const QString& reason);
    // The user changed the choice in the list.
    void chosenChanged(const QStringList& names);
    // The user tried to choose a database that cannot be backed up; why, in Turkish.
    void refused(const QString& reason);

private:
    void fill(const QList<DatabaseRow>& rows);
    void pickedAlone();
    void boxToggled(QTreeWidgetItem* item);
    // Each row's box shows whether its name is chosen, and whether it can be.
    void showChoice();

    QTreeWidget* view_;
    QPointer<DbTask> task_;
    QStringList chosen_;
    int pendingRow_ = 0;
    bool all_ = false;
    bool pressOnBox_ = false;  // the press that is changing the selection is on a check box
};

}  // namespace morvane
