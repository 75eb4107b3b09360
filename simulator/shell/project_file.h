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
// older 8-bit program). A file is read a part at a time and checked whole
// before anything of it is used, so a damaged file changes nothing and
// reading holds no copy of the file, only the project it makes.
#ifndef TESSIVAR_SHELL_PROJECT_FILE_H
#define TESSIVAR_SHELL_PROJECT_FILE_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <functional>
#include <optional>

class QIODevice;

namespace tessivar {

inline constexpr char kProjectExtension[] = ".kalvorclientsim";
inline constexpr int kProjectMaxClients = 50;
inline constexpr int kProjectSettingsLines = 46;
inline constexpr int kProjectPointColumns = 10;
// A line holds fewer characters than this.
inline constexpr int kProjectLineLimit = 999;

// What a project may hold, so that every file Save writes opens again.
// The rows: the library counts a client's points in 16 bits. The
// characters: the values of every cell of a project together; 50 clients
// of 65,535 rows of the longest texts the editors offer come to about 520
// million, and the limit keeps a file of long values from taking more
// memory than a desktop has (the grids hold each character in two octets).
inline constexpr int kProjectMaxPointRows = 65535;
inline constexpr qint64 kProjectMaxChars = 600'000'000;
struct ProjectLimits {
    int pointRows = kProjectMaxPointRows;  // per client
    qint64 chars = kProjectMaxChars;       // of all values
};

struct ProjectClient {
    QStringList settings;       // rows 1..46
    QList<QStringList> points;  // point rows 1..R-1, columns 0..9 each
};

struct Project {
    QList<ProjectClient> clients;
};

// A project where it is kept (the grids, or a Project), read in place for
// writing it and checking it.
class ProjectSource {
public:
    virtual ~ProjectSource() = default;
    virtual int clientCount() const = 0;
    virtual QString setting(int client, int row) const = 0;  // row 1..46
    virtual int pointRowCount(int client) const = 0;         // header not counted
    // Row 1.., column 0..kProjectPointColumns - 1.
    virtual const QString &pointCell(int client, int row, int col) const = 0;
};

// A Project as a source.
class ProjectListSource final : public ProjectSource {
public:
    explicit ProjectListSource(const Project &project) : project_(project) {}
    int clientCount() const override;
    QString setting(int client, int row) const override;
    int pointRowCount(int client) const override;
    const QString &pointCell(int client, int row, int col) const override;

private:
    const Project &project_;
};

// A place in a project, moved in the file's order a part at a time: a
// client (its settings and point count), then its point rows one by one.
class ProjectWalk {
public:
    explicit ProjectWalk(const ProjectSource &source);
    // Calls client(c) on reaching client c, then row(c, r) for each of its
    // point rows, until `rows` of them were passed (a client counts as one)
    // or full() says the part is full; true once the end is reached.
    template <class Client, class Row, class Full>
    bool step(qsizetype rows, Client &&client, Row &&row, Full &&full);
    // The share of the project passed, 0..1000.
    int permille() const;

private:
    const ProjectSource &source_;
    int client_ = 0;
    int row_ = -1;  // -1: the client is still to be reached
    qint64 done_ = 0, total_ = 0;
};

// The file's text, CR LF after every line, made a part at a time.
class ProjectWriter {
public:
    explicit ProjectWriter(const ProjectSource &source);
    // Adds the text of `rows` more point rows at most, and less once about
    // a part of the file (1 MiB) is waiting; true once the whole text was
    // made.
    bool step(qsizetype rows);
    // The text made since the last call.
    QByteArray take();
    int permille() const { return walk_.permille(); }

private:
    void line(QStringView value);

    const ProjectSource &source_;
    ProjectWalk walk_;
    bool started_ = false;
    QByteArray text_;
    QStringEncoder encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// Writes the whole text; false when the device refused a write.
bool WriteProject(const ProjectSource &source, QIODevice &out);
// The same text in memory.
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

// A project beyond the limits: the first client with too many point rows
// (and how many), or else the characters of all its values.
struct ProjectExcess {
    int client = -1;  // index in the project; -1: the characters are too many
    qint64 count = 0;  // its point rows, or the characters
};

// What Save checks before it writes, a part at a time: the first value the
// format cannot hold, and whether the project is beyond the limits.
class ProjectCheck {
public:
    explicit ProjectCheck(const ProjectSource &source, const ProjectLimits &limits = {});
    // Checks `rows` more point rows at most; true once all were checked.
    bool step(qsizetype rows);
    int permille() const { return walk_.permille(); }
    // Once every step is done:
    const std::optional<ProjectValuePlace> &unwritable() const { return unwritable_; }
    std::optional<ProjectExcess> excess() const;

private:
    void check(const QString &value, int client, bool pointList, int row, int col);

    const ProjectSource &source_;
    const ProjectLimits limits_;
    ProjectWalk walk_;
    std::optional<ProjectValuePlace> unwritable_;
    std::optional<ProjectExcess> rowsExcess_;
    qint64 chars_ = 0;
};

std::optional<ProjectValuePlace> FindUnwritableValue(const ProjectSource &source);
std::optional<ProjectValuePlace> FindUnwritableValue(const Project &project);
std::optional<ProjectExcess> FindExcess(const ProjectSource &source, const ProjectLimits &limits = {});

// Reading a file. Damaged: empty, a count that is not 1..50, a client cut
// short, a point count that is not a number from 0 up, a line that is too
// long, a text that cannot be read as it was written. TooLarge: well
// formed to its end, but beyond the limits (read on to tell the two apart,
// without keeping anything). NotRead: the device failed. Stopped: the
// progress call answered false.
enum class ProjectReadOutcome { Read, Damaged, TooLarge, NotRead, Stopped };
struct ProjectReading {
    ProjectReadOutcome outcome = ProjectReadOutcome::Damaged;
    Project project;  // when Read
};
// Called now and then with the share of the file read so far (0..1000);
// when it answers false the reading stops. Safe on any thread.
using ProjectParseProgress = std::function<bool(int permille)>;
// Reads from where the device stands to its end.
ProjectReading ReadProject(QIODevice &in, const ProjectParseProgress &progress = {},
                           const ProjectLimits &limits = {});

// The project in a file's bytes; nothing when it is not Read.
std::optional<Project> ParseProject(const QByteArray &bytes);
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
