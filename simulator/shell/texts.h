// Every text the program shows or writes, exactly as the user sees it:
// spellings, blanks and line breaks are the program's own and are kept.
// Grouped by the window or action that uses them.
#ifndef TESSIVAR_SHELL_TEXTS_H
#define TESSIVAR_SHELL_TEXTS_H

#include <array>

namespace tessivar::txt {

// ---------------------------------------------------------------- program
inline constexpr char kProgramVersion[] = "21.04.008";
inline constexpr char kApplicationTitle[] = "IEC 60870-5-104 Client Sim";
// Caption of the program's own message boxes.
inline constexpr char kCaption[] = "DIZ 60870-5-104 Azuzez Ozaredoze";
inline constexpr char kMainCaptionUntitled[] = "DIZ 60870-5-104 Azuzez Ozaredoze - Untitled";
inline constexpr char kMainCaptionPrefix[] = "DIZ 60870-5-104 Azuzez Ozaredoze - ";

// ------------------------------------------------------------ main window
inline constexpr char kAddClient[] = "Add Client";
inline constexpr char kAddClientHint[] = "add a new Kalvor Client";
inline constexpr char kDeleteClient[] = "Delete Client";
inline constexpr char kDeleteClientHint[] = "Delete a Kalvor Client node";
inline constexpr char kSimulator[] = "Simulator";  // root node and overview page
inline constexpr char kMenuMain[] = "Main";
inline constexpr char kMenuNew[] = "New";
inline constexpr char kMenuOpen[] = "Open";
inline constexpr char kMenuSave[] = "Save";
inline constexpr char kMenuExit[] = "Exit";
inline constexpr char kMenuHelp[] = "Help";
inline constexpr char kMenuUserManual[] = "User Manual ";
inline constexpr char kMenuInteroperability[] = "Interoperability";
inline constexpr char kMenuOnlineDriverManual[] = "Online Driver Manual";
inline constexpr char kMenuVideoTutorial[] = "Video Tutorial";
inline constexpr char kMenuWebsiteContact[] = "Website Contact";
inline constexpr char kMenuVersion[] = "Version";
inline constexpr char kMenuCheckForUpdates[] = "Check for Updates";
inline constexpr char kClockFormat[] = "dd/MM/yyyy HH:mm:ss";  // "dd/mm/yyyy hh:nn:ss"
inline constexpr char kNothingSelected[] = "Nothing selected ! ";
inline constexpr char kSaveQuestionExit[] = "Do you like to Save the Current Project ?";
// New and Open ask the same as Exit.
inline constexpr const char *kSaveQuestion = kSaveQuestionExit;
inline constexpr char kSaveQuestionClose[] = "Do you like to Save the Current Project ? ";
// Project file.
inline constexpr char kNothingToSave[] = " Sorry, Nothing to save in the project ";
inline constexpr char kFileNotOpened[] = " Sorry, The file could not be opened ";
inline constexpr char kProjectCorrupted[] = " Sorry, Project file correpted ";
inline constexpr char kSaveFilter[] = "IEC 104 client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|";
inline constexpr char kOpenFilter[] = "IEC 104 Client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|";
// Not in the original, which reported success whatever the write did.
inline constexpr char kFileNotWritten[] = " Sorry, The file could not be written ";
// Not in the original, which opened a file without a word and with the
// window frozen: the progress dialog of Open, while the file is read and
// checked (Cancel leaves the project as it was), then while the clients are
// added ("Adding client " + n + " of " + count).
inline constexpr char kOpenReading[] = "Reading and checking the project file ...";
inline constexpr char kOpenAdding[] = "Adding client ";
inline constexpr char kOpenAddingOf[] = " of ";
// Not in the original, whose Save held the window until the file was
// written: the progress dialog of Save, while the project is checked and
// while its file is written, and the message after its Cancel.
inline constexpr char kSaveChecking[] = "Checking the project ...";
inline constexpr char kSaveWriting[] = "Writing the project file ...";
inline constexpr char kSaveCancelled[] = " Sorry, Nothing was saved: the save was cancelled ";
// A value the file cannot hold: + client name and where.
inline constexpr char kValueNotSavable[] =
    " Sorry, The project could not be saved: a value holds a line break or is 999 characters or longer, in ";
inline constexpr char kValuePlaceSettings[] = " settings row ";
inline constexpr char kValuePlacePoints[] = " point-list row ";
inline constexpr char kValuePlaceColumn[] = " column ";
// Not in the original, whose Save wrote any size while its Open refused
// what it could not hold as damaged: a project beyond what a file may hold
// (kProjectMaxPointRows, kProjectMaxChars). Save: %1 the client's name, %2
// its rows, %3 the limit; or %1 the characters, %2 the limit. Open: %1 the
// rows, %2 the characters.
inline constexpr char kRowsNotSavable[] =
    " Sorry, The project could not be saved: %1 has %2 point rows, a project file holds at most %3 per client ";
inline constexpr char kCharsNotSavable[] =
    " Sorry, The project could not be saved: its values hold %1 characters, a project file holds at most %2 in all ";
inline constexpr char kProjectTooLarge[] =
    " Sorry, The project file is too large: this program opens at most %1 point rows per client and %2 characters "
    "of values in all ";
inline constexpr char kStackVersion[] = "IEC 104 stack Version : ";
inline constexpr char kStackBuildTime[] = "IEC 104 Stack build time : ";
// Version message: kVersionLine1 + version, then "\r\n" before each further line.
inline constexpr char kVersionLine1[] = "Simulator Version:  ";
inline constexpr char kVersionBuildOn[] = "Simulator Build on:";
inline constexpr char kLineBreak[] = "\r\n";

// Closing dialog.
inline constexpr char kClosingText[] = " Thank you for using IEC 104 Client simulator";
inline constexpr char kClosingVisit[] = "Visit -";
inline constexpr char kClosingButton[] = "Ok";

// Help documents, opened from the folder "help" under the working directory.
inline constexpr char kHelpFolder[] = "help";
inline constexpr char kUserManualFile[] = "Quorvane-IEC-60870-5-104-Client-Simulator-User-Manual.pdf";
inline constexpr char kInteroperabilityFile[] = "Quorvane-IEC-60870-5-104-Client-Interoperability.pdf";
inline constexpr char kShellExecuteFailed[] = "Error ShellExecuteA , errorcode: ";
// The product's web pages: the online driver manual and the link of the
// closing dialog open the product page.
inline constexpr char kProductWebPage[] = "https://www.quorvane.com/iec-60870-5-104-client-simulator";
inline constexpr char kVideoTutorialPage[] = "https://www.quorvane.com/videos/iec-60870-5-104-client-simulator";
inline constexpr char kContactWebPage[] = "https://www.quorvane.com/contact";

// Update check: one HTTP/1.1 request to port 80 of the update host.
inline constexpr char kUpdateHost[] = "update.quorvane.com";
// The environment variable that names another update host.
inline constexpr char kUpdateHostVariable[] = "TESSIVAR_UPDATE_HOST";
inline constexpr char kUpdatePath[] = "/version/kalvor-latest-version.txt?view=SIMPLETEXT";
// Path, then host.
inline constexpr char kUpdateRequestFormat[] = "GET /%s HTTP/1.1\r\nHost: %s\r\nContent-Type: text/plain\r\n\r\n";
inline constexpr char kUpdateStatusLine[] = "HTTP/1.1 200 OK";
inline constexpr char kUpdateLengthHeader[] = "Content-Length:";
inline constexpr char kUpdateLength[] = "9";
inline constexpr char kUpdateFailed[] = "Unable to connect Webserver, Please try again later";
inline constexpr char kUpdateLatest[] =
    "You are already running latest version of simulator. If any updates available, We will intimate to you";

// ------------------------------------------------------------------ splash
inline constexpr char kSplashImageFolder[] = "image";
inline constexpr char kSplashImage1[] = "substation image.bmp";
inline constexpr char kSplashImage2[] = "104w320x220.bmp";
inline constexpr char kSplashProduct[] = "Quorvane";
inline constexpr char kSplashSubtitle[] = "Client / Master Simulator";
// Program version, build date, build time, stack version text, stack build-time text.
inline constexpr char kSplashFormat[] = "Simulator Version: %s\nSimulator Build on: %s %s \n%s %s \n";

// ---------------------------------------------------------------- overview
inline constexpr char kOverviewCaption[] = "simulatorform";
inline constexpr char kTotalClientCount[] = "Total Client Count -";
inline constexpr std::array<const char *, 5> kOverviewHeader = {
    "S.No", "Client Name", "Status", "Connect Server IP Address", "Connect Server Port Number"};

// Display names of the stack object states 0..5.
inline constexpr std::array<const char *, 6> kClientNodeStateNames = {
    "Undefined", "Created", "Loaded", "Running", "Stopped", "Freed"};

// --------------------------------------------------- client nodes and pages
// Kinds 0..4 of a client's tree nodes and tab pages, each followed by n.
inline constexpr std::array<const char *, 5> kClientNodePrefix = {
    "KALVOR_CLIENT_", "Configuration_", "Data_Objects_", "Traffic_", "Log_"};
inline constexpr char kStationNodePrefix[] = "Station";  // "Station" k "_" n

// Adding and deleting clients.
inline constexpr char kVersionMismatch[] = " Error: IEC 60870-5-104 Library Version Number Mismatch";
inline constexpr char kClientLimit[] = "Can not add another client node, Reached the limit";
inline constexpr char kNothingToDeleteInProject[] = " Nothing to delete in the project";
inline constexpr char kNothingToDelete[] = " Nothing to delete ";
inline constexpr char kLogClientCreated[] = ":IEC 104 Client Node Created";

// ---------------------------------------------------- failed library calls
// "Error " + call + "() failed \n errorcode : " + code + separator + code text
// + "\n error value : " + value + separator + value text. Each place names
// its own call spelling and separators.
struct FailureFormat {
    const char *call;
    const char *codeSeparator;
    const char *valueSeparator;
};
inline constexpr char kFailurePrefix[] = "Error ";
inline constexpr char kFailureCode[] = "() failed \n errorcode : ";
inline constexpr char kFailureValue[] = "\n error value : ";

namespace fail {
// Adding a client.
inline constexpr FailureFormat kCreate{"kalvorCreate", "  ", "  "};
// Status with a tab after the code (deleting a client; Start, Stop and Load
// after a failed step).
inline constexpr FailureFormat kStatusTab{"GetKalvorObjectStatus", "\t", "  "};
// Status with two blanks (the auto-generate switch; Start after a reload).
inline constexpr FailureFormat kStatus{"GetKalvorObjectStatus", "  ", "  "};
// Stop with one blank before the value text (deleting a client, the
// auto-generate switch).
inline constexpr FailureFormat kStopOneBlank{"KalvorStop", "  ", " "};
// Stop with a tab before the value text (Load Configuration).
inline constexpr FailureFormat kStopTab{"KalvorStop", "  ", "\t"};
// Stop Communication.
inline constexpr FailureFormat kStop{"KalvorStop", "  ", "  "};
inline constexpr FailureFormat kFree{"KalvorFree", "  ", "  "};
inline constexpr FailureFormat kStart{"KalvorStart", "  ", "  "};
// Load Configuration.
inline constexpr FailureFormat kLoad{"KalvorLoadConfiguration", "  ", "  "};
// The reload of Start Communication.
inline constexpr FailureFormat kReload{"KalvorLoadConfiguration", "\t", "  "};
}  // namespace fail

// ------------------------------------------------------ settings (TForm2)
inline constexpr char kSettingsCaption[] = "serverform";
inline constexpr char kSettingsDetails[] = "Details";
inline constexpr char kSettingsHeaderItem[] = "Item";
inline constexpr char kSettingsHeaderValue[] = "Description & Value";
// An editor asked for a row outside 1..46: text + row + "Acol" + column.
inline constexpr char kSettingsBadCell[] = "something went wrong in server config arow";
inline constexpr char kSettingsBadCellCol[] = "Acol";
inline constexpr char kSettingsKMessage[] = "Please check the k value 1 - 32767, default 12";
inline constexpr char kSettingsServerAddressMessage[] =
    "Please check the Server IP Address, a host's address such as 10.0.0.1 (four numbers 0 - 255, not 0.x.x.x "
    "but 0.0.0.0 for this computer, nothing from 224 up), default 127.0.0.1";
// Where the folder dialog of the file-transfer directory starts (the
// original started at the root of drive C).
inline constexpr char kSettingsFolderStart[] = "/";
inline constexpr char kStopSuccessLog[] = ":Stop Success - IEC 104 Client Node State - Stopped";

// ---------------------------------------------------- point list (TForm4)
inline constexpr char kPointListCaption[] = "configform";
inline constexpr char kAddRow[] = "Add Row";
inline constexpr char kAddRowHint[] = "Add a new row in the configuration window";
inline constexpr char kDeleteRow[] = "Delete Row";
inline constexpr char kDeleteRowHint[] = "Delete a row in the configuration window";
inline constexpr char kLoadConfiguration[] = "Load Configuration";
inline constexpr char kLoadConfigurationHint[] = "Load Configuration and create database";
inline constexpr std::array<const char *, 10> kPointListHeader = {
    " S.No ", " IEC 60870-5 group to Choose ", " Event Report Type Id ", " Starting IOA ", " Range ",
    " IEC870COTCause ", " Control Model Configuration ", " SBO TimeOut ", "   Kind of Parameter - KPA   ",
    " Common Address "};
// Checks of the point-list cells.
inline constexpr char kCotTotalsMessage[] = "please check the COT, for intragated totals COT must be  from 37 to 41";
inline constexpr char kCotMessage[] = "please check the COT";
inline constexpr char kIoaMessage[] = "Please check the Information Object Address value must be 1 - 16777215";
inline constexpr char kRangeMessage[] = "Please check the range value must be 1 - 1000";
inline constexpr char kStatusOnlyMessage[] = "For Control Typeid -> STATUS_ONLY not applicable";
inline constexpr char kCommonAddressMessage[] = "Please check common address must same with configuration";

// ---------------------------------------- building and loading a configuration
// + the slot number.
inline constexpr char kNullHandle[] = "myserver null , ";
inline constexpr char kObjectsNoMemory[] = " Error: Not enough memory to alloc objects";
inline constexpr char kPointLimit[] = "Total point count exceeds 500, please reconfigure the point list";
// A value the configuration records cannot hold is refused by name rather
// than cut to its field or wrapped to its low bits.
// Settings: caption + kValueIs + "'text'" + kNotANumberFrom + min + kTo + max.
inline constexpr char kSettingRefused[] = "Please check the setting \"";
inline constexpr char kValueIs[] = "\": the value '";
inline constexpr char kNotANumberFrom[] = "' is not a number from ";
inline constexpr char kTo[] = " to ";
// Texts: caption + kValueIs + "'text'" + kLongerThan + octets + kOctets (the
// field holds octets; a character may take several).
inline constexpr char kLongerThan[] = "' is longer than ";
inline constexpr char kOctets[] = " octets";
// Addresses: caption + kValueIs + "'text'" + kNotAnAddress.
inline constexpr char kNotAnAddress[] = "' is not the IP address of a host, such as 10.0.0.1";
// Lists: caption + kValueIs + "'text'" + kNotAnItem + the items.
inline constexpr char kNotAnItem[] = "' is not one of ";
// Point cells: kPointRefused + row + kPointColumn + header + kValueIs ...
inline constexpr char kPointRefused[] = "Please check the point list row ";
inline constexpr char kPointColumn[] = ", column \"";
// Start of a client whose point list or settings changed after the load:
// kNotStarted + what (kChangedSetting + caption + "\"", or kChangedPointList)
// + kChangedAfterLoad + "Configuration_" + n + kToStartWithIt.
inline constexpr char kNotStarted[] = "Not started: ";
inline constexpr char kChangedSetting[] = "the setting \"";
inline constexpr char kChangedPointList[] = "the point list";
inline constexpr char kChangedAfterLoad[] =
    " was changed after the configuration was loaded. Load the configuration again (Load Configuration on ";
inline constexpr char kToStartWithIt[] = ") to start with the changes.";
// The state report's log lines: prefix + the state's name.
inline constexpr char kLogStopFailed[] = ":Stop failed - IEC 104 Client Node State - ";
inline constexpr char kLogStopSuccess[] = ":Stop Success - IEC 104 Client Node State - ";
inline constexpr char kLogRunningWord[] = "running";
// Load failed: for state 0, then for states 1..5 (no blank after the dash).
inline constexpr char kLogLoadFailedUndefined[] = ":Load config failed - IEC 104 Client Node State - ";
inline constexpr char kLogLoadFailed[] = ":Load config failed -IEC 104 Client Node State - ";
inline constexpr char kLogLoadSuccess[] = ":Load config Success - IEC 104 Client Node State - ";
// Start and Stop Communication: prefix + the state's name.
inline constexpr char kLogReloadFailed[] = ":Load config failed - IEC 104 Client Node State - ";
inline constexpr char kLogStartFailed[] = ":Start failed - IEC 104 Client Node State - ";
// Start succeeded: for Undefined and Created (a blank after the colon), then
// for the other states.
inline constexpr char kLogStartSuccessEarly[] = ": Start Success - IEC 104 Client Node State - ";
inline constexpr char kLogStartSuccess[] = ":Start Success - IEC 104 Client Node State - ";
// After a refused load, when the library still holds the configuration it
// had before.
inline constexpr char kLogEarlierConfigurationKept[] =
    ":Load config failed - the configuration loaded before stays in use";

// ------------------------------------------------- data objects (TForm5)
inline constexpr char kDataObjectsCaption[] = "Data Objects";
inline constexpr char kStatusDisconnectedDesign[] = "Server Status -Disconnected";
inline constexpr char kStatusHint[] = "TCP Connection Status";
inline constexpr char kStartCommunication[] = "Start Communication";
inline constexpr char kStartCommunicationHint[] = "Start Data Communication";
inline constexpr char kStopCommunication[] = "Stop Communiction";
inline constexpr char kStopCommunicationHint[] = "Stop Data Coomunication";
inline constexpr char kStationCommands[] = "Station Commands";
inline constexpr char kPointCommand[] = "Point Command";
// The station-command submenu: component name and caption, in menu order.
struct MenuItemText {
    const char *name;
    const char *caption;
};
inline constexpr std::array<MenuItemText, 8> kStationCommandItems = {{
    {"GeneralInterrogation1", "General Interrogation"},
    {"CounterInterrogation1", "Counter Interrogation"},
    {"Clocksync1", "Clock sync"},
    {"resetcommand1", "Reset process"},
    {"testcommand1", "Test command"},
    {"FileRead1", "File Read"},
    {"DirectoryRead1", "Directory Read"},
    {"ChangeLinkMode1", "Change Link Mode"},
}};
// The display of an update whose row names no type it can format: type 0,
// then any other type outside the display families.
inline constexpr char kUpdateInvalidTypeId[] = " in update data from callback invalid  typeid match";
inline constexpr char kUpdateNotImplemented[] = " Need to do the update from callback to monitoring information";
// Not the system's own: while one of those boxes is open (or after one was
// shown for the client since its start) the repeats go to its log: ":" + text.
inline constexpr char kUpdateRefusalLogPrefix[] = ":";
// Not the system's own: a value with fewer bytes than its type has (the
// bytes present, the bytes the type has).
inline constexpr char kValueSizeMismatch[] = "invalid data size %1, expected %2";
// The tree's filters, for a node name they do not know: + the name.
inline constexpr char kNoStationNodeMatch[] = "can not find string match in station node:";
inline constexpr char kNoGroupNodeMatch[] = "can not find string match :";
inline constexpr std::array<const char *, 13> kDataObjectHeader = {
    " S.No ",
    " Server IP Address ",
    " Port ",
    " Common Address ",
    " Event Report Type Id ",
    "....IOA....",
    "---.............................Value.............................---",
    ".......Quality Bits.......",
    "---............Time Stamp............---",
    "  IEC870 COT Cause  ",
    " Control Model",
    " SBO TimeOut ",
    " Kind of Parameter - KPA ",
};

// TypeIdNames: the texts naming a type identification in the grids, the
// callbacks and the command windows, by id.
struct TypeIdName {
    unsigned id;
    const char *name;
};
inline constexpr std::array<TypeIdName, 37> kTypeIdNames = {{
    {1, "M_SP_NA_1"},   {3, "M_DP_NA_1"},   {5, "M_ST_NA_1"},   {7, "M_BO_NA_1"},   {9, "M_ME_NA_1"},
    {11, "M_ME_NB_1"},  {13, "M_ME_NC_1"},  {15, "M_IT_NA_1"},  {21, "M_ME_ND_1"},  {30, "M_SP_TB_1"},
    {31, "M_DP_TB_1"},  {32, "M_ST_TB_1"},  {33, "M_BO_TB_1"},  {34, "M_ME_TD_1"},  {35, "M_ME_TE_1"},
    {36, "M_ME_TF_1"},  {37, "M_IT_TB_1"},  {38, "M_EP_TD_1"},  {39, "M_EP_TE_1"},  {40, "M_EP_TF_1"},
    {45, "C_SC_NA_1"},  {46, "C_DC_NA_1"},  {47, "C_RC_NA_1"},  {48, "C_SE_NA_1"},  {49, "C_SE_NB_1"},
    {50, "C_SE_NC_1"},  {51, "C_BO_NA_1"},  {58, "C_SC_TA_1"},  {59, "C_DC_TA_1"},  {60, "C_RC_TA_1"},
    {61, "C_SE_TA_1"},  {62, "C_SE_TB_1"},  {63, "C_SE_TC_1"},  {64, "C_BO_TA_1"},  {110, "P_ME_NA_1"},
    {111, "P_ME_NB_1"}, {112, "P_ME_NC_1"},
}};

// ------------------------------------------- traffic and log (TForm6, 7)
inline constexpr char kTrafficCaption[] = "traffic";
inline constexpr char kLogCaption[] = "Log";
inline constexpr char kClear[] = "Clear";
inline constexpr char kSave[] = "Save";
inline constexpr char kTrafficClearHint[] = "Clear the traffic window";
inline constexpr char kTrafficSaveHint[] = "Save the traffic data in to a file";
inline constexpr char kLogClearHint[] = "Clear the log window";
inline constexpr char kLogSaveHint[] = "Save the log file in to a file";

// Saving a traffic or log window.
inline constexpr char kTrafficSaveFilter[] = "traffic Files (*.txt)|*.txt|";
inline constexpr char kLogSaveFilter[] = "log Files (*.txt)|*.txt|";
inline constexpr char kSaveExtension[] = ".txt";
// The class library's message of a file it could not write: name, reason.
inline constexpr char kCannotCreateFile[] = "Cannot create file \"%1\". %2";
// The first line a window shows (and saves) once it has dropped its oldest
// lines: how many, then its limits of lines and characters.
inline constexpr char kDroppedLinesNotice[] =
    "[%1 older lines were dropped: this window keeps only its newest %2 lines or %3 characters]";

// ------------------------------------------------------ library callbacks
// Update callback: the log lines of one update.
inline constexpr char kUpdateFromServer[] = ":Data Update from Server";
inline constexpr char kUpdateAddressNull[] = "Data Attribute ID is NULL";
inline constexpr char kUpdateValueNull[] = "Data is NULL";
inline constexpr char kUpdateServer[] = "Server IP Address - %s port number - %u ";
inline constexpr char kUpdatePoint[] = "Common Address %u Typeid ID is  %u IOA %u ";
inline constexpr char kUpdateDataType[] = "Datatype->%d Datasize->%d  ";
inline constexpr char kUpdateDataUnsigned[] = "Data : %u";
inline constexpr char kUpdateDataSigned[] = "Data : %d";
inline constexpr char kUpdateDataFloat[] = "Data : ";  // + six decimals in the user's form
inline constexpr char kUpdateDataInvalid[] = "\r\nprint invalid data type";
inline constexpr char kUpdateDate[] = "Date : %u-%u-%u  DOW -%u";
inline constexpr char kUpdateTime[] = "Time : %u:%02u:%02u:%03u:%03u";
inline constexpr char kUpdateCause[] = "COT  %u KPA %u ";
inline constexpr char kUpdateRowNotImplemented[] = ":  cbUPDATE() match row need to implement ";
// Names of the quality bits 0x1 .. 0x100, lowest first, in one line.
inline constexpr std::array<const char *, 9> kQualityFlagNames = {
    "IEC_INVALID_FLAG",          " IEC_NONTOPICAL_FLAG",  " IEC_SUBSTITUTED_FLAG",
    " IEC_BLOCKED_FLAG",         " IEC_OVERFLOW_FLAG",    " IEC_Elapsed time_FLAG",
    " IEC_Transient_State_FLAG", " IEC_Counter_Adjusted_FLAG", " IEC_Carry_FLAG"};
// Not the system's own: a grid that reached its limit of rows made by
// automatic generation (the number of rows).
inline constexpr char kDataObjectGridFull[] =
    ":Data object grid holds %1 rows, the most it takes: new points are only logged";

// Debug callback: one traffic line.
inline constexpr char kTrafficPeer[] = " IP Address %s Port number %u";
inline constexpr char kTrafficSent[] = ":  T -> ";
inline constexpr char kTrafficReceived[] = ":  R <-";
inline constexpr char kTrafficError[] = ":Error message %s";
inline constexpr char kTrafficErrorCode[] = "  ErrorCode %d - %s";
inline constexpr char kTrafficErrorValue[] = "  ErrorValue %d - %s";

// Directory callback: log lines, then per file three log lines and a line
// of the station-command window's directory memo.
inline constexpr char kDirectoryResponse[] = "Directory Response from Server";
inline constexpr char kDirectoryServerIp[] = "\r\nServer ip %s";
inline constexpr char kDirectoryServerPort[] = "\r\nServer port %u";
inline constexpr char kDirectoryCommonAddress[] = "\r\nServer Common Address %u";
inline constexpr char kDirectoryPoint[] = "\r\n Data Attribute ID is  %u IOA %u ";
inline constexpr char kDirectoryFileCount[] = "\r\n Number Of Files in the Directory :%u";
inline constexpr char kDirectoryEntry[] = "\r\n Object Index:%u\tFile Name:%u\tSizeofFile:%lu";
inline constexpr char kDirectoryEntryTime[] = "\n Time:%02d:%02d:%02d:%02d:%02d";
inline constexpr char kDirectoryEntryDate[] = " Date:%02d:%02d:%04d:%02d\n";
inline constexpr char kDirectoryMemoLine[] =
    "\n File Name:%u\tSizeofFile:%lu  Time:%02d:%02d:%02d:%02d:%02d Date:%02d:%02d:%04d:%02d";

// Connection-status callback: log lines and the status button.
inline constexpr char kStatusChange[] = ":Client Connection status Change ";
inline constexpr char kStatusServerIp[] = "Server IP Address %s ";
inline constexpr char kStatusServerPort[] = "Server Port Number %u";
inline constexpr char kStatusConnected[] = "Connected";
inline constexpr char kStatusDisconnected[] = "Disconnected";
inline constexpr char kStatusButtonConnected[] = "Server Status - Connected";
inline constexpr char kStatusButtonDisconnected[] = "Server Status - Disconnected";

// --------------------------------------------- station commands (TForm8)
inline constexpr char kStationCommandsCaption[] = "Station Commands";
inline constexpr char kServerIpCaption[] = "Server IP :";
inline constexpr char kPortCaption[] = "Port :";
inline constexpr char kStationAddressCaption[] = "Station Address :";
inline constexpr char kServerIpDesign[] = "server ipaddress";
inline constexpr char kServerPortDesign[] = "server port number";
inline constexpr char kInterrogationGroupCaption[] = "Interrogation Group";
inline constexpr char kIoaCaption[] = "IOA";
inline constexpr char kFileNameCaption[] = "File Name";
inline constexpr char kLinkModeCaption[] = "Link Mode";
inline constexpr char kMemoDesign[] = "Memo1";
// The general-interrogation and counter-interrogation lists
// (InterrogationQualifierTexts): the number after "=" is the qualifier.
inline constexpr std::array<const char *, 17> kGeneralInterrogationTexts = {
    "INROGEN = 20", "INRO1   = 21", "INRO2   = 22", "INRO3   = 23", "INRO4   = 24", "INRO5   = 25",
    "INRO6   = 26", "INRO7   = 27", "INRO8   = 28", "INRO9   = 29", "INRO10  = 30", "INRO11  = 31",
    "INRO12  = 32", "INRO13  = 33", "INRO14  = 34", "INRO15  = 35", "INRO16  = 36"};
inline constexpr std::array<const char *, 5> kCounterInterrogationTexts = {
    "REQCOGEN= 37", "REQCO1  = 38", "REQCO2  = 39", "REQCO3  = 40", "REQCO4  = 41"};
inline constexpr std::array<const char *, 2> kLinkModeNames = {"DATA_MODE", "TEST_MODE"};

// Page caption and send-button caption of pages 0..7.
struct PageText {
    const char *caption;
    const char *button;
};
inline constexpr std::array<PageText, 8> kStationCommandPages = {{
    {"General Interrogation", "Send General  Interrogation"},
    {"Counter Interrogation", "Send CI"},
    {"Clock Sync", "Send Clock Sync"},
    {"Reset Process", "Send Reset Process"},
    {"Test Command", "Send Test Command"},
    {"File Read", "File Read"},
    {"Directory Read", "Directory Read"},
    {"Change Link Mode", "Change Link Mode"},
}};

// Station addresses that a client with a point list does not accept: pages
// 0..3, then pages 4..6.
inline constexpr char kStationAddressBroadcastOrConfig[] =
    "Station address may be broadcast address 65535 / config station address";
inline constexpr char kStationAddressConfig[] = "Station address must any one of  config station address";

// A command that cannot be sent because a setting or an input does not fit
// the library's records: a line in the page's result label instead of the
// library's (time, the page's command as below, the text concerned).
inline constexpr std::array<const char *, 8> kStationCommandNames = {
    "C_IC_NA_1", "C_CI_NA_1", "C_CS_NA_1", "C_RP_NA_1", "C_TS_NA_1", "File read", "Dir read", "KalvorClientChangeState"};
inline constexpr char kStationRefusedPort[] =
    "\r\n%s : Error %s() failed , the port number \"%s\" of the settings is not a number from 0 to 65535";
inline constexpr char kStationRefusedAddress[] =
    "\r\n%s : Error %s() failed , the server IP address \"%s\" of the settings is longer than 15 octets";
// A page that names a server the client has no connection to: time, the
// command, the page's address and port, the client's.
inline constexpr char kStationNoConnection[] =
    "\r\n%s : Error %s() failed , this client has no connection to %s port %s (its server is %s port %s now); "
    "open the page again from the data-object window";
inline constexpr char kStationRefusedIoa[] =
    "\r\n%s : Error %s() failed , the IOA \"%s\" is not a number from 0 to 16777215";

// A command window's number field whose text does not read: the field's
// caption, its text, then (decimals) the separators it takes or the text
// written either way. Shown as a message; nothing is sent.
inline constexpr char kFieldNotWhole[] =
    "%1: \"%2\" is not a whole number. Type digits only, without separators or spaces; nothing was sent.";
inline constexpr char kFieldNotHex[] =
    "%1: \"%2\" is not a hexadecimal number. Type hexadecimal digits only, with or without \"0x\"; "
    "nothing was sent.";
inline constexpr char kFieldNotDecimal[] =
    "%1: \"%2\" is not a number. Type digits with at most one decimal separator (%3), without thousands "
    "separators or spaces; nothing was sent.";
inline constexpr char kFieldAmbiguous[] =
    "%1: \"%2\" is ambiguous, as the point may separate thousands. Type %3 for a decimal fraction, or %4 for "
    "a whole number; nothing was sent.";
// A number outside the field's range: the caption, the text, the range's
// ends.
inline constexpr char kFieldOutOfRange[] =
    "%1: \"%2\" is outside the field's range, %3 to %4; nothing was sent.";
// A decimal sent as a 32-bit float that the float cannot hold.
inline constexpr char kFieldBeyondFloat[] =
    "%1: \"%2\" is beyond the range of a 32-bit floating-point number (about %3 at most); nothing was sent.";

// The result line of pages 0..7, printf style: time of day, code, code
// text, value, value text. "\r\n" starts each line; blanks are exact.
struct ResultFormat {
    const char *failure;
    const char *success;
};
inline constexpr std::array<ResultFormat, 8> kStationResultFormats = {{
    {"\r\n %s : Error C_IC_NA_1() failed errorcode %d  -  %s , errorvalue %d  - %s",
     "\r\n %s : C_IC_NA_1() success errorcode %d - %s , errorvalue %d - %s"},
    {"\r\n %s : Error C_CI_NA_1() failed errorcode %d - %s, errorvalue %d - %s",
     "\r\n %s : C_CI_NA_1() success errorcode %d - %s,  errorvalue %d - %s"},
    {"\r\n %s : Error C_CS_NA_1() failed, errorcode %d - %s, errorvalue %d - %s",
     "\r\n %s : C_CS_NA_1() success, errorcode %d - %s, errorvalue %d - %s"},
    {"\r\n %s :  Error C_RP_NA_1() failed , errorcode %d - %s, errorvalue %d - %s",
     "\r\n %s :C_RP_NA_1() success , errorcode %d - %s, errorvalue %d - %s"},
    {"\r\n %s :  Error C_TS_NA_1() failed , errorcode %d - %s, errorvalue %d - %s",
     "\r\n%s :  C_TS_NA_1() success , errorcode %d - %s, errorvalue %d - %s"},
    {"\r\n%s : Error File read() failed , errorcode %d - %s, errorvalue %d - %s",
     "\r\n%s : File read() success , errorcode %d - %s, errorvalue %d - %s"},
    {"\r\n%s : Error Dir read() failed , errorcode %d - %s,  errorvalue %d - %s",
     "\r\n%s : Dir read() success , errorcode %d - %s,  errorvalue %d - %s"},
    {"\r\n %s : Error KalvorClientChangeState() failed , errorcode %d - %s,  errorvalue %d - %s",
     "\r\n%s : KalvorClientChangeState() success , errorcode %d - %s,  errorvalue %d - %s"},
}};

// ----------------------------------------------- point commands (TForm9)
inline constexpr char kPointCommandCaption[] = " Point Command Window";
inline constexpr char kTypeIdCaption[] = "Type id :";
inline constexpr char kIoaColonCaption[] = "IOA :";
inline constexpr char kQualifierCaption[] = "Qualifier ";
inline constexpr char kKpaCaption[] = "KPA :";
inline constexpr char kCommandTypeCaption[] = "Command type";
inline constexpr char kValueCaption[] = "Value";
// PulseQualifierNames, CommandOperationNames and KpaNames.
inline constexpr std::array<const char *, 4> kPulseQualifierNames = {"NOADDDEF", "SHORTPULSE", "LONGPULSE",
                                                                     "PERSISTANT"};
inline constexpr std::array<const char *, 5> kCommandOperationNames = {
    "SELECT", "OPERATE", "SELECT_BEFORE_OPERATE", "DEACTIVATE - SELECT", "DEACTIVATE - OPERATE"};
inline constexpr std::array<const char *, 2> kBitstringOperationNames = {"OPERATE", "DEACTIVATE - OPERATE"};
inline constexpr std::array<const char *, 5> kKpaNames = {"PARAMETER_NONE", "PARAMETER_THRESHOLDVALUE",
                                                          "PARAMETER_SMOOTHINGFACTOR", "PARAMETER_LOWLIMIT",
                                                          "PARAMETER_HIGHLIMIT"};
// The type lists of pages 0..9: the untagged type, then its time-tagged
// twin (none on the parameter pages).
inline constexpr std::array<std::array<const char *, 2>, 10> kPointCommandTypeNames = {{
    {"C_SC_NA_1", "C_SC_TA_1"},
    {"C_DC_NA_1", "C_DC_TA_1"},
    {"C_RC_NA_1", "C_RC_TA_1"},
    {"C_SE_NA_1", "C_SE_TA_1"},
    {"C_SE_NB_1", "C_SE_TB_1"},
    {"C_SE_NC_1", "C_SE_TC_1"},
    {"C_BO_NA_1", "C_BO_TA_1"},
    {"P_ME_NA_1", nullptr},
    {"P_ME_NB_1", nullptr},
    {"P_ME_NC_1", nullptr},
}};
struct PointPageText {
    const char *caption;
    const char *serverIp;   // the server-address caption of the page
    const char *button;
    const char *valueHint;  // empty: none
};
inline constexpr std::array<PointPageText, 10> kPointCommandPages = {{
    {"Single Command", "Server IP:", "Send Single Command", "0-Off , 1- On"},
    {"Double command", "Server IP:", "Send Double Command", "0-Not Permitted, 1-Off, 2-On, 3- Not Permitted"},
    {"Step Command", "Server IP:", "Send Step Position Command",
     "0-Not Permitted, 1-Next Step Lower, 2-Next Step Higher, 3- Not Permitted"},
    {"Set Point Normal", "Server IP:", "Send Set Point Noramlized Command", ""},
    {"Set Point Scale", "Server IP:", "Send Set Point Scaled Command", ""},
    {"Set Point Float", "Server IP:", "Send Set Point Float Command", ""},
    {"Bit String", "Server IP:", "Send Bit String Command", ""},
    {"P_ME_NA_1", "Server ip :", "Change Parameter Normalized Value ", ""},
    {"P_ME_NB_1", "Server IP :", "Change Parameter Scaled Value", ""},
    {"P_ME_NC_1", "Server IP :", "Change Parameter Float Value", ""},
}};

// The point-command window's answer when the data-object row's type is not
// a command type.
inline constexpr char kPointTypeMismatch[] = " in send  control typeid mismatch";

// Result lines of the point-command worker: time, code, code text, value,
// value text.
inline constexpr char kResultF2[] = "\r\n%s Command Failed , errorcode %d - %s,  errorvalue %d - %s";
inline constexpr char kResultS2[] = "\r\n%s Command Success , errorcode %d - %s,  errorvalue %d - %s";
inline constexpr char kResultF1[] = "\r\n%s Command Failed , errorcode %d - %s, errorvalue %d - %s";
inline constexpr char kResultS1[] = "\r\n%s Command Success , errorcode %d - %s, errorvalue %d - %s";
inline constexpr char kResultF0[] = "\r\n%s Command Failed, errorcode %d - %s, errorvalue %d - %s";
inline constexpr char kResultPF[] = "\r\n %s Command Failed , errorcode %d - %s, errorvalue %d - %s";
inline constexpr char kResultPS[] = "\r\n %s Command Success , errorcode %d - %s, errorvalue %d - %s";
// A command refused before it reaches the library, because a setting it
// needs cannot be sent: time, then the setting's text.
inline constexpr char kRefusedPort[] =
    "\r\n%s Command Failed , the port number \"%s\" of the settings is not a number from 0 to 65535";
inline constexpr char kRefusedAddress[] =
    "\r\n%s Command Failed , the server IP address \"%s\" of the settings is longer than 15 octets";
// A window that names a server the client has no connection to: time, the
// window's address and port, the client's.
inline constexpr char kNoConnection[] =
    "\r\n%s Command Failed , this client has no connection to %s port %s (its server is %s port %s now); "
    "open the window again from the data-object window";

}  // namespace tessivar::txt

#endif
