#include "ui/line_store.h"

#include "ui/ready_blocks.h"

#include <QLatin1String>
#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ui {
namespace {

// A store starts small (a pane with a few lines keeps a few kilobytes) and
// doubles its blocks up to the largest; a longer line gets a block of its
// own, exactly its size.
constexpr size_t kFirstBlock = 4096;
constexpr size_t kLargestBlock = kReadyBlockSize;
// A line's start, with this bit set for a line of UTF-16 code units. A
// UTF-16 line's text begins at the next even offset (the octet skipped is
// the line's own).
constexpr uint32_t kWide = 0x80000000u;
constexpr size_t kStartSize = sizeof(uint32_t);

// Eight characters at a time where the processor has SSE2: every line
// added passes here once, or twice when it is Latin-1.
bool isLatin1(QStringView line) {
    const char16_t *in = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
    char16_t any = 0;
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi16(high, 8), zero)) != 0xFFFF) return false;
#endif
    for (; i < n; ++i) any = static_cast<char16_t>(any | in[i]);
    return any <= 0xFF;
}

// A Latin-1 line's characters as octets.
void narrow(QStringView line, char *out) {
    const char16_t *in = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<char>(in[i]);
}

}  // namespace

LineStore::LineStore(LineStore &&other) noexcept
    : blocks_(std::move(other.blocks_)),
      spare_(std::move(other.spare_)),
      dropped_(std::exchange(other.dropped_, 0)),
      size_(std::exchange(other.size_, 0)),
      bytesHeld_(std::exchange(other.bytesHeld_, 0)) {
    other.blocks_.clear();
}

LineStore &LineStore::operator=(LineStore &&other) noexcept {
    if (this != &other) {
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        spare_ = std::move(other.spare_);
        dropped_ = std::exchange(other.dropped_, 0);
        size_ = std::exchange(other.size_, 0);
        bytesHeld_ = std::exchange(other.bytesHeld_, 0);
    }
    return *this;
}

uint32_t LineStore::startOf(const Block &b, uint32_t j) {
    uint32_t start = 0;
    std::memcpy(&start, b.data.get() + b.capacity - kStartSize * (j + 1), kStartSize);
    return start;
}

LineStore::Span LineStore::spanIn(const Block &b, uint32_t j) {
    const uint32_t start = startOf(b, j);
    const size_t end = j + 1 < b.count ? (startOf(b, j + 1) & ~kWide) : b.used;
    size_t from = start & ~kWide;
    Span s;
    s.wide = (start & kWide) != 0;
    if (s.wide) from += from & 1;
    s.data = b.data.get() + from;
    s.length = static_cast<qsizetype>(s.wide ? (end - from) / 2 : end - from);
    return s;
}

void LineStore::append(QStringView line) {
    const bool wide = !isLatin1(line);
    const size_t octets = static_cast<size_t>(line.size()) * (wide ? 2 : 1);
    auto room = [&](const Block &b) {
        const size_t pad = wide ? (b.used & 1) : 0;
        return b.used + pad + octets + kStartSize * (b.count + 1) <= b.capacity;
    };
    if (blocks_.empty() || !room(blocks_.back())) {
        const size_t next = blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, blocks_.back().capacity * 2);
        Block b;
        // A line longer than a block gets one of its own, so every start
        // within a shared block stays below kWide.
        b.capacity = octets + kStartSize > next ? octets + kStartSize : next;
        if (b.capacity == kLargestBlock && spare_) {
            b.data = std::move(spare_);
        } else {
            if (b.capacity == kLargestBlock) b.data = TakeReadyBlock();
            if (!b.data) b.data.reset(new char[b.capacity]);
            bytesHeld_ += b.capacity;
        }
        b.first = blocks_.empty() ? 0 : blocks_.back().first + blocks_.back().count;
        blocks_.push_back(std::move(b));
    }
    Block &b = blocks_.back();
    const uint32_t start = static_cast<uint32_t>(b.used) | (wide ? kWide : 0);
    std::memcpy(b.data.get() + b.capacity - kStartSize * (b.count + 1), &start, kStartSize);
    if (wide) {
        b.used += b.used & 1;
        std::memcpy(b.data.get() + b.used, line.utf16(), octets);
    } else {
        narrow(line, b.data.get() + b.used);
    }
    b.used += octets;
    ++b.count;
    ++size_;
}

void LineStore::dropFront(size_t count) {
    count = std::min(count, size_);
    size_ -= count;
    size_t dropped = dropped_ + count;
    while (!blocks_.empty() && dropped >= blocks_.front().count) {
        Block &front = blocks_.front();
        dropped -= front.count;
        if (front.capacity == kLargestBlock && !spare_) {
            spare_ = std::move(front.data);
        } else {
            bytesHeld_ -= front.capacity;
            if (front.capacity == kLargestBlock) ReturnBlock(std::move(front.data));
        }
        blocks_.pop_front();
    }
    dropped_ = static_cast<uint32_t>(dropped);
}

void LineStore::clear() {
    blocks_.clear();
    spare_.reset();
    dropped_ = 0;
    size_ = 0;
    bytesHeld_ = 0;
}

LineStore::Span LineStore::span(size_t i) const {
    const Block &front = blocks_.front();
    const uint64_t number = front.first + dropped_ + i;
    // Lines near the end are asked for most (the rows in view), then those
    // at the front (the oldest, dropped first).
    const Block &last = blocks_.back();
    if (number >= last.first) return spanIn(last, static_cast<uint32_t>(number - last.first));
    if (number < front.first + front.count) return spanIn(front, static_cast<uint32_t>(number - front.first));
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), number,
                                        [](uint64_t n, const Block &b) { return n < b.first; });
    const Block &b = *std::prev(after);
    return spanIn(b, static_cast<uint32_t>(number - b.first));
}

qsizetype LineStore::length(size_t i) const { return span(i).length; }

QString LineStore::line(size_t i) const {
    const Span s = span(i);
    if (s.wide) return QString(reinterpret_cast<const QChar *>(s.data), s.length);
    return QString::fromLatin1(s.data, s.length);
}

void LineStore::appendTo(QString &out, size_t i, qsizetype from, qsizetype count) const {
    const Span s = span(i);
    from = std::clamp<qsizetype>(from, 0, s.length);
    count = std::clamp<qsizetype>(count, 0, s.length - from);
    if (s.wide) out.append(reinterpret_cast<const QChar *>(s.data) + from, count);
    else out.append(QLatin1String(s.data + from, count));
}

void LineStore::appendUtf8To(QByteArray &out, size_t i) const {
    const Span s = span(i);
    if (s.wide) {
        out += QStringView(reinterpret_cast<const QChar *>(s.data), s.length).toUtf8();
        return;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(s.data);
    const qsizetype ascii = std::find_if(in, in + s.length, [](unsigned char c) { return c >= 0x80; }) - in;
    out.append(s.data, ascii);
    for (qsizetype k = ascii; k < s.length; ++k) {
        if (in[k] < 0x80) {
            out.append(static_cast<char>(in[k]));
        } else {
            out.append(static_cast<char>(0xC0 | (in[k] >> 6)));
            out.append(static_cast<char>(0x80 | (in[k] & 0x3F)));
        }
    }
}

}  // namespace ui
