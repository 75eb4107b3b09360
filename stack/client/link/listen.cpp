// Listen mode of the client: set-up, opening, closing and release of the
// listening socket and the connection slots. The slots are the dial-out
// socket table and frame buffers (built by the same set-up); the listening
// record is connection 0's address and port.
//
// Threads: these run on the thread of a life-cycle call. The accept task
// (listen_task.cpp) owns the listening socket while it runs; the close only
// shuts it down and wakes the task, which closes it as it ends.
#include "client/link/listen.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/link/link.h"
#include "client/link/link_access.h"
#include "client/link/transport_socket.h"

using namespace clink;

i16 eClientPhyServerInit(SCLClientParameters *b, i16 *value) {
    const i16 code = eClientPhyInit(b, value);
    if (code != 0) return code;
    auto *listener = new (std::nothrow) ConnectionSocket();
    if (!listener) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_PHYSICALINITIALIZE_FAILED;
    }
    const ClientServerSettings &first = Settings(b, 0);
    std::memcpy(listener->ai8SocketIPAddress, first.ai8ServerIPAddress, 15);
    listener->ai8SocketIPAddress[15] = '\0';
    listener->u16SocketPortNumber = first.u16PortNumber;
    listener->u32SocketState.store(SOCKET_NONE);
    b->sClEthernet.psTCPServerSockParm = listener;
    return 0;
}

i16 eClientPhyServerOpen(SCLClientParameters *b, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    ConnectionSocket *listener = b->sClEthernet.psTCPServerSockParm;
    i16 code = TgtGetSemaphore(&frames->sFrameSemaphore, value);
    if (code != 0) return code;
    listener->u32SocketState.store(SOCKET_NONE);
    std::printf("\r\n  strncpy((char*)psSCLClientParameters->sClEthernet.psTCPServerSockParm[0].sSockParm."
                "sTCPparameters.sSocketBindParam.ai8IPAddress %s",
                listener->ai8SocketIPAddress);
    std::printf("\r\n ptEtherInfo->sTCPServerSockParm[0].sSockParm.sTCPparameters.sSocketBindParam.u16PortNumber %u",
                static_cast<unsigned>(listener->u16SocketPortNumber));
    code = listen_socket::Open(listener, value);
    if (code != 0) {
        std::printf("\r\n TgtOpenSocket failed");
        std::printf("\r\n error code %d errorvalue %d", code, *value);
    } else {
        listener->u32SocketState.store(SOCKET_OPEN);
    }
    std::fflush(stdout);
    i16 ignored = 0;
    TgtReleaseSemaphore(&frames->sFrameSemaphore, &ignored);
    return code;
}

i16 eClientPhyServerClose(SCLClientParameters *b, i16 *value) {
    // The slots as in dial-out mode: nothing is connected from here on,
    // connected sockets are shut down (their link tasks close them) and
    // every link that was up is reported down.
    const i16 code = eClientPhyClose(b, value);
    ConnectionSocket *listener = b->sClEthernet.psTCPServerSockParm;
    if (listener) {
        listen_socket::Shutdown(listener);
        transport::Wake(b->sClEthernet.iConnectWakeFd);
    }
    return code;
}

i16 eClientPhyServerFree(SCLClientParameters *b, i16 *value) {
    ConnectionSocket *listener = b->sClEthernet.psTCPServerSockParm;
    if (listener) {
        listen_socket::Close(listener);
        delete listener;
        b->sClEthernet.psTCPServerSockParm = nullptr;
    }
    return eClientPhyFree(b, value);
}
