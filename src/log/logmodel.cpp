#include "log/logmodel.h"

#include <QColor>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <QFile>

namespace morvane {

namespace {
// The program's colours: dates blue, successes green, errors dark red (made
// lighter where the rows are dark).
const QColor kTarihRengi(0x00, 0x00, 0xC0);
const QColor kBasariRengi(0x00, 0x80, 0x00);
const QColor kHataRengi(0xC0, 0x00, 0x00);
}  // namespace

namespace {
double channel(double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColour(const QColor& colour, const QColor& background) {
    constexpr double kReadable = 4.5;
    if (contrastRatio(colour, background) >= kReadable) return colour;
    const bool lighter = luminance(background) < 0.18;
    float h = 0, s = 0, l = 0;
    colour.toHsl().getHslF(&h, &s, &l);
    for (int step = 0; step < 20; ++step) {
        l = std::clamp(l + (lighter ? 0.05f : -0.05f), 0.0f, 1.0f);
        const QColor c = QColor::fromHslF(h, s, l);
        if (contrastRatio(c, background) >= kReadable) return c;
    }
    return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

LogModel::LogModel(QObject* parent) : QAbstractTableModel(parent) {
    setBackground(Qt::white);
}

void LogModel::setBackground(const QColor& base) {
    tarihRengi_ = readableColour(kTarihRengi, base);
    basariRengi_ = readableColour(kBasariRengi, base);
    hataRengi_ = readableColour(kHataRengi, base);
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::ForegroundRole});
}

bool LogModel::load(const QString& path, const QString& detailPath) {
    beginResetModel();
    const bool ok = snapshot_.open(path);
    detail_.clear();
    byMinute_.clear();
    reasons_.clear();
    if (!detailPath.isEmpty()) {
        // The older part first: the lines stay in the order they were written.
        loadDetail(detailPath + QStringLiteral(".1"));
        loadDetail(detailPath);
    }
    endResetModel();
    return ok;
}

void LogModel::clear() {
    beginResetModel();
    snapshot_.close();
    reasons_.clear();
    endResetModel();
}

namespace {
constexpr int kStampWidth = 19;   // "dd.MM.yyyy HH:mm:ss"
constexpr int kMinuteWidth = 16;  // "dd.MM.yyyy HH:mm", the activity log's date
constexpr int kReasonLines = 10;  // a tooltip, not a log
const QString kMinuteFormat = QStringLiteral("dd.MM.yyyy HH:mm");

QString nextMinute(const QString& minute, int by) {
    const QDateTime t = QDateTime::fromString(minute, kMinuteFormat);
    return t.isValid() ? t.addSecs(60 * by).toString(kMinuteFormat) : QString();
}
}  // namespace

void LogModel::loadDetail(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    // A run's lines go from its start to its end: the completion, the
    // cancellation, or the failure text with every failure after it, written
    // in one go under one stamp. They are the run's, not another row's.
    bool inRun = false;
    int head = -1;  // the failure block under way
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.size() < kStampWidth + 2 || line.at(2) != QLatin1Char('.')) continue;
        DetailLine d{line.left(kStampWidth), line.mid(kStampWidth + 2)};
        const bool starts = d.text.startsWith(runStartText());
        if (head >= 0 && (d.stamp != detail_[head].stamp || starts)) {
            head = -1;
            inRun = false;
        }
        if (starts) inRun = true;
        if (d.text == runFailedText()) {
            head = int(detail_.size());
            inRun = true;
        } else {
            d.head = head;
        }
        d.ofRun = inRun;
        if (d.text == runDoneText() || d.text == runCancelledText()) inRun = false;
        byMinute_[d.stamp.left(kMinuteWidth)].append(int(detail_.size()));
        detail_.append(d);
    }
}

QString LogModel::reason(int row) const {
    if (row < 0 || row >= rowCount() || snapshot_.kodAt(row) <= 2) return {};
    if (const auto it = reasons_.constFind(row); it != reasons_.constEnd()) return *it;
    const QString why = findReason(row);
    reasons_.insert(row, why);
    return why;
}

QString LogModel::findReason(int row) const {
    const LogKaydi k = snapshot_.at(row);
    const bool runFailed = k.aciklama == runFailedText();
    // The rows of the same minute and kind before this one: the n-th such row
    // takes the n-th such reason of that minute.
    int nth = 0;
    for (int r = row - 1; r >= 0; --r) {
        const LogKaydi before = snapshot_.at(r);
        if (before.tarih != k.tarih) break;
        if (before.kod > 2 && (before.aciklama == runFailedText()) == runFailed) ++nth;
    }
    auto pick = [&](const QString& minute, bool last) -> QStringList {
        // A run's reason: the lines its failure text heads, under its stamp.
        // Another's: the lines of that minute that are no run's.
        QList<QStringList> found;
        for (int i : byMinute_.value(minute)) {
            const DetailLine& d = detail_[i];
            if (runFailed && d.text == runFailedText()) {
                QStringList block;
                for (qsizetype j = i + 1; j < detail_.size() && detail_[j].head == i; ++j)
                    block << detail_[j].text;
                found << block;
            } else if (!runFailed && !d.ofRun) {
                if (found.isEmpty()) found << QStringList();
                found.last() << d.text;
            }
        }
        if (found.isEmpty()) return {};
        if (!runFailed) return found.first();
        return last ? found.last() : found.value(std::min<qsizetype>(nth, found.size() - 1));
    };
    QStringList lines = pick(k.tarih, false);
    // The two logs take the clock one after the other, across a minute's
    // turn now and then: a run writes its reason just before its entry, the
    // window just after.
    if (lines.isEmpty() && k.tarih.size() == kMinuteWidth) {
        lines = runFailed ? pick(nextMinute(k.tarih, -1), true)
                          : pick(nextMinute(k.tarih, 1), false).mid(0, 1);
    }
    if (lines.size() > kReasonLines)
        lines = lines.mid(0, kReasonLines) << QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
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
        case Qt::ToolTipRole: {
            const QString why = reason(index.row());
            return why.isEmpty() ? QVariant() : QVariant(why);
        }
        case Qt::ForegroundRole:
            if (index.column() == ColTarih) return tarihRengi_;
            if (index.column() == ColAciklama)
                return snapshot_.kodAt(row) > 2 ? hataRengi_ : basariRengi_;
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
