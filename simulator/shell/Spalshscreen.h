// The splash window shown while the program starts: product name, the
// optional pictures of the "image" folder and the version texts.
#ifndef TESSIVAR_SHELL_SPALSHSCREEN_H
#define TESSIVAR_SHELL_SPALSHSCREEN_H

#include <QWidget>

#include "ui/controls.h"

namespace tessivar {

class Tspalsh : public QWidget {
    Q_OBJECT
public:
    explicit Tspalsh(QWidget *owner);

    ui::Picture *Image1;  // "substation image.bmp", upper part
    ui::Picture *Image2;  // "104w320x220.bmp", 320 x 220
    ui::Label *Label2;    // "Quorvane"
    ui::Label *Label4;    // "Client / Master Simulator"
    ui::Label *Label1;    // the version band at the bottom
};

}  // namespace tessivar

#endif
