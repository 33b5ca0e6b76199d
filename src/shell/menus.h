#pragma once

#include <QList>
#include <QString>
#include <functional>

class QAction;
class QMenu;

namespace morvane {

// One entry of a menu: its text ("-" for a separator line) and its command.
struct MenuEntry {
    QString text;
    std::function<void()> command;  // empty for a separator
};

// Fills `menu` from the table. The entries form one indexed control array
// named `arrayName` (object names "mnuDos(0)", "mnuDos(1)", ...), separators
// counted, as the menu was always addressed; a separator does nothing.
QList<QAction*> fillMenu(QMenu* menu, const QString& arrayName, const QList<MenuEntry>& entries);

// Runs the entry at `index` of such an array, as a click on it would; an
// index without an entry, or a separator, does nothing.
void clickEntry(const QList<QAction*>& entries, int index);

}  // namespace morvane
