// The transmit scheduler of a connection and the monitor-direction ASDUs it
// builds: what leaves the two event rings, in what groups, as which type,
// and through which builder. Everything here runs on the connection's link
// task (the only consumer of its rings and the only sender on it), once per
// transmit cycle (eServerSendQueuedEvents, link/link_hooks.h); the end of
// initialisation (eServerSendEndOfInit) is sent from the same cycles before
// any data. A cycle sends, one after the other, the ASDUs that single cycles
// would send while the k window allows (at most kServerBatchFrames), and
// writes them to the socket in one go. Each returns an i16 code and writes the error value through its
// last argument.
#pragma once

#include "kalvor/kalvor_records.h"
#include "server/data/event_ring.h"

struct SCLServerParameters;

// The rings in the scheduler's order (ring 0 and its long answers before
// ring 1 and its long answers): up to u16MaxGroups groups of like events,
// or the next frame of a long answer, taken at once (eServerEventTakeGroups)
// and sent, each through eServerBuildEventGroup. *pu16Taken: groups taken.
i16 eServerSendFromRing(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16MaxGroups,
                        u16 *pu16Taken, i16 *pi16ErrorValue);
// One taken group: its type mapped, then dispatched to its builder.
i16 eServerBuildEventGroup(SCLServerParameters *psSCLServerParameters, u16 u16Connection, ServerEventGroup *psGroup,
                           i16 *pi16ErrorValue);
// Time-tagged monitor types go as their untagged twins unless the cause is
// periodic or spontaneous (the protection events 38..40 keep their tags).
void eServerMapUntaggedType(ServerEventGroup *psGroup);
// By the kind of the head entry and the cause: the monitor builder, or the
// builder of a prebuilt answer; answers with a cause no builder takes are
// consumed without a frame.
i16 eServerDispatchAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                        ServerEventGroup *psGroup, i16 *pi16ErrorValue);

// Builds and sends the monitor ASDU of a group of point events.
i16 eServerBuildMonitorAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                            const ServerEventGroup *psGroup, i16 *pi16ErrorValue);
// SQ = 1 when the create options ask for it (bit 0), the group holds two or
// more entries of a type that may go as a sequence, at consecutive addresses.
u8 eServerSequenceCheck(const SCLServerParameters *psSCLServerParameters, const ServerEventGroup *psGroup);

// Builders of prebuilt answers, called with the head entry's copy of the
// request and the group's common address; each builds its I frame in the
// connection's transmit frame and sends it with eServerSendApdu.
//   - command mirrors (causes 7, 9, 10, 44, 45, 46, 47): the cause names
//     the member of the family;
i16 eServerBuildMirrorAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Cause,
                           const ServerDecodedAsdu *psRequest, u16 u16CommonAddress, i16 *pi16ErrorValue);
//   - directory entries (cause 5);
i16 eServerBuildDirectory(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                          const ServerEventGroup *psGroup, const ServerDecodedAsdu *psRequest, u16 u16CommonAddress,
                          i16 *pi16ErrorValue);
//   - file-transfer objects (cause 13).
i16 eServerBuildFileAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                         const ServerDecodedAsdu *psRequest, u16 u16CommonAddress, i16 *pi16ErrorValue);
