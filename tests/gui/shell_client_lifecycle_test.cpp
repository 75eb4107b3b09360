// A client's library object from creation to free: creation refused,
// deletion refused by the library, deleting a client that is connected and
// has a command waiting, and hand-overs that must reach only the client
// they were made for.
#include <atomic>
#include <cstring>
#include <thread>

#include "monitor/Unit5.h"
#include "monitor/Unit7.h"
#include "shell/client_generation.h"
#include "shell/client_workers.h"
#include "support/clients_fixture.h"
#include "support/iec104_peer.h"

namespace {

using guitest::ClientsTest;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;
using namespace std::chrono_literals;

QString codeText(i16 code) {
    ErrorTextRequest r{};
    r.i16ErrorNumber = code;
    KalvorErrorCodeString(&r);
    return QString::fromUtf8(r.pcErrorDescription);
}

QString valueText(i16 value) {
    ErrorTextRequest r{};
    r.i16ErrorNumber = value;
    KalvorErrorValueString(&r);
    return QString::fromUtf8(r.pcErrorDescription);
}

// The library calls a test scripts; each counts its calls.
struct Script {
    int statusCalls = 0, stopCalls = 0, freeCalls = 0;
    i16 code = 0, value = 0;            // of the failing call
    u32 reportedState = 0;              // what a scripted status call reports
    KalvorObject *failFreeOf = nullptr; // null: every free fails
};
Script gScript;

KalvorObject *failingCreate(const StackCreateParams *, i16 *code, i16 *value) {
    *code = gScript.code;
    *value = gScript.value;
    return nullptr;
}
i16 failingStatus(KalvorObject *, u32 *, i16 *value) {
    ++gScript.statusCalls;
    *value = gScript.value;
    return gScript.code;
}
i16 runningStatus(KalvorObject *, u32 *objectState, i16 *) {
    ++gScript.statusCalls;
    *objectState = gScript.reportedState;
    return 0;
}
i16 failingStop(KalvorObject *, i16 *value) {
    ++gScript.stopCalls;
    *value = gScript.value;
    return gScript.code;
}
i16 failingFree(KalvorObject *object, i16 *value) {
    ++gScript.freeCalls;
    if (gScript.failFreeOf && object != gScript.failFreeOf) return KalvorFree(object, value);
    *value = gScript.value;
    return gScript.code;
}
i16 countedStatus(KalvorObject *o, u32 *s, i16 *v) {
    ++gScript.statusCalls;
    return GetKalvorObjectStatus(o, s, v);
}
i16 countedStop(KalvorObject *o, i16 *v) {
    ++gScript.stopCalls;
    return KalvorStop(o, v);
}
i16 countedFree(KalvorObject *o, i16 *v) {
    ++gScript.freeCalls;
    return KalvorFree(o, v);
}

class LifecycleTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        gScript = Script{};
    }
    // Loads slot q's object with one dial-out connection to 127.0.0.1:port
    // and starts it.
    void loadAndStart(int q, u16 port) {
        ClientServerSettings &server = servers[q];
        server = ClientServerSettings{};
        server.u32ConnectionMode = DATA_MODE;
        server.u8CommonAddressCount = 1;
        server.au16CommonAddress[0] = 1;
        server.u16KValue = 12;
        server.u16WValue = 8;
        server.u8T0 = 5;
        server.u8T1 = 15;
        server.u8T2 = 10;
        server.u16T3 = 20;
        server.u32CommandTimeout = 60000;
        server.u16PortNumber = port;
        server.u32COTSize = COT_TWO_BYTE;
        std::strcpy(server.ai8ServerIPAddress, "127.0.0.1");
        StackConfig &config = state().clients[q].sConfig;
        config.sClientConfig.u8AutoGenerate = 1;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = &server;
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        i16 value = 0;
        KalvorObject *handle = state().clients[q].psHandle;
        ASSERT_EQ(KalvorLoadConfiguration(handle, &config, &value), 0) << value;
        config.sClientConfig.psClientServerSettings = nullptr;  // the library keeps its own copy
        ASSERT_EQ(KalvorStart(handle, &value), 0) << value;
        state().clientForm5[q]->AdvGlowButton2->setEnabled(false);
        state().clientForm5[q]->AdvGlowButton3->setEnabled(true);
    }

    ClientServerSettings servers[MAX_CLIENTS]{};

    void countCalls() {
        stackCalls().objectStatus = &countedStatus;
        stackCalls().stop = &countedStop;
        stackCalls().free = &countedFree;
    }
};

