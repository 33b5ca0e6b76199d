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

DatabaseList::DatabaseList(QTreeWidget* view, QObject* parent) : QObject(parent), view_(view) {
    // A pick in the list is the choice; filling the list changes no choice.
    connect(view_, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QString picked = selectedName();
        if (picked.isEmpty() || picked == chosen_) return;
        chosen_ = picked;
        emit chosenChanged(picked);
    });
}

void DatabaseList::setChosenName(const QString& name) {
    chosen_ = name;
}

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
    const QSignalBlocker quiet(view_);
    view_->clear();
    QTreeWidgetItem* select = nullptr;
    for (const DatabaseRow& row : rows) {
        auto* item = new QTreeWidgetItem(QStringList{row.name, boyutMetni(row.sizeKb)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        view_->addTopLevelItem(item);
        if (!chosen_.isEmpty() && !select && row.name == chosen_) select = item;
    }
    // A row number (an older copy's settings) is used once, and only when no
    // name was chosen; from then on its name is the choice. A chosen name the
    // server no longer has selects nothing and stays the choice: the run then
    // fails naming it rather than back up another database.
    if (chosen_.isEmpty() && pendingRow_ > 0 && pendingRow_ <= view_->topLevelItemCount()) {
        select = view_->topLevelItem(pendingRow_ - 1);
        chosen_ = select->text(0);
    }
    if (view_->topLevelItemCount() > 0) pendingRow_ = 0;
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
