#pragma once

#include <QAbstractTableModel>

#include "log/logsnapshot.h"

namespace morvane {

// The log viewer's table: one row per record of a LogSnapshot, decoded when a
// row is drawn, so no memory is spent on rows nobody looks at.
// Columns: KOD, TARİH (blue), AÇIKLAMA (green for codes up to 2, dark red above).
class LogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ColKod, ColTarih, ColAciklama, ColumnCount };

    explicit LogModel(QObject* parent = nullptr);

    bool load(const QString& path);  // false: errorString() says why; the model is then empty
    void clear();                    // no rows; the file is let go
    QString errorString() const { return snapshot_.errorString(); }
    const LogSnapshot& snapshot() const { return snapshot_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    LogSnapshot snapshot_;
};

}  // namespace morvane
