#include "log/logmodel.h"

#include <QColor>

namespace morvane {

namespace {
// The program's colours: dates blue, successes green, errors dark red.
const QColor kTarihRengi(0x00, 0x00, 0xC0);
const QColor kBasariRengi(0x00, 0x80, 0x00);
const QColor kHataRengi(0xC0, 0x00, 0x00);
}  // namespace

LogModel::LogModel(QObject* parent) : QAbstractTableModel(parent) {}

bool LogModel::load(const QString& path) {
    beginResetModel();
    const bool ok = snapshot_.open(path);
    endResetModel();
    return ok;
}

void LogModel::clear() {
    beginResetModel();
    snapshot_.close();
    endResetModel();
}

int LogModel::rowCount(const QModelIndex& parent) const {
    // A view addresses rows with int; a log that large (128 GB) is not a real case.
    return parent.isValid() ? 0 : int(std::min<qint64>(snapshot_.count(), INT_MAX));
}

int LogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const qint64 row = index.row();
    switch (role) {
        case Qt::DisplayRole: {
            if (index.column() == ColKod) return QString::number(snapshot_.kodAt(row));
            const LogKaydi k = snapshot_.at(row);
            return index.column() == ColTarih ? k.tarih : k.aciklama;
        }
        case Qt::ForegroundRole:
            if (index.column() == ColTarih) return kTarihRengi;
            if (index.column() == ColAciklama)
                return snapshot_.kodAt(row) > 2 ? kHataRengi : kBasariRengi;
            return {};
        default:
            return {};
    }
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case ColKod:
            return QStringLiteral("KOD");
        case ColTarih:
            return QStringLiteral("TARİH");
        case ColAciklama:
            return QStringLiteral("AÇIKLAMA");
        default:
            return {};
    }
}

}  // namespace morvane
