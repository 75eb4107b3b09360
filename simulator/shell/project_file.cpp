#include "shell/project_file.h"

#include <QStringConverter>
#include <QStringDecoder>
#include <limits>

namespace tessivar {
namespace {

constexpr char kLineEnd[] = "\r\n";

// Text of the file: a byte-order mark names its encoding; without one it is
// UTF-8, or Latin-1 when it is not valid UTF-8 (files written on Windows).
QString DecodeProject(const QByteArray &bytes) {
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom, QStringConverter::Flag::Stateless);
        return decoder(bytes);  // drops the mark
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

// The lines of the text, each without its CR LF or LF; an ending line
// break starts no further line.
QStringList SplitLines(const QString &text) {
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (QString &line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    return lines;
}

bool Unwritable(const QString &value) {
    return value.size() >= kProjectLineLimit || value.contains(u'\n') || value.contains(u'\r');
}

// Reads the file's lines in order; every value comes trimmed.
class LineReader {
public:
    explicit LineReader(QStringList lines) : lines_(std::move(lines)) {}
    bool has(qint64 count) const { return qint64(lines_.size()) - next_ >= count; }
    std::optional<QString> take() {
        if (next_ >= lines_.size()) return std::nullopt;
        const QString &line = lines_[next_++];
        if (line.size() >= kProjectLineLimit) return std::nullopt;
        return line.trimmed();
    }

private:
    QStringList lines_;
    qsizetype next_ = 0;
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

std::optional<Project> ParseProject(const QByteArray &bytes) {
    if (bytes.isEmpty() || bytes.size() > kProjectMaxFileSize) return std::nullopt;
    LineReader reader(SplitLines(DecodeProject(bytes)));
    const std::optional<QString> first = reader.take();
    if (!first) return std::nullopt;
    const std::optional<long long> count = LeadingNumber(*first);
    if (!count || *count < 1 || *count > kProjectMaxClients) return std::nullopt;

    Project project;
    for (long long c = 0; c < *count; ++c) {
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
        for (long long p = 0; p < points; ++p) {
            QStringList row;
            for (int col = 0; col < kProjectPointColumns; ++col) {
                const std::optional<QString> value = reader.take();
                if (!value) return std::nullopt;
                row << *value;
            }
            client.points << row;
        }
        project.clients << client;
    }
    return project;
}

}  // namespace tessivar