TEST_F(LifecycleTest, CreationRefusedForTheOnlyClientEndsTheProgram) {
    gScript.code = APP_ERROR_CREATE_FAILED;
    gScript.value = APP_ERRORVALUE_NO_MEMORY;
    stackCalls().create = &failingCreate;
    AddClientNode();
    ASSERT_EQ(desktop.shown.size(), 2u);
    EXPECT_EQ(desktop.shown[0].kind, "message");
    EXPECT_EQ(desktop.shown[0].text, "Error kalvorCreate() failed \n errorcode : -4502  " + codeText(-4502) +
                                         "\n error value : -4505  " + valueText(-4505));
    EXPECT_EQ(desktop.shown[1].kind, "closing");
    EXPECT_EQ(desktop.endedWith, std::vector<int>{0});
}

TEST_F(LifecycleTest, CreationRefusedForALaterClientKeepsItWithoutObject) {
    AddClientNode();
    clickNode(state().simulatorNode);  // Add on, Delete off
    gScript.code = APP_ERROR_CREATE_FAILED;
    gScript.value = APP_ERRORVALUE_NO_MEMORY;
    stackCalls().create = &failingCreate;
    AddClientNode();
    stackCalls().create = kLibraryCalls.create;

    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "message");
    EXPECT_TRUE(desktop.endedWith.empty());
    ProgramState &st = state();
    EXPECT_EQ(st.clientCount, 2);
    EXPECT_EQ(st.clientSlotUsed[1], 1);
    EXPECT_EQ(st.clients[1].psHandle, nullptr);
    // Windows and branch as built, the configuration page and node kept.
    EXPECT_TRUE(form->PageControl1->isPageVisible(st.clientTab[kKindConfiguration][1]));
    EXPECT_EQ(form->TreeView1->text(st.clientNode[kKindConfiguration][1]), "Configuration_2");
    EXPECT_FALSE(st.clientForm5[1]->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(st.clientForm5[1]->AdvGlowButton3->isEnabled());
    EXPECT_TRUE(form->AdvGlowButton1->isEnabled());
    EXPECT_FALSE(form->AdvGlowButton2->isEnabled());
    EXPECT_EQ(st.overviewForm->StringGrid1->cell(2, 2), "Created");
    EXPECT_EQ(st.clientForm7[1]->Memo1->lineCount(), 1);
    form->PageControl1->setActivePage(st.clientTab[kKindConfiguration][1]);
    saveShot(form.get(), QStringLiteral("client_without_object"));

    // Deleting it needs no library call.
    countCalls();
    deleteByUser(2);
    EXPECT_EQ(gScript.statusCalls + gScript.stopCalls + gScript.freeCalls, 0);
    EXPECT_EQ(desktop.shown.size(), 1u);
    expectClients({1});
}

TEST_F(LifecycleTest, DeletionRefusedByTheLibrary) {
    struct Case {
        const char *what;
        void (*script)();
        i16 code, value;
        QString message;
        bool deleted;
        int freeCalls;
    };
    const Case cases[] = {
        {"status fails: taken as not running, freed",
         [] {
             stackCalls().objectStatus = &failingStatus;
             stackCalls().free = &countedFree;
         },
         APP_ERROR_GET_OBJECTSTATUS_FAILED, APP_ERRORVALUE_INVALID_KALVOROBJECT,
         QStringLiteral("Error GetKalvorObjectStatus() failed \n errorcode : %1\t%2\n error value : %3  %4"), true, 1},
        {"stop of a running client fails: it stays",
         [] {
             gScript.reportedState = OBJECT_STATE_RUNNING;
             stackCalls().objectStatus = &runningStatus;
             stackCalls().stop = &failingStop;
             stackCalls().free = &countedFree;
         },
         APP_ERROR_STOP_FAILED, APP_ERRORVALUE_INVALID_STATE,
         QStringLiteral("Error KalvorStop() failed \n errorcode : %1  %2\n error value : %3 %4"), false, 0},
        {"free fails: it stays",
         [] { stackCalls().free = &failingFree; },
         APP_ERROR_FREE_FAILED, APP_ERRORVALUE_INVALID_STATE,
         QStringLiteral("Error KalvorFree() failed \n errorcode : %1  %2\n error value : %3  %4"), false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AddClientNode();
        KalvorObject *handle = state().clients[0].psHandle;
        desktop.shown.clear();
        gScript = Script{};
        gScript.code = c.code;
        gScript.value = c.value;
        c.script();
        deleteByUser(1);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "message");
        EXPECT_EQ(desktop.shown[0].text,
                  c.message.arg(c.code).arg(codeText(c.code)).arg(c.value).arg(valueText(c.value)));
        EXPECT_EQ(gScript.freeCalls, c.freeCalls);
        stackCalls() = kLibraryCalls;
        if (c.deleted) {
            expectClients({});
        } else {
            expectClients({1});
            EXPECT_EQ(state().clients[0].psHandle, handle);
            DeleteAllClientNodes();
        }
    }
}

