// A read-only tree of text nodes. Nodes are named by ids, never by pointers:
// an id of a deleted node stays harmless (text() gives "", exists() false),
// since the program's tables keep node ids after the node is gone.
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
    void select(NodeId node);
    void expandAllNodes();

signals:
    // The user clicked a node.
    void nodeClicked();

private:
    NodeId adopt(QTreeWidgetItem *item);
    NodeId idOf(const QTreeWidgetItem *item) const;
    void forget(QTreeWidgetItem *item);

    QHash<NodeId, QTreeWidgetItem *> nodes_;
    NodeId nextId_ = 1;
};

}  // namespace ui

#endif
