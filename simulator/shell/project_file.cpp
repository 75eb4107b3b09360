#include "shell/project_file.h"

#include <QStringConverter>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <limits>

namespace tessivar {
namespace {

constexpr char kLineEnd[] = "\r\n";

// Length of the well-formed UTF-8 sequence at p (lead octet above 127), or
// 0: no overlong forms, no surrogates, nothing above U+10FFFF.
int Utf8SequenceLength(const uchar *p, const uchar *end) {
    const uchar lead = p[0];
    int length = 0;
    uchar low = 0x80, high = 0xBF;  // bounds of the second octet
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
}

// The file's text as octets to read line by line; nothing when it cannot
// be read without changing some of its text.
struct FileText {
    QByteArray octets;
    qsizetype start = 0;  // after a byte-order mark
    bool latin1 = false;
};

std::optional<FileText> ProjectText(const QByteArray &bytes) {
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
    if (bom && *bom == QStringConverter::Utf8) {
        if (ClassifyProjectText(QByteArrayView(bytes).sliced(3)) != ProjectTextKind::Utf8) return std::nullopt;
        return FileText{bytes, 3, false};
    }
    if (bom) {
        // UTF-16 or UTF-32 as named by the mark, which is dropped; a text
        // that does not decode cleanly is damaged.
        QStringDecoder decoder(*bom, QStringConverter::Flag::Stateless);
        const QString text = decoder(bytes);
        if (decoder.hasError()) return std::nullopt;
        return FileText{text.toUtf8(), 0, false};
    }
    switch (ClassifyProjectText(bytes)) {
    case ProjectTextKind::Utf8: return FileText{bytes, 0, false};
    case ProjectTextKind::Latin1: return FileText{bytes, 0, true};
    case ProjectTextKind::Mixed: break;
    }
    return std::nullopt;
}

bool Unwritable(const QString &value) {
    return value.size() >= kProjectLineLimit || value.contains(u'\n') || value.contains(u'\r');
}

// Reads the text's lines in order, each without its CR LF or LF (an ending
// line break starts no further line); every value comes trimmed. Lines are
// decoded one at a time, so a file of empty lines costs no memory.
class LineReader {
public:
    explicit LineReader(const FileText &text)
        : text_(QByteArrayView(text.octets).sliced(text.start)), latin1_(text.latin1) {
        left_ = std::count(text_.begin(), text_.end(), '\n');
        if (!text_.isEmpty() && text_.back() != '\n') ++left_;
    }
    bool has(qint64 count) const { return left_ >= count; }
    // Share of the text read, 0..1000.
    int permille() const { return text_.isEmpty() ? 1000 : int(qint64(next_) * 1000 / text_.size()); }
    std::optional<QString> take() {
        if (left_ <= 0) return std::nullopt;
        --left_;
        const char *begin = text_.data() + next_;
        const void *lf = std::memchr(begin, '\n', size_t(text_.size() - next_));
        qsizetype length = lf ? static_cast<const char *>(lf) - begin : text_.size() - next_;
        next_ += length + (lf ? 1 : 0);
        if (length > 0 && begin[length - 1] == '\r') --length;
        // No need to decode what is too long in any case: three octets of
        // UTF-8 make at least one character.
        if (length >= (latin1_ ? 1 : 3) * qsizetype(kProjectLineLimit)) return std::nullopt;
        QString line = latin1_ ? QString::fromLatin1(begin, length) : QString::fromUtf8(begin, length);
        if (line.size() >= kProjectLineLimit) return std::nullopt;
        return std::move(line).trimmed();
    }

private:
    QByteArrayView text_;
    bool latin1_;
    qsizetype next_ = 0;
    qint64 left_ = 0;
};

}  // namespace

QByteArray FormatProject(const Project &project) {
    QString text;
    auto line = [&text](const QString &value) {
        text += value;
        text += QLatin1String(kLineEnd);
    };
    line(QString::number(project.clients.size()));
    for (const ProjectClient &client : project.clients) {
        for (const QString &value : client.settings) line(value);
        line(QString::number(client.points.size() + 1));
        for (const QStringList &row : client.points)
            for (const QString &value : row) line(value);
    }
    return text.toUtf8();
}

std::optional<ProjectValuePlace> FindUnwritableValue(const Project &project) {
    for (int c = 0; c < project.clients.size(); ++c) {
        const ProjectClient &client = project.clients[c];
        for (int r = 0; r < client.settings.size(); ++r)
            if (Unwritable(client.settings[r])) return ProjectValuePlace{c, false, r + 1, 1};
        for (int r = 0; r < client.points.size(); ++r)
            for (int col = 0; col < client.points[r].size(); ++col)
                if (Unwritable(client.points[r][col])) return ProjectValuePlace{c, true, r + 1, col};
    }
    return std::nullopt;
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
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const auto *end = p + bytes.size();
    bool wellFormed = false, malformed = false;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (const int length = Utf8SequenceLength(p, end)) {
            wellFormed = true;
            p += length;
        } else {
            malformed = true;
            ++p;
        }
        if (wellFormed && malformed) return ProjectTextKind::Mixed;
    }
    return malformed ? ProjectTextKind::Latin1 : ProjectTextKind::Utf8;
}

std::optional<Project> ParseProject(const QByteArray &bytes) { return ParseProject(bytes, {}); }

std::optional<Project> ParseProject(const QByteArray &bytes, const ProjectParseProgress &progress) {
    if (bytes.isEmpty() || bytes.size() > kProjectMaxFileSize) return std::nullopt;
    const std::optional<FileText> text = ProjectText(bytes);
    if (!text) return std::nullopt;
    LineReader reader(*text);
    const std::optional<QString> first = reader.take();
    if (!first) return std::nullopt;
    const std::optional<long long> count = LeadingNumber(*first);
    if (!count || *count < 1 || *count > kProjectMaxClients) return std::nullopt;

    // Asked now and then; false stops the reading.
    constexpr int kRowsPerReport = 4096;
    auto goOn = [&] { return !progress || progress(reader.permille()); };
    Project project;
    for (long long c = 0; c < *count; ++c) {
        if (!goOn()) return std::nullopt;
        ProjectClient client;
        if (!reader.has(kProjectSettingsLines + 1)) return std::nullopt;
        for (int r = 0; r < kProjectSettingsLines; ++r) {
            const std::optional<QString> value = reader.take();
            if (!value) return std::nullopt;
            client.settings << *value;
        }
        const std::optional<QString> rowLine = reader.take();
        if (!rowLine) return std::nullopt;
        const std::optional<long long> rows = LeadingNumber(*rowLine);
        // 0 and 1 both mean no points.
        if (!rows || *rows < 0 || *rows > kProjectMaxPointRows + 1) return std::nullopt;
        const long long points = std::max(0LL, *rows - 1);
        if (!reader.has(points * kProjectPointColumns)) return std::nullopt;
        client.points.reserve(points);
        for (long long p = 0; p < points; ++p) {
            if (p % kRowsPerReport == kRowsPerReport - 1 && !goOn()) return std::nullopt;
            QStringList row;
            row.reserve(kProjectPointColumns);
            for (int col = 0; col < kProjectPointColumns; ++col) {
                std::optional<QString> value = reader.take();
                if (!value) return std::nullopt;
                // A value as in the row above shares its text: long lists
                // repeat most of their columns.
                if (p > 0 && client.points.back()[col] == *value) row << client.points.back()[col];
                else row << std::move(*value);
            }
            client.points << std::move(row);
        }
        project.clients << std::move(client);
    }
    return project;
}

}  // namespace tessivar
