/*
 * Encodes and decodes CP56Time2a, builds ASDUs and reads them back for tests. AsduBuilder collects
 * object octets in body_, while Ioa() counts objects and each typed element helper counts one
 * element. Build() then writes the data unit identifier in front, taking the VSQ number from those
 * counts unless Count() forced it. Mirror, ParseAsdu, Hex and ToHex work on finished octet vectors
 * and keep no state.
 */
#include "support/asdu_builder.h"

#include <cstring>

namespace ktest {

Bytes EncodeCp56(const Cp56& t) {
  // Milliseconds go little-endian, then each field is masked to its width, with IV and SU in the
  // top bits. For example, 30500 ms (0x7724) gives 0x24, 0x77, and day 15 with weekday 3 gives
  // 0x6F.
  return {static_cast<uint8_t>(t.milliseconds & 0xFF),
          static_cast<uint8_t>(t.milliseconds >> 8),
          static_cast<uint8_t>((t.minute & 0x3F) | (t.invalid ? 0x80 : 0)),
          static_cast<uint8_t>((t.hour & 0x1F) | (t.summer ? 0x80 : 0)),
          static_cast<uint8_t>((t.day & 0x1F) | ((t.weekday & 0x07) << 5)),
          static_cast<uint8_t>(t.month & 0x0F),
          static_cast<uint8_t>(t.year & 0x7F)};
}

std::optional<Cp56> DecodeCp56(const uint8_t* p, size_t n) {
  // A null pointer is treated the same as too few octets.
  if (p == nullptr || n < 7) return std::nullopt;
  Cp56 t;
  t.milliseconds = static_cast<uint16_t>(p[0] | (p[1] << 8));
  t.minute = p[2] & 0x3F;
  t.invalid = (p[2] & 0x80) != 0;
  t.hour = p[3] & 0x1F;
  t.summer = (p[3] & 0x80) != 0;
  t.day = p[4] & 0x1F;
  t.weekday = (p[4] >> 5) & 0x07;
  t.month = p[5] & 0x0F;
  t.year = p[6] & 0x7F;
  return t;
}

// Any cot_size other than 1 is taken as 2, so the originator octet is written.
AsduBuilder::AsduBuilder(uint8_t type, uint8_t cause, uint16_t common_address, int cot_size,
                         uint8_t originator)
    : type_(type), cause_(cause), ca_(common_address), cot_size_(cot_size == 1 ? 1 : 2),
      originator_(originator) {}

AsduBuilder& AsduBuilder::Negative(bool on) { negative_ = on; return *this; }
AsduBuilder& AsduBuilder::Test(bool on) { test_ = on; return *this; }
AsduBuilder& AsduBuilder::Sequence(bool on) { sq_ = on; return *this; }
AsduBuilder& AsduBuilder::Count(uint8_t n) { forced_count_ = n; return *this; }

AsduBuilder& AsduBuilder::Ioa(uint32_t ioa) {
  // Only the object count moves here; with SQ=1 the single Ioa() comes before elements counted by
  // Element().
  ++objects_;
  return U24(ioa);
}

AsduBuilder& AsduBuilder::U8(uint8_t v) {
  body_.push_back(v);
  return *this;
}
AsduBuilder& AsduBuilder::U16(uint16_t v) {
  body_.push_back(static_cast<uint8_t>(v));
  body_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}
AsduBuilder& AsduBuilder::U24(uint32_t v) {
  for (int i = 0; i < 3; ++i) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
AsduBuilder& AsduBuilder::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
AsduBuilder& AsduBuilder::Raw(const Bytes& b) {
  body_.insert(body_.end(), b.begin(), b.end());
  return *this;
}

AsduBuilder& AsduBuilder::I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
AsduBuilder& AsduBuilder::F32(float v) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof bits);
  return U32(bits);
}

AsduBuilder& AsduBuilder::Element() {
  ++elements_;
  return *this;
}

