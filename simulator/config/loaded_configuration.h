// What a client's library object was last loaded with, and the server its
// windows and commands follow.
//
// A client with a point list takes its settings and point list only at Load
// Configuration; Start starts what was loaded. A setting or point edited
// after the load would reach nothing, so Start refuses while the grids no
// longer show what was loaded, and the user loads again. A client that
// generates its points builds and loads its settings at every Start, so its
// edits take effect there. Either way the overview, the data-object window
// and the command windows show the server the client is connected to, or
// will connect to at Start, and commands go to that connection.
//
// GUI thread only.
#ifndef TESSIVAR_CONFIG_LOADED_CONFIGURATION_H
#define TESSIVAR_CONFIG_LOADED_CONFIGURATION_H

#include <QString>

#include "kalvor/kalvor_records.h"

namespace tessivar {

// After a successful KalvorLoadConfiguration, while the built records are
// still attached to the slot's record: keeps what was loaded and the grid
// texts it came from.
void RememberLoadedConfiguration(int slot);
// The library object holds no configuration of the program's any more.
void ForgetLoadedConfiguration(int slot);
// The user switched "Auto Generate Kalvor Data Objects": what was loaded
// is of the other mode, or its point list and stations were reset.
void NoteModeSwitch(int slot);

// What a client with a point list would start differently from what its
// grids show: "the setting \"Auto Generate Kalvor Data Objects\"" when the
// mode was switched since the load (the switch itself rewrites rows the
// user never touched), else "the setting \"caption\"" of the first setting
// whose text changed since the load, else "the point list" when a finished
// point row changed, came or went (rows without a type do not count: Load
// Configuration drops them). Empty when nothing changed or nothing was
// loaded.
QString ChangedSinceLoad(int slot);

// A server as a window shows it.
struct ServerEndpoint {
    QString address;
    QString port;
    bool operator==(const ServerEndpoint &) const = default;
};

// The loaded settings a client's windows follow: while its object runs, and
// while it keeps the point list that was loaded (its edits wait for the next
// load). Null when they follow the settings grid: nothing loaded, a client
// that generates its points and takes its settings at the next Start, or a
// mode switched since the load (only a new load starts again).
const ClientServerSettings *FollowedConfiguration(int slot);

// The server of the client's connection: the followed configuration's, else
// settings rows 1 and 2.
ServerEndpoint ClientServer(int slot);

// The overview row's server columns: ClientServer, the server the client
// is connected to or will connect to. Called wherever that can change: a
// state shown after a load, start or stop, a settings edit, a new client.
void ShowClientServer(int slot);

}  // namespace tessivar

#endif
