// The small controls of the windows: glow button, combo edit, label, panel,
// picture. Their setters check the GUI thread like every adapter call.
#ifndef TESSIVAR_UI_CONTROLS_H
#define TESSIVAR_UI_CONTROLS_H

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace ui {

// A push button with a caption, a hint and a font colour of its own.
class GlowButton : public QPushButton {
    Q_OBJECT
public:
    explicit GlowButton(const QString &caption = QString(), QWidget *parent = nullptr);
    QString caption() const { return text(); }
    void setCaption(const QString &caption);
    void setHint(const QString &hint);
    QColor fontColor() const { return fontColor_; }
    void setFontColor(const QColor &color);
    void setBold(bool bold);

private:
    QColor fontColor_;
};

// An editable drop-down: the user picks an item or types any text.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget *parent = nullptr);
    void setItems(const QStringList &items);
    void clearItems();
    QStringList items() const;
    // The text in the edit field, picked or typed.
    QString text() const { return currentText(); }
    void setText(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
};

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString &caption = QString(), QWidget *parent = nullptr);
    QString caption() const { return text(); }
    void setCaption(const QString &caption);
    void setFontColor(const QColor &color);
    void setBold(bool bold);
};

class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget *parent = nullptr);
};

// A picture read from a file when the file exists; otherwise it stays empty.
class Picture : public QLabel {
    Q_OBJECT
public:
    explicit Picture(QWidget *parent = nullptr);
    bool load(const QString &path);
    bool hasPicture() const { return hasPicture_; }

private:
    bool hasPicture_ = false;
};

}  // namespace ui

#endif
