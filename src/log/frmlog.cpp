/*
 * Builds the log viewer window: a table over a LogModel, a reason label under it, and three
 * buttons, sized and centred on the screen. The window is empty until load() is called, which
 * fills the model from the activity log and the detail log beside it and selects the newest row so
 * that its reason shows. Clearing makes the model let go of the file before ActivityLog clears it.
 * Export runs on a worker thread that reads the log file itself and reports back through
 * messageBox and exportFinished. Palette changes recolour both the model and the reason label.
 */
#include "log/frmlog.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include "log/activitylog.h"
#include "log/detaillog.h"
#include "log/logmodel.h"

namespace morvane {

// Qt::Window makes this a top-level window even with a parent, and WA_DeleteOnClose destroys it on
// close (Kapat, Escape). log_ is a reference, so the ActivityLog must outlive the window.
FrmLog::FrmLog(ActivityLog& log, QWidget* parent) : QWidget(parent, Qt::Window), log_(log) {
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("LOG DOSYASI TAKİBİ"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(parent ? parent->windowIcon()
                         : QIcon(QStringLiteral(":/morvane/icons/morvane.png")));

    // The default dialog returns an empty string when cancelled, and cmdMetineAktarClick treats
    // that as nothing to do.
    saveFileName = [this] {
        return QFileDialog::getSaveFileName(this, QString(), QString(),
                                            QStringLiteral("Metin dosyaları (*.txt)"));
    };
    // open() shows the box without blocking, and the box deletes itself when dismissed, so callers
    // carry on at once instead of waiting for OK.
    messageBox = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };

    model_ = new LogModel(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 0, 8, 8);
    frame1_ = new QFrame(this);
    frame1_->setObjectName(QStringLiteral("Frame1"));
    frame1_->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(frame1_);

    auto* inner = new QVBoxLayout(frame1_);
    inner->setContentsMargins(8, 16, 8, 8);
    lstLogDosya_ = new QTableView(frame1_);
    lstLogDosya_->setObjectName(QStringLiteral("lstLogDosya"));
    lstLogDosya_->setModel(model_);
    lstLogDosya_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstLogDosya_->setSelectionMode(QAbstractItemView::SingleSelection);
    lstLogDosya_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstLogDosya_->setShowGrid(false);
    lstLogDosya_->setWordWrap(false);
    lstLogDosya_->setTabKeyNavigation(false);
    // Fixed row heights and no per-row header: the view never measures a
    // million rows, it only computes where row n is.
    QHeaderView* rows = lstLogDosya_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 4 pixels, so every row is the same and computed, never
    // measured.
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* cols = lstLogDosya_->horizontalHeader();
    cols->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cols->setHighlightSections(false);
    cols->setStretchLastSection(true);
    // Both narrow columns get their header text or a sample date plus 24 pixels of padding; the
    // description column takes the rest through stretchLastSection.
    cols->resizeSection(LogModel::ColKod,
                        fontMetrics().horizontalAdvance(QStringLiteral("KOD")) + 24);
    cols->resizeSection(LogModel::ColTarih,
                        fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + 24);
    inner->addWidget(lstLogDosya_, 1);

    lblNeden_ = new QLabel(frame1_);
    lblNeden_->setObjectName(QStringLiteral("lblNeden"));
    lblNeden_->setWordWrap(true);
    lblNeden_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblNeden_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for a short reason kept, so that the table does not jump as rows are picked.
    lblNeden_->setMinimumHeight(2 * fontMetrics().lineSpacing());
    inner->addWidget(lblNeden_);
    // Any change of current row, by mouse, keyboard or selectNewest's setCurrentIndex, refreshes
    // the reason label.
    connect(lstLogDosya_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showReasonOf(current.row()); });
    // Called here only once both the model and lblNeden_ exist, since it sets colours on each;
    // later calls come from changeEvent.
    followPalette();

