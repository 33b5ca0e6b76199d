#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QStringList>

#include "log/logsnapshot.h"

namespace morvane {

// `colour` where it reads on `background` (a contrast of 4.5:1, the usual
// measure for text); otherwise the same hue made lighter on a dark
// background, darker on a light one, until it reads. The program's own
// colours were chosen for a light window: under a dark palette they would
// vanish. Shared by the log viewer and the windows above it.
QColor readableColour(const QColor& colour, const QColor& background);
double contrastRatio(const QColor& a, const QColor& b);

// The log viewer's table: one row per record of a LogSnapshot, decoded when a
// row is drawn, so no memory is spent on rows nobody looks at.
// Columns: KOD, TARİH (blue), AÇIKLAMA (green for codes up to 2, dark red above).
// A failure row (code above 2) carries its reason as its tooltip: the lines
// the detail log holds for that moment.
class LogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ColKod, ColTarih, ColAciklama, ColumnCount };

    explicit LogModel(QObject* parent = nullptr);

    // False: errorString() says why; the model is then empty. The detail
    // log (and its older part, "<name>.1") gives the failure rows' reasons;
    // it may be missing.
    bool load(const QString& path, const QString& detailPath = {});
    void clear();                    // no rows; the file is let go
    // The colour the rows are drawn on: the texts' colours follow it.
    void setBackground(const QColor& base);
    QString errorString() const { return snapshot_.errorString(); }
    const LogSnapshot& snapshot() const { return snapshot_; }

    // The reason of a failure row, one line per detail-log line; empty for
    // other rows and where the detail log holds nothing for that moment.
    QString reason(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // How a backup run marks its lines in the detail log (the run lives in
    // a layer above this one): its start, its completion, its cancellation,
    // and its failure text, which heads the lines of every failure.
    static QString runStartText() { return QStringLiteral("Yedekleme başladı"); }
    static QString runDoneText() { return QStringLiteral("YEDEKLEME İŞLEMİ BAŞARIYLA BİTTİ"); }
    static QString runCancelledText() { return QStringLiteral("Yedekleme iptal edildi."); }
    static QString runFailedText() { return QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI !"); }

private:
    struct DetailLine {
        QString stamp;  // dd.MM.yyyy HH:mm:ss
        QString text;
        bool ofRun = false;  // written by a backup run
        int head = -1;       // in a failure block: the line of its failure text
    };
    void loadDetail(const QString& path);
    QString findReason(int row) const;

    LogSnapshot snapshot_;
    QColor tarihRengi_, basariRengi_, hataRengi_;
    QList<DetailLine> detail_;
    QHash<QString, QList<int>> byMinute_;  // dd.MM.yyyy HH:mm -> lines of that minute
    mutable QHash<int, QString> reasons_;
};

}  // namespace morvane
