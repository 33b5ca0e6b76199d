#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/backuprun.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

// The user's own animation when there is a usable one, otherwise ours: an
// animation is decoration and never a reason for a backup not to run.
QMovie* loadBusyMovie(QObject* parent) {
    for (const QString& path : {programFolder() + QStringLiteral("mesgul.mvn"),
                                executableFolder() + QStringLiteral("mesgul.mvn")}) {
        if (!QFileInfo(path).isFile()) continue;
        auto* m = new QMovie(path, QByteArray(), parent);
        if (m->isValid() && m->jumpToFrame(0) && !m->currentImage().isNull()) return m;
        delete m;
    }
    return new QMovie(QStringLiteral(":/morvane/icons/mesgul.gif"), QByteArray(), parent);
}

}  // namespace

void FrmAnaform::startBusyAnimation() {
    if (!busyMovie_) busyMovie_ = loadBusyMovie(this);
    c_.GifOynatici->setMovie(busyMovie_);
    busyMovie_->start();
    c_.GifOynatici->show();
    c_.GifOynatici->raise();
}

void FrmAnaform::stopBusyAnimation() {
    if (busyMovie_) busyMovie_->stop();
    c_.GifOynatici->hide();
}

void FrmAnaform::showRunReason(const QString& reason) {
    // The status line keeps its fixed text (the log takes it); the reason goes
    // beside it as a tooltip and as a line under the file list, which stays
    // visible in both layouts.
    c_.lblEtiket[0]->setToolTip(reason);
    if (!runReason_ && !reason.isEmpty()) {
        runReason_ = new QLabel(c_.picFrame);
        runReason_->setObjectName(QStringLiteral("lblHataNedeni"));
        runReason_->setWordWrap(true);
        runReason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        runReason_->setStyleSheet(QStringLiteral("QLabel{color:#800000;}"));
        if (auto* box = qobject_cast<QVBoxLayout*>(c_.picFrame->layout()))
            box->insertWidget(std::max(0, box->count() - 1), runReason_);
    }
    if (!runReason_) return;
    runReason_->setText(reason.isEmpty() ? QString() : QStringLiteral("Neden: ") + reason);
    runReason_->setToolTip(reason);
    runReason_->setVisible(!reason.isEmpty());
}

void FrmAnaform::cmdYedeklemeClick() {
    // One run at a time, whoever asks: the button, a menu, the tray or the scheduler.
    if (runInProgress_ || run_ || exiting_) return;

    RunRequest req;
    req.databaseOn = c_.chkFrame->isChecked();
    req.connection = baglantiBilgileri();
    const QList<QTreeWidgetItem*> selected = c_.lstTablo->selectedItems();
    if (!selected.isEmpty()) req.database = selected.first()->text(0);
    // The folder is fixed once, from the picker, for every step of the run.
    req.backupRoot = yedekKoku_;
    req.date = c_.dtTarih->date();
    for (int i = 0; i < c_.lstDosya->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = c_.lstDosya->topLevelItem(i);
        req.extras.push_back({row->text(0), row->text(1)});
    }
    req.detailLogPath = programFolder() + DetailLog::fileName();

    auto* run = new BackupRun(req, this);
    run_ = run;
    setBusy(true);
    showRunReason(QString());
    startBusyAnimation();
    setTrayBusy(true);

    connect(run, &BackupRun::stageChanged, this, [this, run](const QString& text) {
        if (run_ == run) setDurum(text);
    });
    connect(run, &BackupRun::progressChanged, this, [this, run](int value) {
        if (run_ == run) c_.Progress->setValue(value);
    });
    connect(run, &BackupRun::logEntry, this, [this, run](LogKod kod) {
        if (run_ == run && !exiting_) logDosyasinaGirisYap(kod);
    });
    connect(run, &BackupRun::finished, this, [this, run](bool ok, const QString& reason) {
        // A run cancelled by the exit sequence has been let go already.
        if (run_ != run || exiting_) return;
        if (ok) {
            const QDateTime t = morvane::now();
            setSonYedekleme(t);
            QSettings s;
            s.beginGroup(QStringLiteral("Ayarlar"));
            s.setValue(QStringLiteral("En Son Yedekleme"), generalDateTime(t));
        } else {
            showRunReason(reason);
        }
        stopBusyAnimation();
        setTrayBusy(false);
        run_ = nullptr;
        run->deleteLater();
        setBusy(false);
        emit runFinished(ok);
    });
    run->start();
}

}  // namespace morvane
