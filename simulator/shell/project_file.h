// The project file: every client's 46 settings and its point list as text,
// one value per line.
//
//   N                       number of clients, 1..50
//   then per client, in slot order:
//     46 lines              the values of settings rows 1..46
//     R                     the point list's row count, header included
//     (R - 1) x 10 lines    each point row's columns 0..9
//
// Lines end in CR LF when written; LF alone, a byte-order mark and blanks
// around a value are accepted when read. Nothing follows the last client.
// The text is UTF-8, or what a byte-order mark names; a file with no
// well-formed multi-octet UTF-8 sequence at all is Latin-1 (written by an
// older 8-bit program). A file is read whole and checked before anything
// of it is used, so a damaged file changes nothing.
#ifndef TESSIVAR_SHELL_PROJECT_FILE_H
#define TESSIVAR_SHELL_PROJECT_FILE_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tessivar {

inline constexpr char kProjectExtension[] = ".kalvorclientsim";
inline constexpr int kProjectMaxClients = 50;
inline constexpr int kProjectSettingsLines = 46;
inline constexpr int kProjectPointColumns = 10;
// A line holds fewer characters than this.
inline constexpr int kProjectLineLimit = 999;
// No point list can be longer: the library counts a client's points in 16
// bits. Keeps a damaged count from making a grid of millions of rows.
inline constexpr int kProjectMaxPointRows = 65535;
// Far above 50 clients with 500 points each (about 4 MB).
inline constexpr qint64 kProjectMaxFileSize = 16 * 1024 * 1024;

struct ProjectClient {
    QStringList settings;       // rows 1..46
    QList<QStringList> points;  // point rows 1..R-1, columns 0..9 each
};

struct Project {
    QList<ProjectClient> clients;
};

// The file's text: CR LF after every line.
QByteArray FormatProject(const Project &project);

// A value that the format cannot hold (a line break, or kProjectLineLimit
// characters or more): where it is. Row is the settings row 1..46, or the
// point row with its column.
struct ProjectValuePlace {
    int client;  // index in the project
    bool pointList;
    int row;
    int col;
};
std::optional<ProjectValuePlace> FindUnwritableValue(const Project &project);

// The project in a file's bytes; nothing when the file is damaged: empty,
// too large, a count that is not 1..50, a client cut short, a point count
// that is not a number from 0 to kProjectMaxPointRows + 1, a line that is
// too long, a text that cannot be read as it was written.
std::optional<Project> ParseProject(const QByteArray &bytes);
// The same, calling `progress` now and then with the share of the file
// read so far (0..1000); when it answers false the reading stops and gives
// nothing. Safe on any thread.
using ProjectParseProgress = std::function<bool(int permille)>;
std::optional<Project> ParseProject(const QByteArray &bytes, const ProjectParseProgress &progress);

// How the octets of a file without a byte-order mark read: UTF-8 when
// every octet above 127 belongs to a well-formed UTF-8 sequence, Latin-1
// when none does, and Mixed (damaged: either reading would change some of
// its text) when both kinds occur.
enum class ProjectTextKind { Utf8, Latin1, Mixed };
ProjectTextKind ClassifyProjectText(QByteArrayView bytes);

// The leading decimal number of a line (blanks and a sign before it, any
// text after it), as the project's counts are read; nothing when the line
// does not start with one. Numbers beyond 32 bits saturate.
std::optional<long long> LeadingNumber(const QString &line);

}  // namespace tessivar

#endif
