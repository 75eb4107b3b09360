#include "shell/project_file.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tessivar {
namespace {

// The file is read and written in parts of this size.
constexpr qint64 kPart = 1 << 20;

// Octets a well-formed UTF-8 sequence led by `lead` (above 127) has, and the
// bounds of its second octet; 0 when no sequence starts so: no overlong
// forms, no surrogates, nothing above U+10FFFF.
struct Utf8Lead {
    int length = 0;
    uchar low = 0x80, high = 0xBF;
};
Utf8Lead LeadOf(uchar lead) {
    Utf8Lead l;
    if (lead >= 0xC2 && lead <= 0xDF) {
        l.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        l.length = 3;
        if (lead == 0xE0) l.low = 0xA0;
        if (lead == 0xED) l.high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        l.length = 4;
        if (lead == 0xF0) l.low = 0x90;
        if (lead == 0xF4) l.high = 0x8F;
    }
    return l;
}

// Whether the octets from p (a lead above 127) to end, fewer than its
// sequence needs, could be its start.
bool Utf8Prefix(const uchar *p, const uchar *end) {
    const Utf8Lead l = LeadOf(*p);
    if (l.length == 0 || end - p >= l.length) return false;
    if (end - p > 1 && (p[1] < l.low || p[1] > l.high)) return false;
    for (const uchar *q = p + 2; q < end; ++q)
        if (*q < 0x80 || *q > 0xBF) return false;
    return true;
}

// Length of the well-formed UTF-8 sequence at p (lead octet above 127), or 0.
int Utf8SequenceLength(const uchar *p, const uchar *end) {
    const Utf8Lead l = LeadOf(*p);
    if (l.length == 0 || end - p < l.length || p[1] < l.low || p[1] > l.high) return 0;
    for (int i = 2; i < l.length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return l.length;
}

// The first octet above 127 from p on, or end.
const uchar *NextHigh(const uchar *p, const uchar *end) {
    constexpr quint64 kHighBits = 0x8080808080808080ull;
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        if (word & kHighBits) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// The kind of octets that come in parts: a sequence cut by the end of a
// part is finished with the next one, and counts as malformed when the
// octets end within it.
class TextKindScan {
public:
    void feed(QByteArrayView part) {
        if (carry_.isEmpty()) {
            scan(part, false);
            return;
        }
        const QByteArray joined = carry_ + part.toByteArray();
        carry_.clear();
        scan(joined, false);
    }
    ProjectTextKind finish() {
        const QByteArray rest = std::exchange(carry_, QByteArray());
        scan(rest, true);
        if (wellFormed_ && malformed_) return ProjectTextKind::Mixed;
        return malformed_ ? ProjectTextKind::Latin1 : ProjectTextKind::Utf8;
    }

private:
    void scan(QByteArrayView octets, bool last) {
        const auto *p = reinterpret_cast<const uchar *>(octets.data());
        const auto *end = p + octets.size();
        while ((p = NextHigh(p, end)) < end) {
            if (!last && Utf8Prefix(p, end)) {
                carry_ = QByteArray(reinterpret_cast<const char *>(p), end - p);
                return;
            }
            if (const int length = Utf8SequenceLength(p, end)) {
                wellFormed_ = true;
                p += length;
            } else {
                malformed_ = true;
                ++p;
            }
        }
    }

    QByteArray carry_;
    bool wellFormed_ = false, malformed_ = false;
};

// A line's own octets as text: UTF-8, or Latin-1 when it holds an octet
// outside a well-formed sequence. Whether the file's lines agree is the
// file's check (a mixed file is refused), so each line reads as the whole
// file would.
QString DecodeLine(const char *begin, qsizetype length) {
    const auto *p = reinterpret_cast<const uchar *>(begin);
    const auto *end = p + length;
    for (const uchar *q = NextHigh(p, end); q < end; q = NextHigh(q, end)) {
        const int sequence = Utf8SequenceLength(q, end);
        if (sequence == 0) return QString::fromLatin1(begin, length);
        q += sequence;
    }
    return QString::fromUtf8(begin, length);
}

// The octets of a file's text a part at a time, as UTF-8 or 8-bit text: a
// byte-order mark of UTF-8 is dropped, one of UTF-16 or UTF-32 names the
// text that is decoded here. Every octet read is looked at for the file's
// check, the rest after the last client included.
class FileOctets {
public:
    explicit FileOctets(QIODevice &in) : in_(in), total_(std::max<qint64>(1, in.size() - in.pos())) {}

    // The next part (possibly empty); false at the end, or when the device
    // failed or a wide text does not decode.
    bool next(QByteArray &part) {
        part.clear();
        QByteArray raw;
        if (!read(raw)) {
            if (wide_ && !carry_.isEmpty()) damaged_ = true;
            return false;
        }
        if (!started_ && !start(raw)) return false;
        if (!wide_) {
            scan_.feed(raw);
            part = std::move(raw);
            return true;
        }
        return decode(raw, part);
    }

    bool failed() const { return failed_; }
    int permille() const { return int(std::min(consumed_, total_) * 1000 / total_); }

    // Reads to the end; whether the whole text reads as it was written.
    bool sound() {
        QByteArray part;
        while (next(part)) {
        }
        if (failed_ || damaged_) return false;
        if (wide_) return true;
        const ProjectTextKind kind = scan_.finish();
        return utf8Marked_ ? kind == ProjectTextKind::Utf8 : kind != ProjectTextKind::Mixed;
    }

private:
    bool read(QByteArray &raw) {
        if (failed_ || damaged_) return false;
        raw.resize(kPart);
        const qint64 got = in_.read(raw.data(), kPart);
        if (got <= 0) {
            failed_ = got < 0;
            raw.clear();
            return false;
        }
        raw.truncate(got);
        consumed_ += got;
        return true;
    }

    // The byte-order mark, read once the first four octets are there.
    bool start(QByteArray &raw) {
        started_ = true;
        QByteArray more;
        while (raw.size() < 4 && read(more)) raw += more;
        if (failed_) return false;
        const std::optional<QStringConverter::Encoding> mark = QStringConverter::encodingForData(raw);
        if (!mark) return true;
        if (*mark == QStringConverter::Utf8) {
            utf8Marked_ = true;
            raw.remove(0, 3);
            return true;
        }
        wide_ = mark;
        unit_ = *mark == QStringConverter::Utf32LE || *mark == QStringConverter::Utf32BE ? 4 : 2;
        littleEndian_ = *mark == QStringConverter::Utf16LE || *mark == QStringConverter::Utf32LE;
        raw.remove(0, unit_);
        return true;
    }

    // Whole code points of the wide text decoded; a unit or a surrogate pair
    // cut by the end of the part waits for the next one.
    bool decode(QByteArray raw, QByteArray &part) {
        if (!carry_.isEmpty()) raw.prepend(std::exchange(carry_, QByteArray()));
        qsizetype whole = raw.size() - raw.size() % unit_;
        if (unit_ == 2 && whole >= 2) {
            const uchar high = static_cast<uchar>(raw[littleEndian_ ? whole - 1 : whole - 2]);
            if ((high & 0xFC) == 0xD8) whole -= 2;
        }
        carry_ = raw.mid(whole);
        raw.truncate(whole);
        // The mark is gone: a U+FEFF at the start of a part is text.
        QStringDecoder decoder(*wide_, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        const QString text = decoder(raw);
        if (decoder.hasError()) {
            damaged_ = true;
            return false;
        }
        part = text.toUtf8();
        return true;
    }

    QIODevice &in_;
    const qint64 total_;
    qint64 consumed_ = 0;
    bool started_ = false, failed_ = false, damaged_ = false;
    bool utf8Marked_ = false;
    std::optional<QStringConverter::Encoding> wide_;
    int unit_ = 1;
    bool littleEndian_ = false;
    QByteArray carry_;
    TextKindScan scan_;
};

// Reads the text's lines in order, each without its CR LF or LF (an ending
// line break starts no further line); every value comes trimmed. Only the
// part of the file being read is held.
class LineReader {
public:
    explicit LineReader(FileOctets &octets) : octets_(octets) {}

    // Nothing at the end of the text, for a line that is too long, and when
    // the file could not be read.
    std::optional<QString> take() {
        const char *begin = nullptr;
        qsizetype length = 0;
        for (;;) {
            begin = buffer_.constData() + next_;
            const qsizetype left = buffer_.size() - next_;
            if (const void *lf = std::memchr(begin, '\n', size_t(left))) {
                length = static_cast<const char *>(lf) - begin;
                next_ += length + 1;
                break;
            }
            // No need to wait for the end of what is too long in any case:
            // three octets of UTF-8 make at least one character.
            if (left > 3 * qsizetype(kProjectLineLimit)) return std::nullopt;
            if (ended_) {
                if (left == 0) return std::nullopt;
                length = left;
                next_ += left;
                break;
            }
            QByteArray part;
            if (!octets_.next(part)) ended_ = true;
            if (left == 0) buffer_ = std::move(part);
            else buffer_ = buffer_.mid(next_) + part;
            next_ = 0;
        }
        if (length > 0 && begin[length - 1] == '\r') --length;
        if (length >= 3 * qsizetype(kProjectLineLimit)) return std::nullopt;
        QString line = DecodeLine(begin, length);
        if (line.size() >= kProjectLineLimit) return std::nullopt;
        return std::move(line).trimmed();
    }

private:
    FileOctets &octets_;
    QByteArray buffer_;
    qsizetype next_ = 0;
    bool ended_ = false;
};

// Texts read lately in each point column: a value read again shares the
// text read first, so a long list, which repeats most of its columns'
// values, takes little more memory than its distinct texts.
class SharedTexts {
public:
    QString take(int col, QString &&value) {
        Column &c = columns_[size_t(col)];
        for (int i = 0; i < c.used; ++i) {
            const int at = (c.last + kSize - i) % kSize;
            if (c.texts[size_t(at)] == value) {
                c.last = at;
                return c.texts[size_t(at)];
            }
        }
        c.last = (c.last + 1) % kSize;
        c.used = std::min(kSize, c.used + 1);
        c.texts[size_t(c.last)] = std::move(value);
        return c.texts[size_t(c.last)];
    }

private:
    static constexpr int kSize = 8;
    struct Column {
        std::array<QString, kSize> texts;
        int used = 0, last = 0;
    };
    std::array<Column, kProjectPointColumns> columns_;
};

bool Unwritable(const QString &value) {
    return value.size() >= kProjectLineLimit || value.contains(u'\n') || value.contains(u'\r');
}

// Steps as large as a whole project, for those who take it in one go.
constexpr qsizetype kAllRows = std::numeric_limits<qsizetype>::max();

}  // namespace

int ProjectListSource::clientCount() const { return int(project_.clients.size()); }

QString ProjectListSource::setting(int client, int row) const {
    const QStringList &settings = project_.clients[client].settings;
    return row >= 1 && row <= settings.size() ? settings[row - 1] : QString();
}

int ProjectListSource::pointRowCount(int client) const { return int(project_.clients[client].points.size()); }

const QString &ProjectListSource::pointCell(int client, int row, int col) const {
    static const QString kEmpty;
    const QStringList &cells = project_.clients[client].points[row - 1];
    return col < cells.size() ? cells[col] : kEmpty;
}

ProjectWalk::ProjectWalk(const ProjectSource &source) : source_(source) {
    for (int c = 0; c < source.clientCount(); ++c) total_ += 1 + source.pointRowCount(c);
}

template <class Client, class Row, class Full>
bool ProjectWalk::step(qsizetype rows, Client &&client, Row &&row, Full &&full) {
    for (; client_ < source_.clientCount(); ++client_, row_ = -1) {
        if (row_ < 0) {
            if (rows-- <= 0 || full()) return false;
            client(client_);
            row_ = 0;
            ++done_;
        }
        const int count = source_.pointRowCount(client_);
        while (row_ < count) {
            if (rows-- <= 0 || full()) return false;
            row(client_, ++row_);
            ++done_;
        }
    }
    return true;
}

int ProjectWalk::permille() const { return total_ ? int(std::min(done_, total_) * 1000 / total_) : 1000; }

ProjectWriter::ProjectWriter(const ProjectSource &source) : source_(source), walk_(source) {}

void ProjectWriter::line(QStringView value) {
    const qsizetype at = text_.size();
    text_.resize(at + encoder_.requiredSpace(value.size()) + 2);
    char *end = encoder_.appendToBuffer(text_.data() + at, value);
    *end++ = '\r';
    *end++ = '\n';
    text_.resize(end - text_.constData());
}

bool ProjectWriter::step(qsizetype rows) {
    if (!started_) {
        text_.reserve(kPart + 4 * kProjectLineLimit);
        line(QString::number(source_.clientCount()));
        started_ = true;
    }
    return walk_.step(
        rows,
        [this](int c) {
            for (int row = 1; row <= kProjectSettingsLines; ++row) line(source_.setting(c, row));
            line(QString::number(source_.pointRowCount(c) + 1));
        },
        [this](int c, int row) {
            for (int col = 0; col < kProjectPointColumns; ++col) line(source_.pointCell(c, row, col));
        },
        [this] { return text_.size() >= kPart; });
}

QByteArray ProjectWriter::take() {
    QByteArray part = std::exchange(text_, QByteArray());
    text_.reserve(kPart + 4 * kProjectLineLimit);
    return part;
}

bool WriteProject(const ProjectSource &source, QIODevice &out) {
    ProjectWriter writer(source);
    for (bool done = false; !done;) {
        done = writer.step(kAllRows);
        const QByteArray part = writer.take();
        if (out.write(part) != part.size()) return false;
    }
    return true;
}

QByteArray FormatProject(const Project &project) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteProject(ProjectListSource(project), buffer);
    return buffer.data();
}

ProjectCheck::ProjectCheck(const ProjectSource &source, const ProjectLimits &limits)
    : source_(source), limits_(limits), walk_(source) {}

void ProjectCheck::check(const QString &value, int client, bool pointList, int row, int col) {
    chars_ += value.size();
    if (!unwritable_ && Unwritable(value)) unwritable_ = ProjectValuePlace{client, pointList, row, col};
}

bool ProjectCheck::step(qsizetype rows) {
    return walk_.step(
        rows,
        [this](int c) {
            for (int row = 1; row <= kProjectSettingsLines; ++row) check(source_.setting(c, row), c, false, row, 1);
            const int points = source_.pointRowCount(c);
            if (!rowsExcess_ && points > limits_.pointRows) rowsExcess_ = ProjectExcess{c, points};
        },
        [this](int c, int row) {
            for (int col = 0; col < kProjectPointColumns; ++col) check(source_.pointCell(c, row, col), c, true, row, col);
        },
        [] { return false; });
}

std::optional<ProjectExcess> ProjectCheck::excess() const {
    if (rowsExcess_) return rowsExcess_;
    if (chars_ > limits_.chars) return ProjectExcess{-1, chars_};
    return std::nullopt;
}

std::optional<ProjectValuePlace> FindUnwritableValue(const ProjectSource &source) {
    ProjectCheck check(source);
    check.step(kAllRows);
    return check.unwritable();
}

std::optional<ProjectValuePlace> FindUnwritableValue(const Project &project) {
    return FindUnwritableValue(ProjectListSource(project));
}

std::optional<ProjectExcess> FindExcess(const ProjectSource &source, const ProjectLimits &limits) {
    ProjectCheck check(source, limits);
    check.step(kAllRows);
    return check.excess();
}

std::optional<long long> LeadingNumber(const QString &line) {
    qsizetype i = 0;
    while (i < line.size() && line[i].isSpace()) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == u'-' || line[i] == u'+')) negative = line[i++] == u'-';
    const qsizetype first = i;
    long long value = 0;
    constexpr long long kLimit = std::numeric_limits<int>::max();
    while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') {
        value = std::min(kLimit + 1, value * 10 + (line[i].unicode() - u'0'));
        ++i;
    }
    if (i == first) return std::nullopt;
    return negative ? -value : value;
}

