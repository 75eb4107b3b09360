// The grid's delegate (one per grid: it asks the grid for each cell's editor
// at edit time) and its header view (draws the fixed row and column with the
// grid's colours). Internal to the grid.
#ifndef TESSIVAR_UI_GRID_PARTS_H
#define TESSIVAR_UI_GRID_PARTS_H

#include <QHeaderView>
#include <QStyledItemDelegate>

class QComboBox;

namespace ui {

class Grid;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(Grid *grid);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    // Commits a list's item as the user's pick, once the list is done with
    // the event that chose it.
    void pickLater(QComboBox *list);

    Grid *grid_;
};

class GridHeader : public QHeaderView {
    Q_OBJECT
public:
    GridHeader(Qt::Orientation orientation, Grid *grid);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    Grid *grid_;
};

}  // namespace ui

#endif
