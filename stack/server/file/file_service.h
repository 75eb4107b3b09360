// Server file transfer: the directory of served files and the transfer of
// one selected file per common address, section by section, each section as
// segments closed by its checksum and the file closed by its own. The
// controlling station drives every step; the server keeps no timers. A
// request or acknowledgement acts only on the transfer of the file (and
// section) it names, at the step that transfer has reached; anything else is
// refused with a negative answer and changes nothing (a refusal says the
// transfer ended only when it has). Nothing is deleted.
//
// Threads: everything here runs on the link task of the connection that
// received the request (the request handlers through eServerFileRequest,
// the builders inside that task's transmit cycle). Each connection has its
// own ServerFileTransfer, so nothing is shared between tasks and a check and
// the act it guards happen on that one task; the configuration is only
// read. A served file is opened once, at its select, on a descriptor of the
// connection's own, so another connection's transfer of the same file, or a
// change of its name, cannot change what this one serves. Answers are queued
// on ring 0 of the connection (cause 13), each a copy of the request filled
// in as the answer; a directory (cause 5) is one long answer in ring 0's
// order, its entries built as they go (data/answer_queue.h).
//
// Every function returns an i16 code (0 = success) and writes the error
// value through its last argument. A code other than 0 closes the
// connection, so only a failure to queue an answer is one (no memory: the
// link takes a request only once its answers have room); a file that cannot
// be served is answered on the wire instead.
#pragma once

#include "kalvor/kalvor_records.h"
#include "server/command/decoded_asdu.h"

struct SCLServerParameters;

// The one entry point of the control-direction decoder for the file types:
// F_SC_NA_1 (122) goes to eServerFileCallSelect, F_AF_NA_1 (124) to
// eServerFileAck; any other type is left alone (0). The request holds type,
// VSQ, cause octet, originator, common address, address, NOF, NOS and SCQ
// or AFQ as received.
i16 eServerFileRequest(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                       ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);

// F_SC_NA_1: cause 5 lists the directory; cause 13 by the whole SCQ octet:
// 1 selects the file NOF (starting its common address's transfer afresh),
// 2 requests the selected file (its first section), 6 the section announced,
// 3 deactivates the transfer it names; 4 (delete) and every other value are
// refused with a negative file ready. Any other cause octet gets the
// unknown-cause mirror (the decoder's table sends none here).
i16 eServerFileCallSelect(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                          ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
// F_AF_NA_1 (cause 13 only, else the unknown-cause mirror) by AFQ bits
// 1..4, of the section just sent: 3 the next section or the file's end, 4
// the section may be asked for again; 1 after the file's end and 2 at any
// step end the transfer. Refused otherwise.
i16 eServerFileAck(SCLServerParameters *psSCLServerParameters, u16 u16Connection, ServerDecodedAsdu *psRequest,
                   i16 *pi16ErrorValue);

// The connection's session ended: its transfers end and their files are
// closed, so nothing of them goes on in a later session. On the
// connection's link task (or with no task running).
void ServerEndFileTransfers(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// The steps, each queueing its answer.
i16 eServerFileDirectory(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                         ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerFileSelect(SCLServerParameters *psSCLServerParameters, u16 u16Connection, ServerDecodedAsdu *psRequest,
                      i16 *pi16ErrorValue);
i16 eServerFileDeactivate(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                          ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerQueueSectionReady(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                             ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerFileSendSection(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                           ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerQueueFileReady(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                          ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerQueueLastSegment(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                            ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerQueueLastSection(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                            ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);

// The seven CP56Time2a octets of a directory entry from the file's
// modification time (weekday 1 = Monday), into the request's time tag.
void ServerEncodeFileTime(SCLServerParameters *psSCLServerParameters, u16 u16Connection, const SETTime *psTime,
                          ServerDecodedAsdu *psRequest);
