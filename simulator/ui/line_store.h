// Lines of text kept compactly, oldest first. A line whose characters are
// all Latin-1 (the traffic and log panes' lines nearly always) takes one
// octet a character, any other line its UTF-16 as it is; lines are packed
// into blocks of up to 64 KiB, each line costing four octets more. A pane
// of 50,000 short lines held as strings of their own cost twice its text
// again in headers and allocator overhead, and two octets a character.
//
// Every line reads back exactly as it was added. Dropping the oldest lines
// lets a block go once all its lines are gone; the last one let go is kept
// for the next lines, so a full pane that takes lines as it drops them
// neither allocates nor frees. Blocks of the largest size come touched
// already from ready_blocks.h when it has some, and go back there.
#ifndef TESSIVAR_UI_LINE_STORE_H
#define TESSIVAR_UI_LINE_STORE_H

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <memory>

namespace ui {

class LineStore {
public:
    LineStore() = default;
    LineStore(LineStore &&other) noexcept;
    LineStore &operator=(LineStore &&other) noexcept;
    LineStore(const LineStore &) = delete;
    LineStore &operator=(const LineStore &) = delete;

    void append(QStringView line);
    void dropFront(size_t count);
    void clear();

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Octets the blocks take from the allocator (a spare one included).
    size_t bytesHeld() const { return bytesHeld_; }

    // Line i counted from the oldest held.
    qsizetype length(size_t i) const;
    QString line(size_t i) const;
    // Characters [from, from + count) of line i appended to `out`.
    void appendTo(QString &out, size_t i, qsizetype from, qsizetype count) const;
    // Line i in UTF-8 appended to `out`.
    void appendUtf8To(QByteArray &out, size_t i) const;

private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t used = 0;   // text octets from the front
        uint32_t count = 0;  // lines; their starts from the back, one uint32_t each
        uint64_t first = 0;  // number of its first line, counted since the store began
    };
    // Where a line's characters are: Latin-1 octets or UTF-16 code units.
    struct Span {
        const char *data = nullptr;
        qsizetype length = 0;
        bool wide = false;
    };

    Span span(size_t i) const;
    static uint32_t startOf(const Block &b, uint32_t j);
    static Span spanIn(const Block &b, uint32_t j);

    std::deque<Block> blocks_;
    std::unique_ptr<char[]> spare_;  // a block of kLargestBlock octets let go
    uint32_t dropped_ = 0;  // lines of the front block already dropped
    size_t size_ = 0;
    size_t bytesHeld_ = 0;
};

}  // namespace ui

#endif