    picButonluk_ = new QWidget(frame1_);
    picButonluk_->setObjectName(QStringLiteral("PicButonluk"));
    auto* buttons = new QHBoxLayout(picButonluk_);
    buttons->setContentsMargins(0, 0, 0, 0);
    cmdLogTemizle_ = new QPushButton(QStringLiteral("Log Dosyasını Temizle"), picButonluk_);
    cmdLogTemizle_->setObjectName(QStringLiteral("cmdLogTemizle"));
    cmdMetineAktar_ = new QPushButton(QStringLiteral("Metin Dosyasına Aktar"), picButonluk_);
    cmdMetineAktar_->setObjectName(QStringLiteral("cmdMetineAktar"));
    cmdKapat_ = new QPushButton(QStringLiteral("Kapat"), picButonluk_);
    cmdKapat_->setObjectName(QStringLiteral("cmdKapat"));
    // All three buttons get the width of the longest caption plus 32, so they line up at the same
    // size.
    for (QPushButton* b : {cmdLogTemizle_, cmdMetineAktar_, cmdKapat_}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(
            fontMetrics().horizontalAdvance(QStringLiteral("Metin Dosyasına Aktar")) + 32);
        buttons->addWidget(b);
    }
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(picButonluk_);
    inner->addLayout(bottom);

    connect(cmdLogTemizle_, &QPushButton::clicked, this, &FrmLog::cmdLogTemizleClick);
    connect(cmdMetineAktar_, &QPushButton::clicked, this, &FrmLog::cmdMetineAktarClick);
    connect(cmdKapat_, &QPushButton::clicked, this, &QWidget::close);

    // A size for reading, not the whole of a large screen; smaller where the
    // screen is, and centred on it.
    QSize size(900, 640);
    // boundedTo takes the smaller size in each direction: on a 1000x600 available area, 9/10 is
    // 900x540, so the window becomes 900x540; on 1280x720 it stays 900x640. It is then moved so
    // that its centre sits on the area's centre.
    if (const QScreen* s = (parent ? parent->screen() : screen())) {
        const QRect avail = s->availableGeometry();
        size = size.boundedTo(avail.size() * 9 / 10);
        resize(size);
        move(avail.center() - rect().center());
    } else {
        resize(size);
    }
}

FrmLog::~FrmLog() = default;

void FrmLog::load() {
    // The detail log lives beside the activity log.
    const QString detail = QFileInfo(log_.path()).dir().filePath(DetailLog::fileName());
    // Cleared first because an empty or unreadable log selects no row afterwards, and the label
    // would otherwise keep an old reason.
    showReasonOf(-1);
    // On failure the snapshot was closed by open(), so the table is empty, and selectNewest below
    // then returns without selecting anything.
    if (!model_->load(log_.path(), detail))
        messageBox(QMessageBox::Warning, QStringLiteral("HATA"),
                   QStringLiteral("Günlük dosyası okunamadı:\n%1\n\n%2")
                       .arg(QDir::toNativeSeparators(log_.path()), model_->errorString()));
    selectNewest();
}

void FrmLog::selectNewest() {
    // What a person opens the log for is what happened last: the newest
    // record, selected, so that the reason under the table is the latest.
    const int last = model_->rowCount() - 1;
    // An empty log: nothing to select.
    if (last < 0) return;
    const QModelIndex newest = model_->index(last, LogModel::ColAciklama);
    lstLogDosya_->setCurrentIndex(newest);
    lstLogDosya_->scrollTo(newest, QAbstractItemView::PositionAtBottom);
}

void FrmLog::showReasonOf(int row) {
    // Only rows whose code is above 2 (the failures drawn dark red) have a reason; other rows, and
    // -1 used as "no row", clear the label.
    if (row < 0 || row >= model_->rowCount() || model_->snapshot().kodAt(row) <= 2) {
        lblNeden_->clear();
        return;
    }
    const QString why = model_->reason(row);
    // An empty reason gets a note naming the detail-log file instead of a blank line, so the user
    // knows where it was looked for.
    lblNeden_->setText(why.isEmpty()
                           ? QStringLiteral("Ayrıntı günlüğünde (%1) bu zamana ait bir kayıt yok.")
                                 .arg(DetailLog::fileName())
                           : QStringLiteral("Neden: ") + why);
}

