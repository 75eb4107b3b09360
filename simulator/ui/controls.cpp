#include "ui/controls.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>

#include "ui/gui_thread.h"

namespace ui {

GlowButton::GlowButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
}

void GlowButton::setCaption(const QString &caption) {
    UI_GUI_THREAD();
    setText(caption);
}

void GlowButton::setHint(const QString &hint) {
    UI_GUI_THREAD();
    setToolTip(hint);
}

void GlowButton::setFontColor(const QColor &color) {
    UI_GUI_THREAD();
    fontColor_ = color;
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color.lighter(130));
    setPalette(p);
}

void GlowButton::setBold(bool bold) {
    UI_GUI_THREAD();
    QFont f = font();
    f.setBold(bold);
    setFont(f);
}

ComboBox::ComboBox(QWidget *parent) : QComboBox(parent) {
    // An own line edit makes the combo editable without building its popup
    // now (setEditable would); a window with dozens of combos opens faster.
    setLineEdit(new QLineEdit(this));
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(20);
    // Sized to its items from the first show on (see showEvent).
}

void ComboBox::showEvent(QShowEvent *event) {
    // Until it is first shown the default policy sizes the combo to its
    // items as well; following later changes of the items needs its popup,
    // so that is switched on only now and not for every combo of a hidden
    // window.
    if (sizeAdjustPolicy() != QComboBox::AdjustToContents) setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QComboBox::showEvent(event);
}

void ComboBox::setItems(const QStringList &items) {
    UI_GUI_THREAD();
    const QString kept = currentText();
    clear();
    addItems(items);
    setEditText(kept);
}

void ComboBox::clearItems() {
    UI_GUI_THREAD();
    const QString kept = currentText();
    clear();
    setEditText(kept);
}

QStringList ComboBox::items() const {
    QStringList list;
    for (int i = 0; i < count(); ++i) list.append(itemText(i));
    return list;
}

void ComboBox::setText(const QString &text) {
    UI_GUI_THREAD();
    const int at = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) setCurrentIndex(at);
    setEditText(text);
}

Label::Label(const QString &caption, QWidget *parent) : QLabel(caption, parent) {}

void Label::setCaption(const QString &caption) {
    UI_GUI_THREAD();
    setText(caption);
}

void Label::setFontColor(const QColor &color) {
    UI_GUI_THREAD();
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void Label::setBold(bool bold) {
    UI_GUI_THREAD();
    QFont f = font();
    f.setBold(bold);
    setFont(f);
}

Panel::Panel(QWidget *parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
}

Picture::Picture(QWidget *parent) : QLabel(parent) {
    setScaledContents(true);
}

bool Picture::load(const QString &path) {
    UI_GUI_THREAD();
    QPixmap pixmap;
    hasPicture_ = QFileInfo(path).isFile() && pixmap.load(path);
    if (hasPicture_) setPixmap(pixmap);
    else clear();
    return hasPicture_;
}

}  // namespace ui
