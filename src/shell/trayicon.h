#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

class QMenu;
class QTimer;

namespace morvane {

// TepsiKaydi: the one notification-area icon of the program's life, with the
// tip "Morvane Yedekleme Ünitesi", the "Dosya" menu on a right click, the
// busy picture while a run lasts, and the warning picture, with the news in
// the tip, while a failure or a gap has not been seen in the window. Adding shows it, removing (Trayyoket)
// hides it, so an add while it is there still leaves one icon.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(QMenu* menu, QObject* parent);

    // Whether the desktop has a notification area now.
    static bool available();

    void add();
    void remove();
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    // Lines under the tip's first, "Morvane Yedekleme Ünitesi": what the
    // program is doing while nobody sees its window. None: the tip alone.
    void setStatusLines(const QStringList& lines);
    // News the user has not seen: the warning picture and a last line of the
    // tip, until cleared with an empty text.
    void setWarning(const QString& text);
    QString warning() const { return warning_; }
    QSystemTrayIcon* icon() const { return icon_; }

    // Calls `f` once a notification area appears, checking every few
    // seconds; a second call replaces the first.
    void whenAvailable(std::function<void()> f);

signals:
    // A left click (or a double click) on the icon, or a click on its
    // notice: the window comes back. Always from the event loop, never from
    // inside the icon's own handler.
    void clicked();

private:
    QSystemTrayIcon* icon_ = nullptr;
    QTimer* watch_ = nullptr;
    std::function<void()> onAvailable_;
    bool busy_ = false;
    QStringList lines_;
    QString warning_;
    int picture_ = 0;  // the picture shown: 0 the program's, 1 busy, 2 warning
    void refresh();
    // How the icon was last pressed, while a click on a notice is decided.
    std::optional<QSystemTrayIcon::ActivationReason> pressed_;
};

}  // namespace morvane
