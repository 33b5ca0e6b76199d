/*
 * Builds a menu's actions from an entry table and returns them in entry order, so clickEntry can
 * run one by its index as a click would.
 */
#include "shell/menus.h"

#include <QAction>
#include <QMenu>

namespace morvane {

QList<QAction*> fillMenu(QMenu* menu, const QString& arrayName, const QList<MenuEntry>& entries) {
    QList<QAction*> out;
    for (int i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        QAction* a = e.text == QLatin1String("-") ? menu->addSeparator() : menu->addAction(e.text);
        a->setObjectName(QStringLiteral("%1(%2)").arg(arrayName).arg(i));
        // With the menu as the context, the connection ends when the menu is destroyed.
        if (e.command) QObject::connect(a, &QAction::triggered, menu, e.command);
        out << a;
    }
    return out;
}

void clickEntry(const QList<QAction*>& entries, int index) {
    if (index < 0 || index >= entries.size()) return;
    QAction* a = entries[index];
    if (!a->isSeparator()) a->trigger();
}

}  // namespace morvane
