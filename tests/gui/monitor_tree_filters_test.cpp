// The station and type-group nodes of the tree narrow a client's
// data-object grid: by the station's current address, by station and type
// group, the rows keeping their numbers and their live updates.
#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_filters.h"
#include "monitor/data_object_grid.h"
#include "monitor/type_group_filters.h"
#include "monitor/update_display.h"
#include "support/clients_fixture.h"

namespace {

using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

ui::Grid *gridOf(int q) { return state().clientForm5[q]->AdvStringGrid1; }

// The numbers (column 0) of the rows shown.
QStringList shownRows(int q) {
    QStringList rows;
    ui::Grid *g = gridOf(q);
    for (int r = 1; r < g->allRowCount(); ++r)
        if (!g->isRowHidden(r)) rows << g->cell(0, r);
    return rows;
}

ObjectConfig entry(u32 type, u32 ioa, u16 ca) {
    ObjectConfig o{};
    o.u32TypeId = type;
    o.u32IOA = ioa;
    o.u16Range = 1;
    o.u16CommonAddress = ca;
    return o;
}

// Client 3 with stations 1 and 2 at addresses 10 and 20; rows:
// 1 M_IT_NA_1@10, 2 M_SP_NA_1@10, 3 M_IT_TB_1@10, 4 M_IT_NA_1@20,
// 5 M_SP_TB_1@20, 6 C_SC_NA_1@10, 7 P_ME_NC_1@20.
class TreeFiltersTest : public guitest::ClientsTest {
protected:
    static constexpr int q = 2;
    void SetUp() override {
        ClientsTest::SetUp();
        for (int i = 0; i < 3; ++i) AddClientNode();
        TForm2 *settings = state().clientForm2[q];
        settings->AdvStringGrid1->setCell(1, kRowAutoGenerate, QStringLiteral("FALSE"));
        settings->AdvStringGrid1->setCell(1, kRowStationCount, QStringLiteral("2"));
        settings->AdvStringGrid1->setCell(1, kRowStation1, QStringLiteral("10"));
        settings->AdvStringGrid1->setCell(1, kRowStation1 + 1, QStringLiteral("20"));
        entries = {entry(15, 1, 10), entry(1, 2, 10), entry(37, 3, 10), entry(15, 4, 20),
                   entry(30, 5, 20), entry(45, 6, 10), entry(112, 7, 20)};
        server.u16NoofObject = static_cast<u16>(entries.size());
        server.psObjectConfig = entries.data();
        state().clients[q].sConfig.sClientConfig.psClientServerSettings = &server;
        FillDataObjectGrid(q + 1);
        state().clients[q].sConfig.sClientConfig.psClientServerSettings = nullptr;
    }
    std::vector<ObjectConfig> entries;
    ClientServerSettings server{};
};

TEST_F(TreeFiltersTest, StationAndGroupNodesNarrowTheGrid) {
    struct Case {
        const char *node;
        QStringList shown;
    };
    const Case cases[] = {
        {"Station2_3", {"4", "5", "7"}},
        {"Station1_3", {"1", "2", "3", "6"}},
        {"station2_3", {"4", "5", "7"}},  // without regard to case
        {"Integrated_Totals_Information_St1_3", {"1", "3"}},
        {"Integrated_Totals_Information_St2_3", {"4"}},
        {"Single_Point_Information_St2_3", {"5"}},
        {"SINGLE_POINT_INFORMATION_ST1_3", {"2"}},
        {"Single_Command_St1_3", {"6"}},
        {"Parameter_Information_St2_3", {"7"}},
        {"Measured_Float_Information_St1_3", {}},
        // Station 5 has no address set to any row's.
        {"Station5_3", {}},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.node);
        if (name.startsWith(QLatin1String("Station"), Qt::CaseInsensitive))
            FilterDataObjectsByStation(nullptr, q, name);
        else
            FilterDataObjectsByGroup(nullptr, q, name);
        EXPECT_EQ(shownRows(q), c.shown) << c.node;
    }
    EXPECT_EQ(desktop.shown.size(), 0u);
    // Rows keep their numbers and cells while hidden.
    EXPECT_EQ(gridOf(q)->allRowCount(), 8);
    EXPECT_EQ(gridOf(q)->cell(4, 4), "M_IT_NA_1");
}

TEST_F(TreeFiltersTest, TypeTextInSmallLettersAndEditedAddresses) {
    gridOf(q)->setCell(4, 2, QStringLiteral("m_sp_na_1"));
    FilterDataObjectsByGroup(nullptr, q, QStringLiteral("Single_Point_Information_St1_3"));
    EXPECT_EQ(shownRows(q), QStringList{"2"});

    // The filters read the current settings: station 2 moved to an address
    // no row has hides every data row.
    state().clientForm2[q]->AdvStringGrid1->setCell(1, kRowStation1 + 1, QStringLiteral("99"));
    FilterDataObjectsByStation(nullptr, q, QStringLiteral("Station2_3"));
    EXPECT_EQ(shownRows(q), QStringList{});
    EXPECT_EQ(gridOf(q)->rowCount(), 1);
    // Addresses compare by their low 16 bits.
    state().clientForm2[q]->AdvStringGrid1->setCell(1, kRowStation1 + 1, QStringLiteral("65556"));
    FilterDataObjectsByStation(nullptr, q, QStringLiteral("Station2_3"));
    EXPECT_EQ(shownRows(q), (QStringList{"4", "5", "7"}));
}