ProjectTextKind ClassifyProjectText(QByteArrayView bytes) {
    TextKindScan scan;
    scan.feed(bytes);
    return scan.finish();
}

ProjectReading ReadProject(QIODevice &in, const ProjectParseProgress &progress, const ProjectLimits &limits) {
    FileOctets octets(in);
    LineReader reader(octets);
    auto refused = [&octets] {
        ProjectReading r;
        r.outcome = octets.failed() ? ProjectReadOutcome::NotRead : ProjectReadOutcome::Damaged;
        return r;
    };
    auto stopped = [] {
        ProjectReading r;
        r.outcome = ProjectReadOutcome::Stopped;
        return r;
    };
    // Asked now and then; false stops the reading.
    constexpr int kRowsPerReport = 4096;
    auto goOn = [&] { return !progress || progress(octets.permille()); };

    const std::optional<QString> first = reader.take();
    if (!first) return refused();
    const std::optional<long long> count = LeadingNumber(*first);
    if (!count || *count < 1 || *count > kProjectMaxClients) return refused();

    // Beyond the limits nothing more is kept; the file is still read to its
    // end, so a damaged file is told apart from a large one.
    bool over = false;
    qint64 chars = 0;
    Project project;
    SharedTexts shared;
    for (long long c = 0; c < *count; ++c) {
        if (!goOn()) return stopped();
        ProjectClient client;
        for (int r = 0; r < kProjectSettingsLines; ++r) {
            std::optional<QString> value = reader.take();
            if (!value) return refused();
            chars += value->size();
            client.settings << std::move(*value);
        }
        const std::optional<QString> rowLine = reader.take();
        if (!rowLine) return refused();
        const std::optional<long long> rows = LeadingNumber(*rowLine);
        // 0 and 1 both mean no points.
        if (!rows || *rows < 0) return refused();
        const long long points = std::max(0LL, *rows - 1);
        over = over || points > limits.pointRows;
        if (!over) client.points.reserve(points);
        for (long long p = 0; p < points; ++p) {
            if (p % kRowsPerReport == kRowsPerReport - 1 && !goOn()) return stopped();
            QStringList row;
            if (!over) row.reserve(kProjectPointColumns);
            for (int col = 0; col < kProjectPointColumns; ++col) {
                std::optional<QString> value = reader.take();
                if (!value) return refused();
                chars += value->size();
                if (!over) row << shared.take(col, std::move(*value));
            }
            over = over || chars > limits.chars;
            if (!over) client.points << std::move(row);
        }
        over = over || chars > limits.chars;
        if (over) project = Project{};
        else project.clients << std::move(client);
    }
    if (!octets.sound()) return refused();
    ProjectReading result;
    result.outcome = over ? ProjectReadOutcome::TooLarge : ProjectReadOutcome::Read;
    if (!over) result.project = std::move(project);
    return result;
}

std::optional<Project> ParseProject(const QByteArray &bytes) { return ParseProject(bytes, {}); }

std::optional<Project> ParseProject(const QByteArray &bytes, const ProjectParseProgress &progress) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    ProjectReading reading = ReadProject(buffer, progress);
    if (reading.outcome != ProjectReadOutcome::Read) return std::nullopt;
    return std::move(reading.project);
}

}  // namespace tessivar
