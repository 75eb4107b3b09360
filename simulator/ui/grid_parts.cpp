#include "ui/grid_parts.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

#include "ui/grid.h"
#include "ui/spin_edit.h"

namespace ui {
namespace {

// Properties an editor carries while it is open.
constexpr char kCol[] = "ui_col";
constexpr char kRow[] = "ui_row";
constexpr char kKind[] = "ui_kind";
constexpr char kPreselected[] = "ui_preselected";
constexpr char kPicking[] = "ui_picking";

}  // namespace

GridDelegate::GridDelegate(Grid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                    const QModelIndex &index) const {
    const int col = grid_->colOf(index);
    const int row = grid_->rowOf(index);
    if (!grid_->editing() || grid_->isReadOnly(col, row)) return nullptr;
    const CellEditor spec = grid_->editorFor ? grid_->editorFor(col, row) : CellEditor::text();

    QWidget *editor = nullptr;
    switch (spec.kind) {
    case CellEditor::Kind::None:
        return nullptr;
    case CellEditor::Kind::Text: {
        auto *line = new QLineEdit(parent);
        // No cap: one would drop the keystrokes past it without a word, and
        // an address one digit too long would become another valid one. The
        // owner's check judges the whole text.
        line->setFrame(false);
        editor = line;
        break;
    }
    case CellEditor::Kind::Spin: {
        auto *spin = new SpinEdit(parent);
        spin->setSigned(spec.minimum < 0);
        spin->setMinValue(spec.minimum);
        spin->setMaxValue(spec.maximum);
        spin->setMaxLength(spec.maxLength);
        spin->setIncrement(spec.step);
        spin->setTyping(spec.typing);
        // A typed number reaches the owner's checks as typed; the limits
        // bound the buttons only.
        spin->setKeepTypedValues(true);
        spin->setFrame(false);
        editor = spin;
        break;
    }
    case CellEditor::Kind::List: {
        auto *combo = new QComboBox(parent);
        combo->setEditable(false);
        combo->addItems(spec.items);
        combo->setProperty(kPreselected, spec.preselected);
        auto *self = const_cast<GridDelegate *>(this);
        connect(combo, &QComboBox::activated, self, [self, combo](int) { self->pickLater(combo); });
        editor = combo;
        break;
    }
    }
    editor->setProperty(kCol, col);
    editor->setProperty(kRow, row);
    editor->setProperty(kKind, static_cast<int>(spec.kind));
    return editor;
}

// A pick is committed after the combo has finished with it: the handlers
// may open dialogs or rebuild the grid, which would otherwise run inside the
// combo's own signal.
void GridDelegate::pickLater(QComboBox *list) {
    // One pick per edit: a second Enter or click before it runs adds none.
    if (list->property(kPicking).toBool()) return;
    list->setProperty(kPicking, true);
    QPointer<QComboBox> guard(list);
    QMetaObject::invokeMethod(this, [this, guard] {
        if (!guard) return;
        grid_->commitUserPick(guard);
        if (guard) emit closeEditor(guard, QAbstractItemDelegate::NoHint);
    }, Qt::QueuedConnection);
}

bool GridDelegate::eventFilter(QObject *object, QEvent *event) {
    // Enter on the item a closed list offers chooses it, as a click on it
    // in the open list does (the open list sends activated itself). Left
    // to the base, Enter would store the text without the pick's event,
    // and the handlers that fill a row from the pick would not run.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *list = qobject_cast<QComboBox *>(object);
        if (list && (key == Qt::Key_Return || key == Qt::Key_Enter) && list->currentIndex() >= 0) {
            pickLater(list);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void GridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    const QString text = index.data(Qt::EditRole).toString();
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        line->setText(text);
    } else if (auto *spin = qobject_cast<SpinEdit *>(editor)) {
        spin->setText(text);
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        int at = combo->findText(text, Qt::MatchFixedString);  // ignores case
        if (at < 0) at = combo->findText(editor->property(kPreselected).toString(), Qt::MatchFixedString);
        if (at < 0 && combo->count() > 0) at = 0;
        combo->setCurrentIndex(at);
    }
}

void GridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const {
    QString text;
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        text = line->text();
    } else if (auto *spin = qobject_cast<SpinEdit *>(editor)) {
        spin->interpretText();
        text = spin->text();
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        if (combo->currentIndex() < 0) return;  // an empty list changes nothing
        text = combo->currentText();
    } else {
        return;
    }
    model->setData(index, text, Qt::EditRole);
}

void GridDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QColor color = grid_->cellFontColor(grid_->colOf(index), grid_->rowOf(index));
    if (color.isValid()) option->palette.setColor(QPalette::Text, color);
    if (grid_->activeCellBold() && index == grid_->currentIndex()) option->font.setBold(true);
}

GridHeader::GridHeader(Qt::Orientation orientation, Grid *grid) : QHeaderView(orientation, grid), grid_(grid) {}

void GridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = rect;
    const int col = orientation() == Qt::Horizontal ? logicalIndex + grid_->fixedCols() : 0;
    const int row = orientation() == Qt::Horizontal ? 0 : logicalIndex + grid_->fixedRows();
    const QColor color = grid_->cellFontColor(col, row);
    if (color.isValid()) opt.palette.setColor(QPalette::ButtonText, color);
    // Fixed cells read left to right like the data cells.
    opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    painter->save();
    painter->setFont(font());
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    painter->restore();
}

}  // namespace ui
