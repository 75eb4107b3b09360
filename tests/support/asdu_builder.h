// Building and reading IEC 60870-5-104 ASDUs in tests.
//
// The builder writes the data unit identifier (type, VSQ, cause with P/N and
// T, originator when the cause is two octets, common address) and then
// whatever objects the test appends. Typed element helpers count as one
// element each, so the VSQ number is right for SQ=0 (one per Ioa()) and SQ=1
// (one per element) without the test counting; Count() overrides it to build
// deliberately wrong ASDUs.
//
//   auto a = ktest::AsduBuilder(ktest::tid::M_ME_NC_1, ktest::cot::SPONT, 1)
//                .Ioa(4001).R32(12.5f).Qds(0)
//                .Build();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktest {

using Bytes = std::vector<uint8_t>;

// Type identifications, by their standard names.
namespace tid {
constexpr uint8_t M_SP_NA_1 = 1, M_SP_TA_1 = 2, M_DP_NA_1 = 3, M_DP_TA_1 = 4, M_ST_NA_1 = 5,
                  M_BO_NA_1 = 7, M_ME_NA_1 = 9, M_ME_NB_1 = 11, M_ME_NC_1 = 13, M_IT_NA_1 = 15,
                  M_ME_ND_1 = 21, M_SP_TB_1 = 30, M_DP_TB_1 = 31, M_ST_TB_1 = 32, M_BO_TB_1 = 33,
                  M_ME_TD_1 = 34, M_ME_TE_1 = 35, M_ME_TF_1 = 36, M_IT_TB_1 = 37, M_EP_TD_1 = 38,
                  M_EP_TE_1 = 39, M_EP_TF_1 = 40;
constexpr uint8_t C_SC_NA_1 = 45, C_DC_NA_1 = 46, C_RC_NA_1 = 47, C_SE_NA_1 = 48, C_SE_NB_1 = 49,
                  C_SE_NC_1 = 50, C_BO_NA_1 = 51, C_SC_TA_1 = 58, C_DC_TA_1 = 59, C_RC_TA_1 = 60,
                  C_SE_TA_1 = 61, C_SE_TB_1 = 62, C_SE_TC_1 = 63, C_BO_TA_1 = 64;
constexpr uint8_t M_EI_NA_1 = 70, C_IC_NA_1 = 100, C_CI_NA_1 = 101, C_RD_NA_1 = 102,
                  C_CS_NA_1 = 103, C_RP_NA_1 = 105, C_TS_TA_1 = 107, P_ME_NA_1 = 110,
                  P_ME_NB_1 = 111, P_ME_NC_1 = 112, P_AC_NA_1 = 113;
constexpr uint8_t F_FR_NA_1 = 120, F_SR_NA_1 = 121, F_SC_NA_1 = 122, F_LS_NA_1 = 123,
                  F_AF_NA_1 = 124, F_SG_NA_1 = 125, F_DR_TA_1 = 126;
}  // namespace tid

// Causes of transmission.
namespace cot {
constexpr uint8_t PER_CYC = 1, BACK = 2, SPONT = 3, INIT = 4, REQ = 5, ACT = 6, ACTCON = 7,
                  DEACT = 8, DEACTCON = 9, ACTTERM = 10, RETREM = 11, RETLOC = 12, FILE = 13,
                  INROGEN = 20, REQCOGEN = 37, UNKNOWN_TYPE = 44, UNKNOWN_CAUSE = 45,
                  UNKNOWN_CA = 46, UNKNOWN_IOA = 47;
}  // namespace cot

// Quality bits of SIQ, DIQ and QDS.
namespace q {
constexpr uint8_t OV = 0x01, BL = 0x10, SB = 0x20, NT = 0x40, IV = 0x80;
}

// CP56Time2a as its fields. weekday is the IEC day of week: 1 Monday .. 7
// Sunday, 0 unused.
struct Cp56 {
  uint16_t milliseconds = 0;  // of the minute, 0..59999
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 1;
  uint8_t weekday = 0;
  uint8_t month = 1;
  uint8_t year = 0;  // 0..99
  bool invalid = false;
  bool summer = false;

  bool operator==(const Cp56&) const = default;
};

Bytes EncodeCp56(const Cp56& t);
// Reads 7 octets; std::nullopt when fewer are given. Fields are masked to
// their widths, never range-checked, so a test sees what was on the wire.
std::optional<Cp56> DecodeCp56(const uint8_t* p, size_t n);

