#include "ui/tree_view.h"

#include <QHeaderView>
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
    connect(this, &QTreeWidget::itemClicked, this, [this] { emit nodeClicked(); });
}

NodeId TreeView::adopt(QTreeWidgetItem *item) {
    const NodeId id = nextId_++;
    item->setData(0, Qt::UserRole, QVariant::fromValue<quint64>(id));
    nodes_.insert(id, item);
    return id;
}

NodeId TreeView::idOf(const QTreeWidgetItem *item) const {
    return item ? item->data(0, Qt::UserRole).value<quint64>() : 0;
}

void TreeView::forget(QTreeWidgetItem *item) {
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
    forget(item);
    delete item;
}

void TreeView::clearNodes() {
    UI_GUI_THREAD();
    nodes_.clear();
    clear();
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

void TreeView::select(NodeId node) {
    UI_GUI_THREAD();
    QTreeWidgetItem *item = nodes_.value(node);
    if (!item) return;
    setCurrentItem(item);
    item->setSelected(true);
}

void TreeView::expandAllNodes() {
    UI_GUI_THREAD();
    expandAll();
}

}  // namespace ui
