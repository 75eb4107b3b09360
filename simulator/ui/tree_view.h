// A read-only tree of text nodes. Nodes are named by ids, never by pointers:
// an id of a deleted node stays harmless (text() gives "", exists() false),
// since the program's tables keep node ids after the node is gone.
//
// Whatever moves the selection announces it, once: a click, the arrow keys,
// Home, End, PageUp, PageDown, type-ahead, code (select), and a deletion that
// took the selected node (after the deletion, with the node that took its
// place). A window that shows the page of the selected node thus never shows
// another's. The user cannot empty the selection (Ctrl+click and Ctrl+Space
// on the selected node keep it).
#ifndef TESSIVAR_UI_TREE_VIEW_H
#define TESSIVAR_UI_TREE_VIEW_H

#include <QHash>
#include <QTreeWidget>

namespace ui {

using NodeId = quint64;  // 0 = no node

class TreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TreeView(QWidget *parent = nullptr);

    NodeId addRoot(const QString &text);
    NodeId addChild(NodeId parent, const QString &text);  // as the last child
    NodeId insertFirstChild(NodeId parent, const QString &text);
    // Deletes the node with its children; their ids become stale.
    void deleteNode(NodeId node);
    void clearNodes();

    bool exists(NodeId node) const { return nodes_.contains(node); }
    QString text(NodeId node) const;
    NodeId parentOf(NodeId node) const;
    QList<NodeId> childrenOf(NodeId node) const;
    int nodeCount() const { return static_cast<int>(nodes_.size()); }
    // The first node in tree order (depth first) whose text equals `text`,
    // ignoring case; 0 when none does.
    NodeId findFirst(const QString &text) const;

    // Where the node is drawn in the viewport (empty when not shown).
    QRect nodeRect(NodeId node) const;

    NodeId selected() const;
    // Selects the node; true when the selection moved (and was announced).
    bool select(NodeId node);
    void expandAllNodes();

signals:
    // Another node became the selected one, or the user clicked the
    // selected node again.
    void nodeChosen();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

private:
    // Announces the selection when it is another node than last announced.
    void announceSelection();
    NodeId adopt(QTreeWidgetItem *item);
    NodeId idOf(const QTreeWidgetItem *item) const;
    void forget(QTreeWidgetItem *item);

    QHash<NodeId, QTreeWidgetItem *> nodes_;
    NodeId nextId_ = 1;
    NodeId announced_ = 0;     // the selected node last announced
    int restructuring_ = 0;    // > 0 while nodes are being deleted
    bool pressMoved_ = false;  // the mouse press being handled moved the selection
};

}  // namespace ui

#endif
