// One decoded control-direction request. The link task decodes into a
// zeroed record per received APDU; queued answers (event rings) and waiting
// pulse commands keep copies of it, so it is a plain record, copied whole.
#pragma once

#include "kalvor/kalvor_types.h"

// Octets of an unknown request copied for its mirror: everything an APDU
// can hold after the information object address.
inline constexpr u16 kServerRawOctets = 255;
// Octets of a CP56Time2a time tag.
inline constexpr u16 kServerTimeTagOctets = 7;

struct ServerDecodedAsdu {
    u8 u8FrameFormat;        // APCI format bits of control octet 1 (0/2 I, 1 S, 3 U)
    u8 u8UFunction;          // index (2..7) of the function bit of a U frame
    u32 u32TypeId;
    u8 u8Vsq;                // variable structure qualifier as received
    u32 u32Cot;              // first cause octet whole: cause, P/N 0x40, test 0x80
    u16 u16CommonAddress;
    u32 u32IOA;              // of the first information object
    u8 u8Qoi;                // interrogation (100)
    u8 u8Qcc;                // counter interrogation (101)
    u8 u8Sco;                // single command (45, 58)
    u8 u8DcoRco;             // double or regulating step command (46, 47, 59, 60)
    u8 u8QosQpm;             // set-point qualifier (48..50, 61..63) or QPM (110..112)
    i16 i16Nva;              // 48, 61, 110
    i16 i16Sva;              // 49, 62, 111
    float f32R32;            // 50, 63, 112
    u32 u32Bsi;              // 51, 64
    u8 u8Qrp;                // reset process (105)
    u16 u16Tsc;              // test sequence counter (107)
    u8 u8RawLength;          // octets used in au8Raw
    u16 u16Nof;              // name of file (122, 124 and the file answers)
    u8 u8Nos;                // name of section
    u32 u32FileLength;       // file answers: LOF or LOS
    u8 u8FileReady;          // file answers: 1 = positive
    u8 u8FileLast;           // file answers: last section, or last file of a directory
    u8 u8FileChecksum;       // file answers
    u8 u8Afq;                // acknowledge file or section qualifier (124)
    u32 u32Scq;              // select and call qualifier octet (122)
    u8 u8Positive;           // set by a responder: 1 positive, 0 negative answer
    u8 u8Originator;         // second cause octet (cause size 2), else 0
    // Session of the connection that asked, for an answer queued later by
    // another task; 0: the session in force as the answer is queued.
    u32 u32Session;
    u8 au8TimeTag[kServerTimeTagOctets];  // CP56Time2a as received
    u8 au8Raw[kServerRawOctets];          // unknown types: octets after the address
};
