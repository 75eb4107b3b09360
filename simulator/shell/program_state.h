// The program's shared state: the 50 client slots with everything that
// belongs to a slot (library handle, tree nodes, tab pages, windows, used
// flag), the overview and splash windows, the names of the station and
// type-group nodes, and the command windows' selections.
//
// Everything here is read and written on the GUI thread only. Nothing of a
// slot may be touched unless clientSlotUsed[q] is 1: the entries of a freed
// slot stay as they were (node ids go stale, window pointers become null).
#ifndef TESSIVAR_SHELL_PROGRAM_STATE_H
#define TESSIVAR_SHELL_PROGRAM_STATE_H

#include <QPointer>
#include <QString>
#include <QStringList>

#include "kalvor/kalvor.h"
#include "ui/tree_view.h"

namespace ui {
class TabSheet;
}

namespace tessivar {

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm7;
class TForm8;
class TForm9;
class Tspalsh;

inline constexpr int MAX_CLIENTS = 50;
inline constexpr int kNodeKinds = 5;   // settings, configuration, data objects, traffic, log
inline constexpr int kStations = 5;
inline constexpr int kTypeGroups = 20;

// Kinds of a client's tree nodes and tab pages.
enum NodeKind { kKindSettings = 0, kKindConfiguration = 1, kKindDataObjects = 2, kKindTraffic = 3, kKindLog = 4 };

// One client slot's record: number n = q + 1 (0 when free), the library's
// handle (null while free or when the library refused to create it), and
// the records given to the library.
struct ClientRecord {
    u32 u32ClientNumber;
    KalvorObject *psHandle;
    StackCreateParams sCreateParams;
    StackConfig sConfig;
};

// What the program last loaded into a slot's library object (by Load
// Configuration, or by Start for a client that generates its points): the
// settings entry as built, its pointers cleared, and the grid texts it was
// built from (config/loaded_configuration.h). Cleared with the slot.
struct LoadedConfiguration {
    bool loaded = false;
    bool autoGenerate = false;
    bool modeSwitched = false;  // by the user since the load
    ClientServerSettings server{};
    QStringList sources;
};

struct ProgramState {
    ClientRecord clients[MAX_CLIENTS]{};
    LoadedConfiguration loadedConfig[MAX_CLIENTS];
    int clientCount = 0;
    int clientSlotUsed[MAX_CLIENTS]{};
    int clientConnected[MAX_CLIENTS]{};

    ui::NodeId clientNode[kNodeKinds][MAX_CLIENTS]{};
    QPointer<ui::TabSheet> clientTab[kNodeKinds][MAX_CLIENTS];
    QPointer<TForm2> clientForm2[MAX_CLIENTS];
    QPointer<TForm4> clientForm4[MAX_CLIENTS];
    QPointer<TForm5> clientForm5[MAX_CLIENTS];
    QPointer<TForm6> clientForm6[MAX_CLIENTS];
    QPointer<TForm7> clientForm7[MAX_CLIENTS];
    QPointer<TForm8> clientForm8[MAX_CLIENTS];
    QPointer<TForm9> clientForm9[MAX_CLIENTS];

    QPointer<TForm3> mainForm;
    ui::NodeId simulatorNode = 0;
    QPointer<ui::TabSheet> simulatorTab;
    QPointer<TForm1> overviewForm;
    QPointer<Tspalsh> splashForm;
    int splashTicks = 0;

    ui::NodeId stationNode[kStations][MAX_CLIENTS]{};
    QString stationNodeName[kStations][MAX_CLIENTS];
    ui::NodeId groupNode[kTypeGroups][kStations][MAX_CLIENTS]{};
    QString groupNodeName[kTypeGroups][kStations][MAX_CLIENTS];

    int selectedDataObjectRow = 0;
    int stationCmdClient = 0;
    int pointCmdClient = 0;
};

// The one state of the program; the main window resets it when it is made.
ProgramState &state();
void resetState();

// The texts of a client's tree node and tab page of one kind: prefix + n.
QString ClientNodeName(int kind, int slot);
// "Undefined" ... "Freed"; a state outside 0..5 gives its number.
QString ClientNodeStateName(u32 objectState);
// The settings text of row r of a slot's settings grid ("" when the slot or
// its window is gone).
QString SettingsValue(int slot, int row);

}  // namespace tessivar

#endif
