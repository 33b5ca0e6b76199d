#include "shell/trayicon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

namespace morvane {

namespace {
const QString kTip = QStringLiteral("Morvane Yedekleme Ünitesi");
QIcon mainIcon() { return QIcon(QStringLiteral(":/morvane/icons/morvane.png")); }
// The contact dialog's icon doubles as the busy icon.
QIcon busyIcon() { return QIcon(QStringLiteral(":/morvane/icons/mesgul.png")); }
QIcon warningIcon() { return QIcon(QStringLiteral(":/morvane/icons/uyari.png")); }
}  // namespace

TrayIcon::TrayIcon(QMenu* menu, QObject* parent) : QObject(parent) {
    icon_ = new QSystemTrayIcon(mainIcon(), this);
    icon_->setObjectName(QStringLiteral("TepsiKaydi"));
    icon_->setToolTip(kTip);
    icon_->setContextMenu(menu);
    // The icon's signals come from inside its own mouse handler, and the
    // window's answer to a click hides the icon, which destroys that handler's
    // widget: every answer is queued, so it runs once the handler is over.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        pressed_ = r;
        // Right clicks pop up the "Dosya" menu through the context menu.
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            QMetaObject::invokeMethod(this, &TrayIcon::clicked, Qt::QueuedConnection);
    });
    // A click on a notice opens the window. Qt says the same when the icon
    // itself is pressed, with any button, while a notice shows, and then
    // says which button (activated) right after: a press of the icon is
    // answered as that, so a right click brings the menu and nothing else.
    connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
        pressed_.reset();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!std::exchange(pressed_, std::nullopt)) emit clicked();
            },
            Qt::QueuedConnection);
    });
}

bool TrayIcon::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::add() {
    refresh();
    icon_->show();
    if (watch_) watch_->stop();
}

void TrayIcon::remove() {
    icon_->hide();
}

void TrayIcon::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void TrayIcon::setStatusLines(const QStringList& lines) {
    lines_ = lines;
    refresh();
}

void TrayIcon::setWarning(const QString& text) {
    // A tip is a few lines: a long reason is whole in the window's reason line.
    QString line = text.simplified();
    if (line.size() > 200) line = line.left(200) + QStringLiteral(" …");
    if (line == warning_) return;
    warning_ = line;
    refresh();
}

void TrayIcon::refresh() {
    // A run in progress shows itself; the news waits under it.
    // Set only when it changes: a run's progress redraws the tip, not the picture.
    const int picture = busy_ ? 1 : !warning_.isEmpty() ? 2 : 0;
    if (picture != picture_ || !icon_->isVisible()) {
        picture_ = picture;
        icon_->setIcon(picture == 1 ? busyIcon() : picture == 2 ? warningIcon() : mainIcon());
    }
    // The news first: it is what the user has not seen.
    QStringList all;
    if (!warning_.isEmpty()) all << QStringLiteral("Son sorun: ") + warning_;
    all << lines_;
    const QString tip = all.isEmpty() ? kTip : kTip + QLatin1Char('\n') + all.join(QLatin1Char('\n'));
    if (icon_->toolTip() != tip) icon_->setToolTip(tip);
}

void TrayIcon::whenAvailable(std::function<void()> f) {
    onAvailable_ = std::move(f);
    if (!watch_) {
        watch_ = new QTimer(this);
        watch_->setInterval(3000);
        connect(watch_, &QTimer::timeout, this, [this] {
            if (!available()) return;
            watch_->stop();
            if (onAvailable_) onAvailable_();
        });
    }
    watch_->start();
}

}  // namespace morvane
