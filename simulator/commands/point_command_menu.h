// What the data-object window's popup item "Point Command" does: it
// prepares and shows the point-command window of that window's own client,
// for the grid row last clicked on a command point (point-list mode) or
// with every page (auto-generate mode).
#ifndef TESSIVAR_COMMANDS_POINT_COMMAND_MENU_H
#define TESSIVAR_COMMANDS_POINT_COMMAND_MENU_H

namespace tessivar {

class TForm5;

// The handler of the popup item (GUI thread). `selectedRow` is the
// data-object window's own row last clicked on a command point; 0 = none.
void PointCommandMenuClick(TForm5 &dataObjects, int selectedRow);

}  // namespace tessivar

#endif