// A running client (dialling a port where nothing listens) is stopped before
// it is freed; here the free is refused, so the stopped client stays and
// shows what the stop did.
TEST_F(LifecycleTest, RunningClientIsStoppedBeforeItIsFreed) {
    AddClientNode();
    AddClientNode();
    ktest::Iec104Peer closed;
    ASSERT_TRUE(closed.Listen());
    const u16 port = closed.Port();
    closed.StopListening();
    loadAndStart(1, port);
    gScript.code = APP_ERROR_FREE_FAILED;
    gScript.value = APP_ERRORVALUE_INVALID_STATE;
    stackCalls().objectStatus = &countedStatus;
    stackCalls().stop = &countedStop;
    stackCalls().free = &failingFree;
    deleteByUser(2);
    EXPECT_EQ(gScript.statusCalls, 1);
    EXPECT_EQ(gScript.stopCalls, 1);
    EXPECT_EQ(gScript.freeCalls, 1);
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_TRUE(desktop.shown[0].text.startsWith("Error KalvorFree() failed"));

    ProgramState &st = state();
    u32 objectState = 0;
    i16 value = 0;
    ASSERT_EQ(GetKalvorObjectStatus(st.clients[1].psHandle, &objectState, &value), 0);
    EXPECT_EQ(objectState, static_cast<u32>(OBJECT_STATE_STOPPED));
    EXPECT_TRUE(st.clientForm5[1]->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(st.clientForm5[1]->AdvGlowButton3->isEnabled());
    const QStringList log = st.clientForm7[1]->Memo1->lines();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].endsWith(":Stop Success - IEC 104 Client Node State - Stopped")) << log[1].toStdString();
    form->PageControl1->setActivePage(st.clientTab[kKindLog][1]);
    saveShot(form.get(), QStringLiteral("stopped_log"));

    // A stopped client is freed without another stop.
    stackCalls().free = &countedFree;
    deleteByUser(2);
    EXPECT_EQ(gScript.stopCalls, 1);
    EXPECT_EQ(gScript.freeCalls, 2);
    expectClients({1});
}

TEST_F(LifecycleTest, DeleteAllStopsAtTheFirstClientThatCannotBeFreed) {
    for (int i = 0; i < 3; ++i) AddClientNode();
    gScript.code = APP_ERROR_FREE_FAILED;
    gScript.value = APP_ERRORVALUE_INVALID_STATE;
    gScript.failFreeOf = state().clients[1].psHandle;
    stackCalls().free = &failingFree;
    DeleteAllClientNodes();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_TRUE(desktop.shown[0].text.startsWith("Error KalvorFree() failed \n errorcode : -4503  "));
    EXPECT_EQ(gScript.freeCalls, 2);
    expectClients({2, 3});

    stackCalls() = kLibraryCalls;
    DeleteAllClientNodes();
    expectClients({});
}

