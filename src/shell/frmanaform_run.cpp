// The window's side of the work: the database list, a backup run, the
// scheduler's tick and the tray icon.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

#include "backup/backupgap.h"
#include "backup/backupjob.h"
#include "backup/runsettings.h"
#include "backup/scheduler.h"
#include "backup/schedulerlock.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "settings/passwordkeeper.h"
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
    applyConnectionSettings(&p);
    return p;
}

namespace {
// How often a failed start-up reading of the list is tried again.
constexpr qint64 kListRetrySecs = 3 * 60;
}  // namespace

void FrmAnaform::cmdTabloTazeleClick() {
    if (databases_->reading()) return;
    listQuiet_ = false;
    setDurum(QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
    databases_->read(baglantiBilgileri());
}

void FrmAnaform::databaseListDone(bool ok, const QString& reason) {
    const bool quiet = std::exchange(listQuiet_, false);
    if (ok) {
        listRetryAt_ = {};
        c_.lstTablo->setEnabled(true);
        c_.lstTablo->setToolTip(QString());
        setDurum(QStringLiteral("BAĞLANTI KURULDU"));
        LogDosyasinaGirisYap(LogKod::BaglantiKuruldu);
        if (reasonFromList_) showReason(QString());
    } else {
        // The rows of the last good reading stay, with their selection, but
        // greyed and with the reason: they are not what the server says now.
        // A reading that never succeeded is tried again from the tick, and
        // the retries say nothing until one works.
        if (!databases_->names().isEmpty()) {
            c_.lstTablo->setEnabled(false);
            c_.lstTablo->setToolTip(
                QStringLiteral("Bağlantıyı düzeltip \"Mevcut Tabloları Göster\" ile listeyi "
                               "yeniden okuyun. Bu liste son başarılı okumadan kalma; son okuma "
                               "yapılamadı: %1")
                    .arg(reason));
        }
        if (databases_->names().isEmpty() && c_.chkFrame->isChecked())
            listRetryAt_ = morvane::now().addSecs(kListRetrySecs);
        if (!quiet) {
            const QString why = QStringLiteral("Database listesi okunamadı: ") + reason;
            setDurum(QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !"));
            LogDosyasinaGirisYap(LogKod::Hata);
            logDetail(why);
            showReason(why);
            reasonFromList_ = true;
        }
    }
    emit databaseListRead(ok);
}

// ---- a backup run ------------------------------------------------------------

void FrmAnaform::showReason(const QString& reason) {
    // The status line keeps its fixed text (the log takes it); the reason goes
    // beside it as a tooltip and as a line under the file list, which stays
    // visible in both layouts.
    c_.lblEtiket[0]->setToolTip(reason);
    reasonFromList_ = false;
    runReason_->setText(reason.isEmpty() ? QString() : QStringLiteral("Neden: ") + reason);
    runReason_->setToolTip(reason);
}

void FrmAnaform::refreshTrayTip() {
    QStringList lines;
    if (serviceSchedules_) lines << QStringLiteral("Otomatik yedeklemeyi zamanlayıcı servisi yapıyor.");
    // From the first item the run names (the folders before it take no time
    // worth telling) until it ends.
    if (job_ && runNamedItem_) lines << durum() + QStringLiteral("  ") + c_.Progress->text();
    tray_->setStatusLines(lines);
}

void FrmAnaform::showRunStage(const QString& stage) {
    runStage_ = stage;
    setDurum(stage);
}

void FrmAnaform::showRunItem(const QString& item, int number, int count) {
    runNamedItem_ = runNamedItem_ || !item.isEmpty();
    QString text = runStage_;
    if (!item.isEmpty()) text += QLatin1Char(' ') + item;
    if (count > 1) text += QStringLiteral(" (%1/%2)").arg(number).arg(count);
    setDurum(text);
}

void FrmAnaform::showRunProgress(int value) {
    if (value == c_.Progress->value()) return;
    c_.Progress->setValue(value);
    refreshTrayTip();
}

void FrmAnaform::cmdYedeklemeClick() {
    // One run at a time, whoever asks: the button, a menu, the tray or the scheduler.
    if (job_ || exiting_) return;

    RunRequest req;
    req.databaseOn = c_.chkFrame->isChecked();
    req.connection = baglantiBilgileri();
    // The chosen database by name, whether or not the list has been read.
    req.database = databases_->chosenName();
    // The folder is fixed once, from the picker, for every step of the run.
    req.backupRoot = yedekKoku_;
    req.date = c_.dtTarih->date();
    for (int i = 0; i < c_.lstDosya->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = c_.lstDosya->topLevelItem(i);
        req.extras.push_back({row->text(0), row->text(1)});
    }
    req.detailLogPath = programFolder() + DetailLog::fileName();
    req.keepDays = c_.retentionDays->value();
    applyArchiveSettings(&req);
    req.period = c_.sldSecenek->value();
    req.lastBackup = sonYedekleme_;
    req.serverAccount =
        SettingsStore().value(ayarkey::ServisHesabi).value_or(ayarkey::ServisHesabi.defaultValue);
    if (const int i = c_.Drive1->currentIndex(); i >= 0 && i < drives_.size()) {
        req.driveRoot = drives_[i].root;
        req.driveWasAbsent = !drives_[i].present;
    }

    auto* job = new BackupJob(req, &log_, this);
    job->setSecretStore(password_->store());
    job_ = job;
    c_.cmdYedekleme->setEnabled(false);
    if (!c_.mnuDos.isEmpty()) c_.mnuDos[0]->setEnabled(false);
    showReason(QString());
    busy_.start();
    setTrayBusy(true);
    c_.Progress->setValue(0);
    c_.Progress->setTextVisible(true);
    runNamedItem_ = false;

    connect(job, &BackupJob::stageChanged, this, &FrmAnaform::showRunStage);
    connect(job, &BackupJob::itemChanged, this, &FrmAnaform::showRunItem);
    connect(job, &BackupJob::progressChanged, this, &FrmAnaform::showRunProgress);
    connect(job, &BackupJob::finished, this,
            [this, job](bool ok, const QString& reason, const QDateTime& at) {
                // A success stays quiet (the status line and the icon say it);
                // a failure is told, whoever started the run.
                if (ok) {
                    setSonYedekleme(at);
                    recordedBackup_ = at;
                } else {
                    showReason(reason);
                    tell(QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI ! ") + reason, true);
                }
                // The log entry or "En Son Yedekleme" that could not be written.
                if (const QStringList unwritten = job->writeProblems(); !unwritten.isEmpty()) {
                    QStringList told = unwritten;
                    if (!ok) told.prepend(reason);
                    showReason(told.join(QLatin1Char(' ')));
                }
                busy_.stop();
                setTrayBusy(false);
                job_ = nullptr;
                job->deleteLater();
                // Empty again for the next run; the status line says how this one ended.
                c_.Progress->setTextVisible(false);
                c_.Progress->setValue(0);
                refreshTrayTip();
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
    if (exiting_) return;
    if (listRetryAt_.isValid() && t >= listRetryAt_ && !databases_->reading()) {
        listRetryAt_ = {};
        listQuiet_ = true;
        databases_->read(baglantiBilgileri());
    }
    const bool byService = schedulerServiceRuns();
    if (overdueToldOn_ != t.date()) checkOverdue();
    if (job_ || byService) return;
    // A stored time that could not be read runs at the default time: the
    // backups go on, and the status line has said why.
    QString at = c_.txtYedeklemeSaati->text();
    if (!normalizeTime(at)) at = ayarkey::YedeklemeSaati.defaultValue;
    if (schedule_.due(t, c_.sldSecenek->value(), at, sonYedekleme_)) {
        emit autoRunRequested();
        cmdYedeklemeClick();
    }
}

bool FrmAnaform::schedulerServiceRuns() {
    const bool runs = SchedulerLock::heldElsewhere();
    // The service's runs move the stored last-backup time on: the window
    // shows it, and once it schedules again it must not repeat a backup.
    if (runs || serviceSchedules_) {
        if (const auto v = SettingsStore().value(ayarkey::EnSonYedekleme)) {
            const QDateTime last = parseGeneralDateTime(*v);
            if (last.isValid() && (!sonYedekleme_.isValid() || last > sonYedekleme_))
                setSonYedekleme(last);
        }
    }
    if (runs == serviceSchedules_) return runs;
    serviceSchedules_ = runs;
    refreshTrayTip();
    if (!job_)
        setDurum(runs ? QStringLiteral("OTOMATİK YEDEKLEME SERVİSTE")
                      : QStringLiteral("OTOMATİK YEDEKLEME PROGRAMDA"));
    return runs;
}

void FrmAnaform::checkOverdue() {
    const QDateTime t = morvane::now();
    if (recordsReadOn_ != t.date()) {
        // The records are read afresh at start and on each new day (another
        // process's runs are in them), on a worker: the backup root may be a
        // slow or absent drive. The decision follows their arrival.
        if (!recordsReader_)
            recordsReader_ = std::make_unique<BackgroundTask>(this, BackgroundTask::Ending::Detach);
        if (recordsReader_->running()) return;
        const BackupRecords records{
            log_.path(), yedekKoku_,
            c_.chkFrame->isChecked() ? databases_->chosenName() : QString()};
        recordsReader_->start(
            [records](const BackgroundTask::Handle&) { return recordedLastBackup(records); },
            [this, day = t.date()](const QDateTime& last) {
                recordsReadOn_ = day;
                // A run of this window may have ended meanwhile.
                if (!recordedBackup_.isValid() || last > recordedBackup_) recordedBackup_ = last;
                const QDateTime now = morvane::now();
                if (overdueToldOn_ != now.date() && !exiting_) checkOverdue();
                emit gapChecked(backupGap(now, c_.sldSecenek->value(), recordedBackup_).overdue());
            });
        return;
    }
    const BackupGap gap = backupGap(t, c_.sldSecenek->value(), recordedBackup_);
    if (!gap.overdue()) return;
    overdueToldOn_ = t.date();
    const QString why = gapText(gap);
    if (!job_) setDurum(QStringLiteral("YEDEKLEME GECİKTİ !"));
    logDetail(why);
    tell(why, true);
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
    for (const QString& n : std::exchange(pendingNotices_, {})) tell(n, true);
    schedulerServiceRuns();
    checkOverdue();
}

void FrmAnaform::bringForward() {
    if (exiting_) {
        emit cameForward();
        return;
    }
    if (!forwardWait_) {
        forwardWait_ = new QTimer(this);
        forwardWait_->setSingleShot(true);
        forwardWait_->setInterval(1500);
        connect(forwardWait_, &QTimer::timeout, this, &FrmAnaform::cameForward);
    }
    fromTray();
    // The activation of a window that was hidden completes once it is mapped.
    if (isActiveWindow()) {
        forwardWait_->stop();
        emit cameForward();
    } else {
        forwardWait_->start();
    }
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
