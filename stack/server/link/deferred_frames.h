// The I frames of a connection that wait to be taken: requests that came
// while the server had no room for their answers, and those the client sent
// after them. They are kept whole, in order, unacknowledged; the client's
// own k window bounds how many can come. Link task only.
#pragma once

#include <cstddef>
#include <memory>

#include "kalvor/kalvor_types.h"

namespace slink {

class DeferredFrames {
public:
    u16 Count() const { return count_; }
    bool Empty() const { return count_ == 0; }

    // Makes the room for the frames of a usual window (16 of the longest)
    // before any waits, so that requests waiting on a connection that is
    // short of memory need none; false when it cannot be had.
    bool Reserve();
    // Appends a whole APDU (its length octet says how long). False when the
    // buffer cannot grow to hold it; nothing is kept then.
    bool Push(const u8 *pu8Apdu);
    // The oldest APDU and its length; only while not empty.
    const u8 *Front() const { return buffer_.get() + begin_; }
    u16 FrontLength() const { return static_cast<u16>(buffer_[begin_ + 1] + 2u); }
    void Pop();
    // Drops them all; a buffer grown large for one client is given back.
    void Clear();

private:
    std::unique_ptr<u8[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    u16 count_ = 0;
};

}  // namespace slink
