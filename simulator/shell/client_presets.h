// What a new client's windows hold before the user touches them: the
// data-object grid's header, the point-list window's header and buttons,
// and the lists, defaults and limits of the two command windows. Steps of
// adding a client; the command windows are still hidden when they are set.
#ifndef TESSIVAR_SHELL_CLIENT_PRESETS_H
#define TESSIVAR_SHELL_CLIENT_PRESETS_H

namespace tessivar {

class TForm4;
class TForm5;
class TForm8;
class TForm9;

void PresetPointListWindow(TForm4 &form);
void PresetDataObjectGrid(TForm5 &form);
void PresetStationCommands(TForm8 &form);
void PresetPointCommands(TForm9 &form);

}  // namespace tessivar

#endif
