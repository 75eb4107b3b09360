// Section names never narrowed, against a scripted client: the first section
// of a transfer is 1 whatever the select carried; a file of 255 sections of
// the largest size goes out as sections 1 to 255, each named once, closed by
// the file's end (NOS 0); a longer file, whose sections could not all be
// named in one octet, is neither listed nor served.
#include "steps_fixture.h"

namespace {

using namespace srvfile;
using namespace kalvor::file;

constexpr u32 kMostServed = 255 * 5000;

class SectionNames : public Steps {
protected:
    // The names the directory lists, up to its last entry.
    std::vector<u16> Listed() {
        EXPECT_TRUE(peer_->SendI(Command(F_SC_NA_1, COT_REQUEST, 0, 0, 0)));
        std::vector<u16> names;
        for (;;) {
            const Bytes a = srvtx::NextAsdu(*peer_);
            if (a.size() < kElements + 6 || a[0] != F_DR_TA_1) break;
            names.push_back(static_cast<u16>(a[kElements] | a[kElements + 1] << 8));
            if (a[kElements + 5] & 0x20) break;  // LFD
        }
        return names;
    }
};

TEST_F(SectionNames, TheFirstSectionIsOneWhateverTheSelectCarried) {
    for (const u8 nos : {0, 1, 200, 255}) {
        SCOPED_TRACE(testing::Message() << "select with NOS " << static_cast<int>(nos));
        Play({
            {"select", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, nos, kScqSelectFile), FileReady(1, 3, 6000, true)},
            {"its file", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, nos, kScqRequestFile),
             SectionReady(1, 3, 1, 5000, true)},
        });
    }
}

TEST_F(SectionNames, AFileIsServedOnlyWhenEachOfItsSectionsHasANameOfItsOwn) {
    const std::string most = Pattern(kMostServed, 5);
    std::ofstream(served_.At("5"), std::ios::binary) << most;
    std::ofstream(served_.At("6"), std::ios::binary) << Pattern(kMostServed + 1, 6);
    std::filesystem::resize_file(served_.At("3"), 0xFFFFFF);  // the most a file ready can announce

    EXPECT_EQ(Listed(), (std::vector<u16>{5}));
    Play({
        {"one octet more", Command(F_SC_NA_1, COT_FILE_TRANSFER, 6, 0, kScqSelectFile), FileReady(1, 6, 0, false)},
        {"the most a file ready announces", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, kScqSelectFile),
         FileReady(1, 3, 0, false)},
        {"the most served", Command(F_SC_NA_1, COT_FILE_TRANSFER, 5, 0, kScqSelectFile),
         FileReady(1, 5, kMostServed, true)},
    });
    std::vector<Bytes> a = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 5, 0, kScqRequestFile));
    std::string data;
    for (u32 section = 1; section <= 255; ++section) {
        SCOPED_TRACE(testing::Message() << "section " << section);
        const u8 nos = static_cast<u8>(section);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(a[0], SectionReady(1, 5, nos, 5000, true));
        const std::vector<Bytes> sent = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 5, nos, kScqRequestSection));
        ASSERT_EQ(sent.size(), 23u);
        for (const Bytes &s : sent) ASSERT_EQ(s[kElements + 2], nos);
        data += Data(sent);
        ASSERT_EQ(sent.back(), LastSection(1, 5, nos, kLsqSectionEnd, Sum(most.substr(5000 * (section - 1), 5000))));
        a = Ask(Command(F_AF_NA_1, COT_FILE_TRANSFER, 5, nos, kAfqSectionPositive));
    }
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], LastSection(1, 5, 0, kLsqFileEnd, Sum(most)));
    EXPECT_TRUE(data == most);
}

}  // namespace