class AsduBuilder {
 public:
  // cot_size is 1 or 2 (the originator octet is written only with 2).
  AsduBuilder(uint8_t type, uint8_t cause, uint16_t common_address, int cot_size = 2,
              uint8_t originator = 0);

  AsduBuilder& Negative(bool on = true);
  AsduBuilder& Test(bool on = true);
  AsduBuilder& Sequence(bool on = true);  // SQ=1: one address, then elements
  AsduBuilder& Count(uint8_t n);          // force the VSQ number

  AsduBuilder& Ioa(uint32_t ioa);  // 3 octets; starts an object when SQ=0

  // Raw octets, little-endian multi-octet values; they count no element.
  AsduBuilder& U8(uint8_t v);
  AsduBuilder& U16(uint16_t v);
  AsduBuilder& U24(uint32_t v);
  AsduBuilder& U32(uint32_t v);
  AsduBuilder& Raw(const Bytes& b);
  AsduBuilder& I16(int16_t v);
  AsduBuilder& F32(float v);  // IEEE 754, as set-point and parameter values carry it

  // Typed elements (each counts as one element for SQ=1).
  AsduBuilder& Siq(bool on, uint8_t quality = 0);
  AsduBuilder& Diq(uint8_t state, uint8_t quality = 0);  // state 0..3
  AsduBuilder& Vti(int8_t value, bool transient, uint8_t quality = 0);
  AsduBuilder& Bsi(uint32_t bits, uint8_t quality = 0);
  AsduBuilder& Nva(int16_t raw, uint8_t quality = 0);  // normalised, raw/32768
  AsduBuilder& Sva(int16_t value, uint8_t quality = 0);
  AsduBuilder& R32(float value, uint8_t quality = 0);
  AsduBuilder& Bcr(int32_t counter, uint8_t seq_and_flags = 0);
  AsduBuilder& NvaNoQuality(int16_t raw);  // M_ME_ND_1

  // Time tags, appended after the element they belong to.
  AsduBuilder& Time56(const Cp56& t);
  AsduBuilder& Time24(uint16_t milliseconds, uint8_t minute, bool invalid = false);

  Bytes Build() const;

 private:
  AsduBuilder& Element();
  uint8_t type_;
  uint8_t cause_;
  uint16_t ca_;
  int cot_size_;
  uint8_t originator_;
  bool negative_ = false;
  bool test_ = false;
  bool sq_ = false;
  std::optional<uint8_t> forced_count_;
  unsigned objects_ = 0;
  unsigned elements_ = 0;
  Bytes body_;
};

// A copy of a received ASDU with its cause replaced: the confirmation or
// termination an outstation mirrors back. The T bit is kept; the P/N bit is
// set as asked. An ASDU shorter than its cause octet is returned unchanged.
Bytes Mirror(const Bytes& asdu, uint8_t cause, bool negative = false);
inline Bytes ActCon(const Bytes& asdu, bool negative = false) {
  return Mirror(asdu, cot::ACTCON, negative);
}
inline Bytes ActTerm(const Bytes& asdu) { return Mirror(asdu, cot::ACTTERM); }
inline Bytes DeactCon(const Bytes& asdu, bool negative = false) {
  return Mirror(asdu, cot::DEACTCON, negative);
}

// The data unit identifier of an ASDU, plus where its objects start.
struct ParsedAsdu {
  uint8_t type = 0;
  bool sq = false;
  uint8_t count = 0;
  uint8_t cause = 0;
  bool negative = false;
  bool test = false;
  uint8_t originator = 0;  // 0 with a one-octet cause
  uint16_t ca = 0;
  std::optional<uint32_t> ioa;  // of the first object, when present
  Bytes objects;                // everything after the common address
  Bytes elements;               // everything after the first IOA
};
// std::nullopt when the ASDU is too short for its identifier.
std::optional<ParsedAsdu> ParseAsdu(const Bytes& asdu, int cot_size = 2);

// "68 04 07 00 00 00" or "680407000000" -> octets; stray characters other
// than hex digits and blanks make it return an empty vector.
Bytes Hex(std::string_view text);
std::string ToHex(const Bytes& b);  // "68 04 07 00 00 00"

}  // namespace ktest
