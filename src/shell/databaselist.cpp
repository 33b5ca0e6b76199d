#include "shell/databaselist.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <algorithm>
#include <utility>

#include "common/texts.h"
#include "profile/backupprofile.h"

namespace morvane {

namespace {

// sp_databases reports kilobytes; the list shows whole megabytes, "#,#" + " MB".
QString boyutMetni(const std::optional<qint64>& kb) {
    const qint64 mb = kb ? (*kb + 512) / 1024 : 0;
    return groupedNumber(mb) + QStringLiteral(" MB");
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool holds(const QStringList& names, const QString& name) {
    return std::any_of(names.cbegin(), names.cend(), [&](const QString& n) { return sameName(n, name); });
}

}  // namespace

DatabaseList::DatabaseList(QTreeWidget* view, QObject* parent) : QObject(parent), view_(view) {
    // A click on a row's name is the choice of that database alone, as it
    // always was; a click on its box adds or takes away that one only. The
    // press on a box selects the row too, which must not choose it alone.
    view_->viewport()->installEventFilter(this);
    connect(view_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (std::exchange(pressOnBox_, false)) return;
        pickedAlone();
    });
    connect(view_, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) {
                if (column == 0) boxToggled(item);
            });
}

bool DatabaseList::eventFilter(QObject* watched, QEvent* e) {
    // The selection changes on the press only: a press on the box of a row
    // already selected must not swallow the next change by the keyboard.
    if (watched == view_->viewport() && e->type() == QEvent::MouseButtonRelease) pressOnBox_ = false;
    if (watched == view_->viewport() &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
        const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
        pressOnBox_ = false;
        const QModelIndex index = view_->indexAt(at);
        if (index.isValid() && index.column() == 0) {
            QStyleOptionViewItem opt;
            opt.initFrom(view_);
            opt.rect = view_->visualRect(index);
            opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
            const QRect box =
                view_->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view_);
            pressOnBox_ = box.adjusted(-2, -2, 2, 2).contains(at);
            // A database that cannot be chosen says why at each try, on
            // its box or its name, selected already or not.
            const QString no = chooseableDatabase(index.data().toString());
            if (!no.isEmpty() && !all_) emit refused(no);
        }
    }
    return QObject::eventFilter(watched, e);
}

void DatabaseList::pickedAlone() {
    const QString picked = selectedName();
    if (picked.isEmpty() || all_) return;
    if (const QString no = chooseableDatabase(picked); !no.isEmpty()) {
        emit refused(no);
        return;
    }
    if (chosen_ == QStringList{picked}) return;
    chosen_ = QStringList{picked};
    showChoice();
    emit chosenChanged(chosen_);
}

void DatabaseList::boxToggled(QTreeWidgetItem* item) {
    const QString name = item->text(0);
    const bool on = item->checkState(0) == Qt::Checked;
    if (on == holds(chosen_, name)) return;  // the list showing the choice
    if (on && !chooseableDatabase(name).isEmpty()) {
        showChoice();
        emit refused(chooseableDatabase(name));
        return;
    }
    // The checked rows in the list's order, then the names the server no
    // longer has, which stay chosen until the user takes them away.
    QStringList chosen;
    const QStringList rows = names();
    for (int i = 0; i < view_->topLevelItemCount(); ++i)
        if (view_->topLevelItem(i)->checkState(0) == Qt::Checked) chosen << rows[i];
    for (const QString& n : std::as_const(chosen_))
        if (!holds(rows, n)) chosen << n;
    chosen_ = chosen;
    emit chosenChanged(chosen_);
}

void DatabaseList::setChosenNames(const QStringList& names) {
    chosen_.clear();
    for (const QString& n : names)
        if (chooseableDatabase(n).isEmpty() && !holds(chosen_, n)) chosen_ << n;
    showChoice();
}

void DatabaseList::setAllDatabases(bool on) {
    all_ = on;
    showChoice();
}

void DatabaseList::showChoice() {
    const QSignalBlocker quiet(view_);
    // Greyed between the palette's text and its base, whatever the palette
    // says of disabled text: a dark theme may say nothing.
    const QPalette pal = view_->palette();
    const QColor text = pal.color(QPalette::Active, QPalette::Text);
    const QColor base = pal.color(QPalette::Active, QPalette::Base);
    const QColor grey((text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
                      (text.blue() + base.blue()) / 2);
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = view_->topLevelItem(i);
        const QString no = chooseableDatabase(item->text(0));
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
        if (!no.isEmpty()) flags &= ~Qt::ItemIsUserCheckable;
        if (all_) flags &= ~Qt::ItemIsEnabled;
        item->setFlags(flags);
        item->setToolTip(0, no);
        // A row that cannot be chosen keeps its empty box, so that the names
        // stay in line; a press on it says why.
        item->setCheckState(0, !all_ && no.isEmpty() && holds(chosen_, item->text(0)) ? Qt::Checked
                                                                                      : Qt::Unchecked);
        for (int c = 0; c < view_->columnCount(); ++c)
            item->setData(c, Qt::ForegroundRole, all_ ? QVariant(QBrush(grey)) : QVariant());
    }
    view_->viewport()->update();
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
        if (!chosen_.isEmpty() && !select && row.name == chosen_.first()) select = item;
    }
    // A row number (an older copy's settings) is used once, and only when no
    // name was chosen; from then on its name is the choice. A chosen name the
    // server no longer has checks nothing and stays the choice: the run then
    // fails naming it rather than back up another database.
    if (chosen_.isEmpty() && pendingRow_ > 0 && pendingRow_ <= view_->topLevelItemCount()) {
        select = view_->topLevelItem(pendingRow_ - 1);
        if (chooseableDatabase(select->text(0)).isEmpty()) chosen_ = QStringList{select->text(0)};
    }
    if (view_->topLevelItemCount() > 0) pendingRow_ = 0;
    showChoice();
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

int DatabaseList::firstChosenRow() const {
    for (int i = 0; i < view_->topLevelItemCount(); ++i)
        if (holds(chosen_, view_->topLevelItem(i)->text(0))) return i + 1;
    return 0;
}

QStringList DatabaseList::names() const {
    QStringList out;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) out << view_->topLevelItem(i)->text(0);
    return out;
}

}  // namespace morvane
