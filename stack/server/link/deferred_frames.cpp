// The I frames waiting to be taken: APDUs back to back in one buffer, taken
// from its front. See deferred_frames.h.
#include "server/link/deferred_frames.h"

#include <cstring>
#include <new>

#include "protocol/apci.h"

namespace slink {

namespace {

// Room for a few frames at first, grown by doubling; kept up to this size
// from one client to the next.
constexpr std::size_t kFirstCapacity = 16 * apci::kMaxApdu;

}  // namespace

bool DeferredFrames::Reserve() {
    if (capacity_ >= kFirstCapacity) return true;
    std::unique_ptr<u8[]> room(new (std::nothrow) u8[kFirstCapacity]);
    if (!room) return false;
    if (end_) std::memcpy(room.get(), buffer_.get(), end_);
    buffer_ = std::move(room);
    capacity_ = kFirstCapacity;
    return true;
}

bool DeferredFrames::Push(const u8 *apdu) {
    const std::size_t length = static_cast<std::size_t>(apdu[1]) + 2;
    if (capacity_ - end_ < length && begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < length) {
        std::size_t grown = capacity_ ? 2 * capacity_ : kFirstCapacity;
        while (grown - end_ < length) grown *= 2;
        std::unique_ptr<u8[]> bigger(new (std::nothrow) u8[grown]);
        if (!bigger) return false;
        if (end_) std::memcpy(bigger.get(), buffer_.get(), end_);
        buffer_ = std::move(bigger);
        capacity_ = grown;
    }
    std::memcpy(buffer_.get() + end_, apdu, length);
    end_ += length;
    ++count_;
    return true;
}

void DeferredFrames::Pop() {
    if (count_ == 0) return;
    begin_ += FrontLength();
    if (--count_ == 0) begin_ = end_ = 0;
}

void DeferredFrames::Clear() {
    begin_ = end_ = 0;
    count_ = 0;
    if (capacity_ > kFirstCapacity) {
        buffer_.reset();
        capacity_ = 0;
    }
}

}  // namespace slink
