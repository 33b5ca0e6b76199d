#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "backup/dbclient.h"

class QTreeWidget;

namespace morvane {

// lstTablo's content: the server's databases read with sp_databases on a
// worker, one reading at a time. A failed reading leaves the rows of the last
// good one; a good one keeps the selection by name, and restores the stored
// row once (start-up's "Liste Sirasi").
class DatabaseList : public QObject {
    Q_OBJECT
public:
    DatabaseList(QTreeWidget* view, QObject* parent);

    // Starts a reading; nothing when one is on its way.
    void read(const ConnectionParams& p);
    bool reading() const { return task_ != nullptr; }
    // Lets go of a reading on its way: it reports nothing.
    void cancel();

    // The 1-based row the first reading that brings rows selects.
    void restoreRowOnce(int row) { pendingRow_ = row; }

    QString selectedName() const;
    int selectedRow() const;  // 1-based; 0 when no row is selected
    QStringList names() const;

signals:
    void finished(bool ok, const QString& reason);

private:
    void fill(const QList<DatabaseRow>& rows);

    QTreeWidget* view_;
    QPointer<DbTask> task_;
    int pendingRow_ = 0;
};

}  // namespace morvane
