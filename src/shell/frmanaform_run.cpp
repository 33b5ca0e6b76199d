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

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "run/backupjob.h"
#include "run/runsettings.h"
#include "archive/datedfolder.h"
#include "schedule/alerts.h"
#include "schedule/automationcore.h"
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

void FrmAnaform::cmdTabloTazeleClick() {
    if (databases_->reading()) return;
    listQuiet_ = false;
    setDurum(QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
    databases_->read(baglantiBilgileri());
}

void FrmAnaform::databaseListDone(bool ok, const QString& reason) {
    const bool quiet = std::exchange(listQuiet_, false);
    // A reading that never succeeded is tried again from the tick, quietly.
    core_->listRead(ok, databases_->names().isEmpty() && c_.chkFrame->isChecked());
    if (ok) {
        c_.lstTablo->setEnabled(true);
        c_.lstTablo->setToolTip(QString());
        setDurum(QStringLiteral("BAĞLANTI KURULDU"));
        LogDosyasinaGirisYap(LogKod::BaglantiKuruldu);
        if (reasonFromList_) showReason(QString());
    } else {
        // The rows of the last good reading stay, with their selection, but
        // greyed and with the reason: they are not what the server says now.
        // The retries say nothing until one works.
        if (!databases_->names().isEmpty()) {
            c_.lstTablo->setEnabled(false);
            c_.lstTablo->setToolTip(
                QStringLiteral("Bağlantıyı düzeltip \"Mevcut Tabloları Göster\" ile listeyi "
                               "yeniden okuyun. Bu liste son başarılı okumadan kalma; son okuma "
                               "yapılamadı: %1")
                    .arg(reason));
        }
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
    if (core_->serviceSchedules()) lines << QStringLiteral("Otomatik yedeklemeyi zamanlayıcı servisi yapıyor.");
    // From the first item the run names (the folders before it take no time
    // worth telling) until it ends.
    if (job_ && runNamedItem_) lines << durum() + QStringLiteral("  ") + c_.Progress->text();
    if (job_) {
        // Which databases this run backs up, a few by name: a tip is a few lines.
        QStringList names;
        for (const RunItem& it : job_->items())
            if (it.kind == RunItem::Kind::Database) names << it.name;
        constexpr int kNamed = 5;
        QString line = names.mid(0, kNamed).join(QStringLiteral(", "));
        if (names.size() > kNamed) line += QStringLiteral(" ve %1 tane daha").arg(names.size() - kNamed);
        if (!names.isEmpty()) lines << QStringLiteral("Database'ler: ") + line;
    }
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

    BackupProfile p = profile();
    ProfileStore::refreshHandEdited(&p);
    // The folder is fixed once, from the picker, for every step of the run.
    RunRequest req = runRequestFor(p, c_.dtTarih->date());
    req.connection.password = c_.txtSifre->text();

    auto* job = new BackupJob(req, &log_, this);
    job->setSecretStore(password_->store());
    job_ = job;
    core_->runStarted(datedFolder(req.backupRoot, req.date));
    showRunControls(true);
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
                if (ok)
                    setSonYedekleme(at);
                else
                    showReason(reason);
                // Whether someone is told is the core's to decide; a stop the
                // user asked for is news to nobody: no notification, no
                // warning on the icon, nothing for other processes.
                if (job->stopping())
                    core_->runCancelled();
                else
                    core_->runFinished(ok, reason, at);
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
                showRunControls(false);
                emit runFinished(ok);
            });
    job->start();
}

void FrmAnaform::cmdDurdurClick() {
    // A second click, or one as the run ends, finds nothing to stop.
    if (!job_ || job_->stopping()) return;
    c_.cmdDurdur->setEnabled(false);
    c_.mnuDurdur->setEnabled(false);
    // Returns at once: the run winds down on its workers and reports as it ends.
    job_->stop();
}

void FrmAnaform::showRunControls(bool running) {
    c_.cmdYedekleme->setEnabled(!running);
    if (!c_.mnuDos.isEmpty()) c_.mnuDos[0]->setEnabled(!running);
    c_.cmdDurdur->setEnabled(running);
    c_.mnuDurdur->setEnabled(running);
    c_.mnuDurdur->setVisible(running);
}

// ---- the scheduler's tick ----------------------------------------------------

void FrmAnaform::wireCore() {
    connect(core_, &AutomationCore::ticked, this, [this](const QDateTime& t) {
        // An automatic run writes into the folder of the day it runs: the
        // picker follows the calendar, while a date set by hand holds until
        // the day changes.
        if (!pickerDay_.isValid()) pickerDay_ = t.date();
        if (t.date() != pickerDay_) {
            pickerDay_ = t.date();
            c_.dtTarih->setDate(t.date());
        }
    });
    connect(core_, &AutomationCore::runDue, this, [this] {
        if (job_ || exiting_) return;
        emit autoRunRequested();
        cmdYedeklemeClick();
    });
    connect(core_, &AutomationCore::listRetryDue, this, [this] {
        if (databases_->reading() || exiting_) return;
        listQuiet_ = true;
        databases_->read(baglantiBilgileri());
    });
    connect(core_, &AutomationCore::schedulerChanged, this, [this](bool byService) {
        refreshTrayTip();
        if (!job_)
            setDurum(byService ? QStringLiteral("OTOMATİK YEDEKLEME SERVİSTE")
                               : QStringLiteral("OTOMATİK YEDEKLEME PROGRAMDA"));
    });
    connect(core_, &AutomationCore::lastBackupMoved, this, &FrmAnaform::setSonYedekleme);
    connect(core_, &AutomationCore::gapChecked, this, &FrmAnaform::gapChecked);
    connect(core_, &AutomationCore::notice, this, &FrmAnaform::showNotice);
    // Mail and the web hook, on workers: the window never waits for them.
    alerts_ = new Alerts(nullptr, this);
    connect(core_, &AutomationCore::alert, this, [this](const notify::Notice& n) {
        alerts_->setStore(password_->store());
        alerts_->send(n);
    });
}

void FrmAnaform::timOtoYedekTimer() {
    core_->tick();
}

void FrmAnaform::showNotice(const Notice& n) {
    if (n.kind == Notice::Kind::Gap && !job_) setDurum(QStringLiteral("YEDEKLEME GECİKTİ !"));
    // News from the scheduler service: the reason line says it too.
    if (n.elsewhere) showReason(n.text);
    // Nobody sees the window: the icon keeps the news of the service and of
    // a failed run until it is opened. Its own look at the gap is told as
    // ever, by the notification.
    const bool seen = isVisible() && !(windowState() & Qt::WindowMinimized);
    if (n.failure && !seen && (n.elsewhere || n.kind == Notice::Kind::RunFailed)) tray_->setWarning(n.text);
    tell(n.text, n.failure);
}

void FrmAnaform::txtYedeklemeSaatiEdited() {
    const QString typed = c_.txtYedeklemeSaati->text();
    if (const auto ok = normalizeTime(typed)) {
        if (*ok != typed) c_.txtYedeklemeSaati->setText(*ok);
        profileEdited();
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
    core_->start();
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