TEST_F(TreeFiltersTest, UnknownNamesSayNoMatchAndHideNothing) {
    FilterDataObjectsByStation(nullptr, q, QStringLiteral("Station1_3"));
    FilterDataObjectsByStation(nullptr, q, QStringLiteral("Station1_2"));
    EXPECT_EQ(shownRows(q).size(), 7);
    FilterDataObjectsByStation(nullptr, q, QStringLiteral("Station6_3"));
    FilterDataObjectsByGroup(nullptr, q, QStringLiteral("Single_Point_Information_St6_3"));
    FilterDataObjectsByGroup(nullptr, q, QStringLiteral("Single_Point_St1_3"));
    EXPECT_EQ(shownRows(q).size(), 7);
    ASSERT_EQ(desktop.count("message"), 4);
    EXPECT_EQ(desktop.shown[0].text, "can not find string match in station node:Station1_2");
    EXPECT_EQ(desktop.shown[2].text, "can not find string match :Single_Point_Information_St6_3");
}

// Through the tree as the user clicks it; a hidden row keeps receiving its
// updates and shows them when the client's node shows every row again.
TEST_F(TreeFiltersTest, TreeClicksFilterAndHiddenRowsStayLive) {
    ProgramState &st = state();
    ui::TreeView *tree = form->TreeView1;
    for (int k = 0; k < 2; ++k) {
        st.stationNodeName[k][q] = StationNodeName(k, q);
        st.stationNode[k][q] = tree->addChild(st.clientNode[kKindDataObjects][q], st.stationNodeName[k][q]);
    }
    const int totals = TypeGroupOfTypeName(QStringLiteral("M_IT_NA_1"));
    st.groupNodeName[totals][0][q] = GroupNodeName(totals, 0, q);
    st.groupNode[totals][0][q] = tree->addChild(st.stationNode[0][q], st.groupNodeName[totals][0][q]);
    tree->expandAllNodes();
    form->resize(1200, 600);
    form->show();
    settle();

    clickNode(st.groupNode[totals][0][q]);
    EXPECT_EQ(shownRows(q), (QStringList{"1", "3"}));
    EXPECT_EQ(form->PageControl1->activePage(), st.clientTab[kKindDataObjects][q].data());
    saveShot(form.get(), QStringLiteral("group_filter"));

    // Row 4 (station 2) is hidden; its update lands all the same.
    u8 bytes[4] = {0x2A, 0, 0, 0};
    PointValue v{};
    v.u32DataSize = 4;
    v.pvValue = bytes;
    v.u32TimeTagPresent = 0;
    UpdateInfo info{37, 0};
    UpdateDataObjectDisplay(q, 4, 15, &info, &v, nullptr);
    EXPECT_TRUE(gridOf(q)->isRowHidden(4));
    EXPECT_EQ(gridOf(q)->cell(6, 4), "42");

    clickNode(st.stationNode[1][q]);
    EXPECT_EQ(shownRows(q), (QStringList{"4", "5", "7"}));
    clickNode(st.clientNode[kKindDataObjects][q]);
    EXPECT_EQ(shownRows(q).size(), 7);
    EXPECT_EQ(gridOf(q)->cell(9, 4), "REQCOGEN");
}

// The keys that move the tree's selection onto a station or group node
// narrow the grid as a click there does; back on the client's node every
// row shows again.
TEST_F(TreeFiltersTest, KeysOntoStationAndGroupNodesFilterAsClicksDo) {
    ProgramState &st = state();
    ui::TreeView *tree = form->TreeView1;
    for (int k = 0; k < 2; ++k) {
        st.stationNodeName[k][q] = StationNodeName(k, q);
        st.stationNode[k][q] = tree->addChild(st.clientNode[kKindDataObjects][q], st.stationNodeName[k][q]);
    }
    const int totals = TypeGroupOfTypeName(QStringLiteral("M_IT_NA_1"));
    st.groupNodeName[totals][0][q] = GroupNodeName(totals, 0, q);
    st.groupNode[totals][0][q] = tree->addChild(st.stationNode[0][q], st.groupNodeName[totals][0][q]);
    tree->expandAllNodes();
    form->resize(1200, 600);
    form->show();
    settle();

    // Under Data_Objects_3: Station1_3, its group node, Station2_3.
    const struct {
        int downs;  // from Data_Objects_3; negative: Up
        QStringList shown;
    } cases[] = {
        {1, {"1", "2", "3", "6"}},
        {2, {"1", "3"}},
        {3, {"4", "5", "7"}},
        {0, {"1", "2", "3", "4", "5", "6", "7"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.downs);
        clickNode(st.clientNode[kKindDataObjects][q]);
        // A filter none of the cases shows, for the keys to replace.
        FilterDataObjectsByGroup(nullptr, q, QStringLiteral("Single_Point_Information_St2_3"));
        ASSERT_EQ(shownRows(q), QStringList{"5"});
        for (int i = 0; i < c.downs; ++i) QTest::keyClick(tree, Qt::Key_Down);
        if (c.downs == 0) {
            QTest::keyClick(tree, Qt::Key_Down);
            QTest::keyClick(tree, Qt::Key_Up);
        }
        EXPECT_EQ(shownRows(q), c.shown);
        EXPECT_EQ(form->PageControl1->activePage(), st.clientTab[kKindDataObjects][q].data());
    }
    saveShot(form.get(), QStringLiteral("station_2_by_keys"));
}

}  // namespace