AsduBuilder& AsduBuilder::Siq(bool on, uint8_t quality) {
  // Only the upper four bits of quality are kept, so it cannot disturb the state bit; Diq keeps
  // the two low state bits the same way.
  return U8(static_cast<uint8_t>((quality & 0xF0) | (on ? 1 : 0))).Element();
}
AsduBuilder& AsduBuilder::Diq(uint8_t state, uint8_t quality) {
  return U8(static_cast<uint8_t>((quality & 0xF0) | (state & 0x03))).Element();
}
AsduBuilder& AsduBuilder::Vti(int8_t value, bool transient, uint8_t quality) {
  // The value keeps seven bits, so -1 becomes 0x7F, and the transient flag takes bit 7.
  U8(static_cast<uint8_t>((static_cast<uint8_t>(value) & 0x7F) | (transient ? 0x80 : 0)));
  return U8(quality).Element();
}
AsduBuilder& AsduBuilder::Bsi(uint32_t bits, uint8_t quality) {
  return U32(bits).U8(quality).Element();
}
AsduBuilder& AsduBuilder::Nva(int16_t raw, uint8_t quality) {
  return U16(static_cast<uint16_t>(raw)).U8(quality).Element();
}
AsduBuilder& AsduBuilder::Sva(int16_t value, uint8_t quality) {
  return U16(static_cast<uint16_t>(value)).U8(quality).Element();
}
AsduBuilder& AsduBuilder::R32(float value, uint8_t quality) {
  return F32(value).U8(quality).Element();
}
AsduBuilder& AsduBuilder::Bcr(int32_t counter, uint8_t seq_and_flags) {
  return U32(static_cast<uint32_t>(counter)).U8(seq_and_flags).Element();
}
AsduBuilder& AsduBuilder::NvaNoQuality(int16_t raw) {
  return U16(static_cast<uint16_t>(raw)).Element();
}

AsduBuilder& AsduBuilder::Time56(const Cp56& t) { return Raw(EncodeCp56(t)); }
AsduBuilder& AsduBuilder::Time24(uint16_t milliseconds, uint8_t minute, bool invalid) {
  U16(milliseconds);
  return U8(static_cast<uint8_t>((minute & 0x3F) | (invalid ? 0x80 : 0)));
}

Bytes AsduBuilder::Build() const {
  // SQ=1 counts elements and SQ=0 counts Ioa() calls. Three Ioa() calls, each followed by Siq(),
  // give 3. Sequence() with one Ioa() and five R32() gives 5. Only seven bits fit the VSQ, so 130
  // becomes 2.
  unsigned n = forced_count_ ? *forced_count_ : (sq_ ? elements_ : objects_);
  Bytes out;
  out.reserve(6 + body_.size());
  out.push_back(type_);
  out.push_back(static_cast<uint8_t>((sq_ ? 0x80 : 0) | (n & 0x7F)));
  out.push_back(static_cast<uint8_t>((cause_ & 0x3F) | (negative_ ? 0x40 : 0) | (test_ ? 0x80 : 0)));
  // With a one-octet cause the identifier is five octets instead of six.
  if (cot_size_ == 2) out.push_back(originator_);
  out.push_back(static_cast<uint8_t>(ca_));
  out.push_back(static_cast<uint8_t>(ca_ >> 8));
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

Bytes Mirror(const Bytes& asdu, uint8_t cause, bool negative) {
  Bytes out = asdu;
  if (out.size() < 3) return out;
  // Bit 7 (T) survives; bit 6 and the cause bits are replaced.
  out[2] = static_cast<uint8_t>((out[2] & 0x80) | (negative ? 0x40 : 0) | (cause & 0x3F));
  return out;
}

std::optional<ParsedAsdu> ParseAsdu(const Bytes& asdu, int cot_size) {
  const size_t head = cot_size == 1 ? 5 : 6;
  if (asdu.size() < head) return std::nullopt;
  ParsedAsdu p;
  p.type = asdu[0];
  p.sq = (asdu[1] & 0x80) != 0;
  p.count = asdu[1] & 0x7F;
  p.cause = asdu[2] & 0x3F;
  p.negative = (asdu[2] & 0x40) != 0;
  p.test = (asdu[2] & 0x80) != 0;
  size_t pos = 3;
  // The originator is read only for a two-octet cause; otherwise it stays 0.
  if (cot_size != 1) p.originator = asdu[pos++];
  p.ca = static_cast<uint16_t>(asdu[pos] | (asdu[pos + 1] << 8));
  pos += 2;
  p.objects.assign(asdu.begin() + static_cast<long>(pos), asdu.end());
  // The first IOA and the elements are filled only when three octets follow the common address;
  // objects is set in every case, possibly empty.
  if (asdu.size() >= pos + 3) {
    p.ioa = static_cast<uint32_t>(asdu[pos] | (asdu[pos + 1] << 8) | (asdu[pos + 2] << 16));
    p.elements.assign(asdu.begin() + static_cast<long>(pos + 3), asdu.end());
  }
  return p;
}

Bytes Hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\t' || c == '\n' || c == ':' || c == '-') {
      if (high >= 0) return {};  // a lone digit inside a group
      continue;
    } else {
      return {};
    }
    // Digits pair up into one octet, high nibble first. "68:04" gives 0x68, 0x04, while "6 8" is
    // refused because the blank falls inside a pair.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // An odd number of digits leaves half an octet, which returns an empty vector just as a stray
  // character does.
  if (high >= 0) return {};
  return out;
}

std::string ToHex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 3);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s.push_back(' ');
    // Upper-case digits, one blank between octets and none at the ends.
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 0x0F]);
  }
  return s;
}

}  // namespace ktest
