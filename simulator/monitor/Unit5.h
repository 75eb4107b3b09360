// The data-object window of one client: connection status, Start and Stop
// Communication, the data-object grid and its popup of command windows.
#ifndef TESSIVAR_MONITOR_UNIT5_H
#define TESSIVAR_MONITOR_UNIT5_H

#include <QAction>
#include <QMenu>
#include <QSplitter>

#include "shell/client_form.h"
#include "ui/controls.h"
#include "ui/grid.h"
#include "ui/popup_menu.h"

namespace tessivar {

// The width of the data-object grid's number column, in pixels.
inline constexpr int kDataObjectNumberWidth = 100;

class TForm5 : public ClientForm {
    Q_OBJECT
public:
    explicit TForm5(QWidget *owner);

    ui::Panel *Panel1;              // top, 55 pixels: the three buttons
    QSplitter *Splitter1;
    ui::Panel *Panel2;              // the grid
    ui::PopupMenu *PopupMenu1;      // AutoPopup off at design
    QMenu *st1;                     // "Station Commands", disabled at design
    QAction *GeneralInterrogation1;
    QAction *CounterInterrogation1;
    QAction *Clocksync1;
    QAction *resetcommand1;
    QAction *testcommand1;
    QAction *FileRead1;
    QAction *DirectoryRead1;
    QAction *ChangeLinkMode1;
    QAction *pointcommand1;         // "Point Command", disabled at design
    ui::GlowButton *AdvGlowButton1; // connection status
    ui::GlowButton *AdvGlowButton2; // "Start Communication"
    ui::GlowButton *AdvGlowButton3; // "Stop Communiction"
    ui::Grid *AdvStringGrid1;       // the data-object grid, read-only

    // The data-object grid row last clicked on a command point (0 = none).
    // Each window keeps its own, so a popup opens the point of the grid
    // that was clicked, never another client's.
    int selectedDataObjectRow = 0;

    void Button1Click();  // Start Communication
    void Button2Click();  // Stop Communication
    // Every click on a grid cell: whether the popup opens and what it offers.
    void AdvStringGrid1CanClickCell(int ARow, int ACol, bool &Allow);
    // The popup items.
    void StationCommandClick(int page);
    void pointcommand1Click();
};

}  // namespace tessivar

#endif
