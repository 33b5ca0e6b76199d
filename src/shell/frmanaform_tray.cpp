// The notification-area icon and the automatic-backup tick.
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>

#include "backup/scheduler.h"
#include "common/clock.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {
const QString kTip = QStringLiteral("Morvane Yedekleme Ünitesi");
QIcon mainIcon() { return QIcon(QStringLiteral(":/morvane/icons/morvane.png")); }
// The contact dialog's icon doubles as the busy icon.
QIcon busyIcon() { return QIcon(QStringLiteral(":/morvane/icons/mesgul.png")); }
}  // namespace

void FrmAnaform::ensureTrayIcon() {
    if (tray_) return;
    // One icon object for the program's whole life: "adding" shows it, "removing" hides it.
    tray_ = new QSystemTrayIcon(mainIcon(), this);
    tray_->setObjectName(QStringLiteral("TepsiKaydi"));
    tray_->setToolTip(kTip);
    tray_->setContextMenu(c_.mnuDosya);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        trayActivated(int(r));
    });
}

void FrmAnaform::cmdKapatClick() {
    if (exiting_) return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        setWindowState(windowState() & ~Qt::WindowMinimized);
        ensureTrayIcon();
        tray_->setIcon(trayBusy_ ? busyIcon() : mainIcon());
        tray_->show();
        if (trayWatch_) trayWatch_->stop();
    } else {
        // No notification area on this desktop: hiding would leave the program
        // unreachable, so it waits in the task bar and moves to the tray when
        // a notification area appears.
        if (!(windowState() & Qt::WindowMinimized)) showMinimized();
        if (!trayWatch_) {
            trayWatch_ = new QTimer(this);
            trayWatch_->setInterval(3000);
            connect(trayWatch_, &QTimer::timeout, this, [this] {
                if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
                trayWatch_->stop();
                if (!isVisible() || (windowState() & Qt::WindowMinimized)) cmdKapatClick();
            });
        }
        trayWatch_->start();
    }
    ayarlariKaydet();
}

void FrmAnaform::trayyoket() {
    if (tray_) tray_->hide();
}

void FrmAnaform::setTrayBusy(bool busy) {
    trayBusy_ = busy;
    if (tray_) tray_->setIcon(busy ? busyIcon() : mainIcon());
}

void FrmAnaform::trayActivated(int reason) {
    // Right clicks pop up the "Dosya" menu through the context menu; a left click brings the window back.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    trayyoket();
}

void FrmAnaform::finishStartup() {
    connect(c_.txtYedeklemeSaati, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (const auto ok = normalizeTime(t)) lastGoodTime_ = *ok;
    });
    connect(c_.txtYedeklemeSaati, &QLineEdit::editingFinished, this, &FrmAnaform::txtYedeklemeSaatiEdited);
    if (const auto ok = normalizeTime(c_.txtYedeklemeSaati->text())) lastGoodTime_ = *ok;
    pickerDay_ = morvane::now().date();
    cmdKapatClick();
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

void FrmAnaform::timOtoYedekTimer() {
    const QDateTime t = morvane::now();
    // An automatic run writes into the folder of the day it runs: the picker
    // follows the calendar, while a date set by hand holds until the day changes.
    if (!pickerDay_.isValid()) pickerDay_ = t.date();
    if (t.date() != pickerDay_) {
        pickerDay_ = t.date();
        c_.dtTarih->setDate(t.date());
    }
    if (runInProgress_ || exiting_) return;
    if (isBackupDue(t, c_.sldSecenek->value(), c_.txtYedeklemeSaati->text(), sonYedekleme_)) {
        emit autoRunRequested();
        cmdYedeklemeClick();
    }
}

}  // namespace morvane
