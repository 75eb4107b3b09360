// The two states of a client, chosen by settings row 45 "Auto Generate
// Kalvor Data Objects": automatic ("TRUE": the library reports every object
// it receives; no point list, no configuration page) and configured (any
// other text: the client expects the points of its point list).
#ifndef TESSIVAR_CONFIG_AUTO_GENERATE_H
#define TESSIVAR_CONFIG_AUTO_GENERATE_H

namespace tessivar {

// What a state change does to the station rows 4..9.
enum class StationRows {
    Reset,  // the user switched: rows get the state's values
    Keep,   // a project is being read: the values stay as read
};

// The user's edit of row 45: stops a running client first (nothing changes
// when the status query or the stop fails), then applies the state that
// the row now names.
void SwitchAutoGenerate(int slot);

// The windows of slot q in one state or the other.
void ApplyAutomaticState(int slot, StationRows rows);
void ApplyConfiguredState(int slot, StationRows rows);

}  // namespace tessivar

#endif
