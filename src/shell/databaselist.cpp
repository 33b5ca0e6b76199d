#include "shell/databaselist.h"

#include <QTreeWidget>

#include "common/texts.h"

namespace morvane {

namespace {

// sp_databases reports kilobytes; the list shows whole megabytes, "#,#" + " MB".
QString boyutMetni(const std::optional<qint64>& kb) {
    const qint64 mb = kb ? (*kb + 512) / 1024 : 0;
    return groupedNumber(mb) + QStringLiteral(" MB");
}

}  // namespace

DatabaseList::DatabaseList(QTreeWidget* view, QObject* parent) : QObject(parent), view_(view) {}

void DatabaseList::read(const ConnectionParams& p) {
    if (task_) return;  // a second request while one runs has nothing to add
    DbTask* task = DbTask::listDatabases(p, this);
    task_ = task;
    connect(task, &DbTask::finished, this,
            [this, task](const DbResult& r, const QList<DatabaseRow>& rows) {
                task->deleteLater();
                if (task_ != task) return;
                task_ = nullptr;
                if (r.ok) fill(rows);
                emit finished(r.ok, r.ok ? QString() : r.errorText());
            });
}

void DatabaseList::cancel() {
    if (task_) task_->deleteLater();
    task_ = nullptr;
}

void DatabaseList::fill(const QList<DatabaseRow>& rows) {
    const QString keep = selectedName();
    view_->clear();
    QTreeWidgetItem* select = nullptr;
    for (const DatabaseRow& row : rows) {
        auto* item = new QTreeWidgetItem(QStringList{row.name, boyutMetni(row.sizeKb)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        view_->addTopLevelItem(item);
        if (!keep.isEmpty() && !select && row.name == keep) select = item;
    }
    // The stored row is restored once, by the first reading that brings rows;
    // later readings keep what the user picked, by name.
    if (pendingRow_ > 0) {
        if (pendingRow_ <= view_->topLevelItemCount()) select = view_->topLevelItem(pendingRow_ - 1);
        pendingRow_ = 0;
    }
    view_->setCurrentItem(nullptr);
    view_->clearSelection();
    if (select) {
        view_->setCurrentItem(select);
        select->setSelected(true);
    }
}

QString DatabaseList::selectedName() const {
    const QList<QTreeWidgetItem*> s = view_->selectedItems();
    return s.isEmpty() ? QString() : s.first()->text(0);
}

int DatabaseList::selectedRow() const {
    const QList<QTreeWidgetItem*> s = view_->selectedItems();
    return s.isEmpty() ? 0 : view_->indexOfTopLevelItem(s.first()) + 1;
}

QStringList DatabaseList::names() const {
    QStringList out;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) out << view_->topLevelItem(i)->text(0);
    return out;
}

}  // namespace morvane
