// The window's side of the work: the database list, a backup run, the
// scheduler's tick and the tray icon.
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/backupjob.h"
#include "backup/scheduler.h"
#include "common/clock.h"
#include "common/paths.h"
#include "settings/settingsstore.h"
#include "shell/databaselist.h"
#include "shell/frmanaform.h"
#include "shell/trayicon.h"

namespace morvane {

// ---- the database list -------------------------------------------------------

ConnectionParams FrmAnaform::baglantiBilgileri() const {
    ConnectionParams p;
    p.server = c_.txtServer->text();
    p.user = c_.txtKullanici->text();
    p.password = c_.txtSifre->text();
    p.driver = SettingsStore().text(ayarkey::OdbcSurucusu).trimmed();
    return p;
}

void FrmAnaform::cmdTabloTazeleClick() {
    if (databases_->reading()) return;
    setDurum(QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
    databases_->read(baglantiBilgileri());
}

// ---- a backup run ------------------------------------------------------------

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
    if (job_ || exiting_) return;

    RunRequest req;
    req.databaseOn = c_.chkFrame->isChecked();
    req.connection = baglantiBilgileri();
    req.database = databases_->selectedName();
    // The folder is fixed once, from the picker, for every step of the run.
    req.backupRoot = yedekKoku_;
    req.date = c_.dtTarih->date();
    for (int i = 0; i < c_.lstDosya->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = c_.lstDosya->topLevelItem(i);
        req.extras.push_back({row->text(0), row->text(1)});
    }
    req.detailLogPath = programFolder() + DetailLog::fileName();

    auto* job = new BackupJob(req, &log_, this);
    job_ = job;
    c_.cmdYedekleme->setEnabled(false);
    if (!c_.mnuDos.isEmpty()) c_.mnuDos[0]->setEnabled(false);
    showRunReason(QString());
    busy_.start();
    setTrayBusy(true);

    connect(job, &BackupJob::stageChanged, this, &FrmAnaform::setDurum);
    connect(job, &BackupJob::progressChanged, c_.Progress, &QProgressBar::setValue);
    connect(job, &BackupJob::finished, this,
            [this, job](bool ok, const QString& reason, const QDateTime& at) {
                if (ok)
                    setSonYedekleme(at);
                else
                    showRunReason(reason);
                busy_.stop();
                setTrayBusy(false);
                job_ = nullptr;
                job->deleteLater();
                c_.cmdYedekleme->setEnabled(true);
                if (!c_.mnuDos.isEmpty()) c_.mnuDos[0]->setEnabled(true);
                emit runFinished(ok);
            });
    job->start();
}

// ---- the scheduler's tick ----------------------------------------------------

void FrmAnaform::timOtoYedekTimer() {
    const QDateTime t = morvane::now();
    // An automatic run writes into the folder of the day it runs: the picker
    // follows the calendar, while a date set by hand holds until the day changes.
    if (!pickerDay_.isValid()) pickerDay_ = t.date();
    if (t.date() != pickerDay_) {
        pickerDay_ = t.date();
        c_.dtTarih->setDate(t.date());
    }
    if (job_ || exiting_) return;
    if (isBackupDue(t, c_.sldSecenek->value(), c_.txtYedeklemeSaati->text(), sonYedekleme_)) {
        emit autoRunRequested();
        cmdYedeklemeClick();
    }
}

void FrmAnaform::txtYedeklemeSaatiEdited() {
    const QString typed = c_.txtYedeklemeSaati->text();
    if (const auto ok = normalizeTime(typed)) {
        if (*ok != typed) c_.txtYedeklemeSaati->setText(*ok);
        return;
    }
    c_.txtYedeklemeSaati->setText(lastGoodTime_);
    setDurum(QStringLiteral("GEÇERSİZ SAAT: \"%1\" (SS:DD yazınız)").arg(typed));
}

// ---- the tray ----------------------------------------------------------------

void FrmAnaform::finishStartup() {
    if (const auto ok = normalizeTime(c_.txtYedeklemeSaati->text())) lastGoodTime_ = *ok;
    pickerDay_ = morvane::now().date();
    cmdKapatClick();
}

void FrmAnaform::cmdKapatClick() {
    if (exiting_) return;
    if (TrayIcon::available()) {
        hide();
        setWindowState(windowState() & ~Qt::WindowMinimized);
        tray_->add();
    } else {
        // No notification area on this desktop: hiding would leave the program
        // unreachable, so it waits in the task bar and moves to the tray when
        // a notification area appears.
        if (!(windowState() & Qt::WindowMinimized)) showMinimized();
        tray_->whenAvailable([this] {
            if (!isVisible() || (windowState() & Qt::WindowMinimized)) cmdKapatClick();
        });
    }
    AyarlariKaydet();
}

void FrmAnaform::Trayyoket() {
    tray_->remove();
}

QSystemTrayIcon* FrmAnaform::trayIcon() const {
    return tray_->icon();
}

void FrmAnaform::setTrayBusy(bool busy) {
    tray_->setBusy(busy);
}

}  // namespace morvane
