/*
 * Keeps a one-column tree of text nodes addressed by NodeId: each item stores its id under
 * Qt::UserRole, and nodes_ maps ids back to items, with 0 meaning no node. Selection changes go
 * through announceSelection, which emits nodeChosen once for each newly selected node. pressMoved_
 * lets a click on the node already selected announce itself too, and restructuring_ holds
 * announcements back during deletions. The user cannot clear the selection.
 */
#include "ui/tree_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <functional>

#include "ui/gui_thread.h"

namespace ui {

TreeView::TreeView(QWidget *parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    // Long node names are shown whole; the tree scrolls sideways instead.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &TreeView::announceSelection);
    // A click on the node already selected moves nothing; it is announced
    // as a click. A click that moved the selection was announced at its press.
    connect(this, &QTreeWidget::itemClicked, this, [this] {
        // mousePressEvent cleared pressMoved_, and announceSelection sets it when the press
        // changed the selection, so each click emits nodeChosen once.
        if (!pressMoved_) emit nodeChosen();
    });
    // A branch folded over the selected node hands the selection to the
    // folded node, so the node selected stays in view.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *folded) {
        const QList<QTreeWidgetItem *> items = selectedItems();
        if (items.isEmpty()) return;
        // Walks up from the selected item; the selection moves to the folded node only when that
        // node is one of its ancestors.
        for (const QTreeWidgetItem *up = items.first()->parent(); up; up = up->parent())
            if (up == folded) {
                select(idOf(folded));
                return;
            }
    });
}

void TreeView::announceSelection() {
    // Selections passed through during a deletion or a clear are skipped; the caller announces the
    // final one afterwards.
    if (restructuring_ > 0) return;
    const NodeId now = selected();
    // A repeated signal for the same node emits nothing; losing the selection records 0 and emits
    // nothing.
    if (now == announced_) return;
    announced_ = now;
    pressMoved_ = true;
    if (now != 0) emit nodeChosen();
}

void TreeView::mousePressEvent(QMouseEvent *event) {
    // Reset before the base handler, which may change the selection and so set it again.
    pressMoved_ = false;
    QTreeWidget::mousePressEvent(event);
}

QItemSelectionModel::SelectionFlags TreeView::selectionCommand(const QModelIndex &index, const QEvent *event) const {
    const QItemSelectionModel::SelectionFlags flags = QTreeWidget::selectionCommand(index, event);
    // Ctrl with a click or Space on the selected node would leave none.
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) return QItemSelectionModel::NoUpdate;
    return flags;
}

NodeId TreeView::adopt(QTreeWidgetItem *item) {
    // Ids come from a counter and are not handed out twice, so an id kept after its node is
    // deleted finds nothing.
    const NodeId id = nextId_++;
    item->setData(0, Qt::UserRole, QVariant::fromValue<quint64>(id));
    nodes_.insert(id, item);
    return id;
}

NodeId TreeView::idOf(const QTreeWidgetItem *item) const {
    return item ? item->data(0, Qt::UserRole).value<quint64>() : 0;
}

void TreeView::forget(QTreeWidgetItem *item) {
    // Removes the ids of the whole subtree, because deleting an item also deletes its children.
    for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
    nodes_.remove(idOf(item));
}

NodeId TreeView::addRoot(const QString &text) {
    UI_GUI_THREAD();
    auto *item = new QTreeWidgetItem(QStringList{text});
    addTopLevelItem(item);
    return adopt(item);
}

NodeId TreeView::addChild(NodeId parent, const QString &text) {
    UI_GUI_THREAD();
    QTreeWidgetItem *p = nodes_.value(parent);
    // An unknown parent adds nothing and gives 0.
    if (!p) return 0;
    auto *item = new QTreeWidgetItem(p, QStringList{text});
    return adopt(item);
}

NodeId TreeView::insertFirstChild(NodeId parent, const QString &text) {
    UI_GUI_THREAD();
    QTreeWidgetItem *p = nodes_.value(parent);
    if (!p) return 0;
    auto *item = new QTreeWidgetItem(QStringList{text});
    p->insertChild(0, item);
    return adopt(item);
}

void TreeView::deleteNode(NodeId node) {
    UI_GUI_THREAD();
    QTreeWidgetItem *item = nodes_.value(node);
    if (!item) return;
    // The node that takes the selection is announced once the tree is whole.
    ++restructuring_;
    forget(item);
    // Deleting the selected item moves the selection; restructuring_ keeps that move from being
    // announced until the id map matches the tree again.
    delete item;
    --restructuring_;
    announceSelection();
}

void TreeView::clearNodes() {
    UI_GUI_THREAD();
    ++restructuring_;
    nodes_.clear();
    clear();
    --restructuring_;
    announceSelection();
}

QString TreeView::text(NodeId node) const {
    const QTreeWidgetItem *item = nodes_.value(node);
    return item ? item->text(0) : QString();
}

NodeId TreeView::parentOf(NodeId node) const {
    const QTreeWidgetItem *item = nodes_.value(node);
    return item ? idOf(item->parent()) : 0;
}

QList<NodeId> TreeView::childrenOf(NodeId node) const {
    QList<NodeId> ids;
    const QTreeWidgetItem *item = nodes_.value(node);
    if (!item) return ids;
    for (int i = 0; i < item->childCount(); ++i) ids.append(idOf(item->child(i)));
    return ids;
}

NodeId TreeView::findFirst(const QString &text) const {
    std::function<NodeId(const QTreeWidgetItem *)> walk = [&](const QTreeWidgetItem *item) -> NodeId {
        // Depth-first, each node before its children, top-level items in order: the first name
        // equal to the text, ignoring case, wins; 0 when none matches.
        if (item->text(0).compare(text, Qt::CaseInsensitive) == 0) return idOf(item);
        for (int i = 0; i < item->childCount(); ++i)
            if (const NodeId found = walk(item->child(i))) return found;
        return 0;
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (const NodeId found = walk(topLevelItem(i))) return found;
    return 0;
}

QRect TreeView::nodeRect(NodeId node) const {
    const QTreeWidgetItem *item = nodes_.value(node);
    // The part that is on screen: a long name may run past the viewport.
    return item ? visualItemRect(item).intersected(viewport()->rect()) : QRect();
}

NodeId TreeView::selected() const {
    const QList<QTreeWidgetItem *> items = selectedItems();
    return items.isEmpty() ? 0 : idOf(items.first());
}

bool TreeView::select(NodeId node) {
    UI_GUI_THREAD();
    QTreeWidgetItem *item = nodes_.value(node);
    if (!item) return false;
    const NodeId before = announced_;
    setCurrentItem(item);
    item->setSelected(true);
    // setCurrentItem announces at once through itemSelectionChanged, so true means the selection
    // moved to a node not announced before.
    return announced_ != before;
}

void TreeView::expandAllNodes() {
    UI_GUI_THREAD();
    expandAll();
}

}  // namespace ui
