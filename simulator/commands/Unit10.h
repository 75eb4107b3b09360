// The station-command worker: each press of a send button of a
// station-command window runs one command on a thread of its own, counted
// as a worker of the window's client (shell/client_workers.h). The window
// reads every input on the GUI thread when Send is pressed; the worker
// builds the library's records from them, makes the one blocking library
// call, formats the result line and hands it back to the GUI thread, where
// it replaces the text of the page's result label. The worker touches no
// widget and never waits for the GUI thread.
#ifndef TESSIVAR_COMMANDS_UNIT10_H
#define TESSIVAR_COMMANDS_UNIT10_H

#include <QDateTime>
#include <QString>
#include <array>

#include "kalvor/kalvor.h"

namespace tessivar {

// The pages of the station-command window, in page order.
enum StationPage : int {
    kPageGeneralInterrogation = 0,
    kPageCounterInterrogation = 1,
    kPageClockSync = 2,
    kPageResetProcess = 3,
    kPageTestCommand = 4,
    kPageFileRead = 5,
    kPageDirectoryRead = 6,
    kPageChangeLinkMode = 7,
    kStationPageCount = 8,
};

// One command's inputs, read on the GUI thread when Send is pressed.
struct StationCommandInputs {
    int page = kPageGeneralInterrogation;
    std::array<char, 16> ipAddress{};  // settings row 1, terminated
    u16 port = 0;                      // settings row 2
    u16 commonAddress = 0;             // the page's station address; 0 on page 7
    u32 ioa = 0;                       // pages 5 and 6
    u16 fileName = 0;                  // page 5
    QString choice;                    // the combo text of pages 0, 1 and 7
};

// Qualifier of interrogation from a text of the general-interrogation list,
// counter-interrogation request from one of the counter list, link mode
// from "DATA_MODE" / "TEST_MODE": whole text against whole text, any case.
// A text that is no item gives 0.
u32 InterrogationQualifier(const QString &text);
u32 CounterInterrogationQualifier(const QString &text);
u32 LinkMode(const QString &text);

// The records a sender fills, zeroed first.
struct StationCommandRecords {
    PointAddress address;
    PointValue value;
    WriteParams write;
    u32 linkMode;
};
// `now` is the local time of preparation; only whole seconds are sent.
StationCommandRecords BuildStationCommand(const StationCommandInputs &inputs, const QDateTime &now);

// The page's library call with the records (any thread).
i16 CallStationCommand(KalvorObject *handle, const StationCommandInputs &inputs,
                       const StationCommandRecords &records, i16 *errorValue);

// The page's result line: its failure format when the code is not 0, its
// success format otherwise.
QString StationResultLine(int page, const QString &timeText, i16 code, i16 value);

// The time of day as the result lines show it: the locale's long time
// format without a zone name.
QString ResultTimeText(const QTime &time);

// Starts the worker for slot q's library object (GUI thread). Its line goes
// to the result label of the page in slot q's station-command window, and
// is dropped if the client is deleted before it arrives.
void StartStationCommand(int slot, KalvorObject *handle, const StationCommandInputs &inputs);

}  // namespace tessivar

#endif