void FrmLog::cmdLogTemizleClick() {
    // The table lets go of the file first: a mapped file cannot be cut on
    // Windows, and a file shrinking under a mapping is fatal elsewhere.
    showReasonOf(-1);
    // model_->clear() closes the snapshot, which unmaps the file, before log_.clear() touches it.
    model_->clear();
    if (!log_.clear()) {
        const QString why = log_.errorString();
        // One attempt to reopen a log the failed clear left closed; if that fails too, the message
        // adds that new records cannot be written.
        if (!log_.isOpen()) log_.open(log_.path());
        QString text = QStringLiteral("Günlük dosyası temizlenemedi:\n%1\n\n%2")
                           .arg(QDir::toNativeSeparators(log_.path()), why);
        if (!log_.isOpen())
            text += QStringLiteral(
                "\n\nGünlük dosyası yeniden açılamadı; yeni kayıtlar yazılamayacak.");
        messageBox(QMessageBox::Critical, QStringLiteral("HATA"), text);
        // Show what the file holds now.
        model_->load(log_.path());
        selectNewest();
    }
}

void FrmLog::cmdMetineAktarClick() {
    // A second click while an export runs is ignored; the button is disabled as well.
    if (exportRunning_) return;
    // saveFileName can run a modal dialog with its own event loop, during which the window may be
    // closed and, through WA_DeleteOnClose, deleted; the QPointer is then null and nothing more is
    // done.
    QPointer<FrmLog> self(this);
    const QString file = saveFileName();
    if (!self || file.isEmpty()) return;  // cancelled: nothing is written

    // The worker reads the rows shown from the file through its own handle,
    // so it depends neither on this window nor on the mapping staying alive.
    const qint64 records = model_->snapshot().count();
    const QString logPath = log_.path();
    struct Outcome {
        bool ok = false;
        QString error;
    };
    // Shared so that both the worker and the finished handler hold it after this method returns:
    // the worker writes it before finished is emitted, the handler reads it afterwards.
    auto outcome = std::make_shared<Outcome>();
    QThread* worker = QThread::create([records, logPath, file, outcome] {
        outcome->ok = appendLogExportFromFile(file, logPath, records, &outcome->error);
    });
    exportRunning_ = true;
    cmdMetineAktar_->setEnabled(false);
    // The thread deletes itself once finished. The handler below uses this window as its context,
    // so it is dropped if the window is destroyed before the export ends.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, outcome, file] {
        exportRunning_ = false;
        cmdMetineAktar_->setEnabled(true);
        if (outcome->ok)
            messageBox(QMessageBox::Information, QStringLiteral("BİLGİ"),
                       QStringLiteral("Log Dosyası, Metin Belgesine Başarıyla Aktarıldı !"));
        else
            messageBox(QMessageBox::Warning, QStringLiteral("HATA"),
                       QStringLiteral("Log dosyası metin belgesine aktarılamadı:\n%1\n\n%2")
                           .arg(QDir::toNativeSeparators(file), outcome->error));
        // Emitted after the message box is opened, with the same outcome the box reports.
        emit exportFinished(outcome->ok);
    });
    worker->start();
}

void FrmLog::followPalette() {
    // The table's colours follow its Base colour; the reason label sits on the window's own
    // background, so its red is checked against Window instead.
    model_->setBackground(lstLogDosya_->palette().color(QPalette::Base));
    QPalette p = lblNeden_->palette();
    p.setColor(QPalette::WindowText,
               readableColour(QColor(0xC0, 0x00, 0x00), palette().color(QPalette::Window)));
    lblNeden_->setPalette(p);
}

void FrmLog::showEvent(QShowEvent* e) {
    // The base handler runs first; only after it does the table have a height to scroll within.
    QWidget::showEvent(e);
    // The table knows its height only now: the newest row at its bottom.
    if (lstLogDosya_->currentIndex().isValid())
        lstLogDosya_->scrollTo(lstLogDosya_->currentIndex(), QAbstractItemView::PositionAtBottom);
}

void FrmLog::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // A palette change, such as a switch between light and dark themes, recomputes the text
    // colours.
    if (e->type() == QEvent::PaletteChange) followPalette();
}

void FrmLog::keyPressEvent(QKeyEvent* e) {
    // Escape closes the window, which WA_DeleteOnClose then deletes.
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace morvane