// A client connected to an outstation, with a general interrogation waiting
// on a worker for a confirmation that never comes, is deleted by the user:
// the stop ends the wait, the worker is joined, its late result never
// reaches the slot's next client, and the windows go only after that.
TEST_F(LifecycleTest, DeletingAConnectedClientEndsItsCommandFirst) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    AddClientNode();
    ProgramState &st = state();
    KalvorObject *handle = st.clients[0].psHandle;
    ASSERT_NE(handle, nullptr);
    loadAndStart(0, peer.Port());
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    // Data transfer is up once the client's start-up requests (clock
    // synchronisation, station and counter interrogation) arrive; the
    // worker's group interrogation is told apart from them by its qualifier.
    ASSERT_TRUE(peer.WaitFor([](const ktest::Apdu &a) { return a.IsI() && !a.asdu.empty() && a.asdu[0] == 101; }, 5s))
        << "the start-up counter interrogation";

    std::atomic<int> code{1}, errorValue{0};
    std::atomic<bool> returned{false};
    u32 appliedUnder = 0;  // the slot's generation when the result was applied
    const u32 generation = ClientGeneration(0);
    StartClientWorker(0, [&, handle, generation] {
        PointAddress target{};
        target.u16PortNumber = peer.Port();
        target.u16CommonAddress = 1;
        target.u32TypeId = C_IC_NA_1;
        std::strcpy(target.ai8IPAddress, "127.0.0.1");
        u8 unused = 0;
        PointValue point{};
        point.pvValue = &unused;
        point.sTime.u8Day = 15;
        point.sTime.u8Month = 3;
        point.sTime.u16Year = 2024;
        WriteParams write{};
        write.u32Qualifier = INROGEN + 1;
        i16 v = 0;
        code = KalvorWrite(handle, 0, &target, &point, &write, &v);
        errorValue = v;
        returned = true;
        PostToClient(0, generation, [&] { appliedUnder = ClientGeneration(0); });
    });
    ASSERT_TRUE(peer.WaitFor(
        [](const ktest::Apdu &a) { return a.IsI() && a.asdu.size() > 2 && a.asdu[0] == 100 && a.asdu.back() == INROGEN + 1; },
        5s))
        << "the worker's interrogation is on the wire";
    peer.SendS();
    EXPECT_EQ(RunningClientWorkers(0), 1);
    EXPECT_FALSE(returned);

    QPointer<TForm5> dataObjects = st.clientForm5[0];

    deleteByUser(1);
    EXPECT_TRUE(desktop.shown.empty());
    EXPECT_TRUE(returned);
    EXPECT_EQ(code, APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(errorValue, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
    EXPECT_EQ(RunningClientWorkers(0), 0);
    EXPECT_TRUE(dataObjects.isNull());
    EXPECT_TRUE(peer.WaitClosed(5s));
    expectClients({});

    // The slot's next client never sees the old worker's result.
    AddClientNode();
    EXPECT_NE(ClientGeneration(0), generation);
    settle();
    // Applied, if at all, while the deleted client still had its windows
    // (the stop's log line applies what was queued before it).
    EXPECT_TRUE(appliedUnder == 0 || appliedUnder == generation) << appliedUnder;
    u32 objectState = 0;
    i16 value = 0;
    EXPECT_EQ(GetKalvorObjectStatus(st.clients[0].psHandle, &objectState, &value), 0);
    EXPECT_EQ(objectState, static_cast<u32>(OBJECT_STATE_CREATED));
}

TEST_F(LifecycleTest, HandOversReachOnlyTheClientTheyWereMadeFor) {
    AddClientNode();
    AddClientNode();
    const u32 first = ClientGeneration(0);
    const u32 other = ClientGeneration(1);
    EXPECT_NE(first, other);

    // From a library-like thread, many in a row: all arrive, in order.
    std::vector<int> arrived;
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) PostToClient(0, first, [&arrived, i] { arrived.push_back(i); });
    });
    producer.join();
    settle();
    ASSERT_EQ(arrived.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(arrived[static_cast<size_t>(i)], i);

    // Queued for client 1, which is deleted and replaced before they run;
    // or made with another slot's generation; or for a slot never used.
    int stale = 0, current = 0;
    PostToClient(0, first, [&] { ++stale; });
    PostToClient(0, other, [&] { ++stale; });
    PostToClient(7, ClientGeneration(7), [&] { ++stale; });
    form->TreeView1->select(state().clientNode[kKindSettings][0]);
    form->Button2Click();  // no event is processed before the deletion
    AddClientNode();
    const u32 second = ClientGeneration(0);
    EXPECT_NE(second, first);
    PostToClient(0, second, [&] { ++current; });
    PostToClient(1, other, [&] { ++current; });
    settle();
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(current, 2);
    expectClients({2, 1});
}

}  // namespace
