// A connection that may fetch files needs a directory to put them in.
#include <gtest/gtest.h>

#include <cstring>

#include "client/config/engine_block.h"
#include "client/config/config_fixture.h"

namespace {

TEST(FileTransferConfig, DirectoryIsNeededWhenFilesMayBeFetched) {
    struct Case {
        const char *name;
        u8 fileTransfer;
        const char *directory;
        i16 code;
        i16 value;
    };
    const Case cases[] = {
        {"enabled, empty directory", 1, "", APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_INVALID_FILETRANSFER_PARAMETER},
        {"enabled, directory", 1, "/var/tmp", 0, 0},
        {"disabled, empty directory", 0, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool autoGenerate : {false, true}) {
            testcfg::Config config = autoGenerate ? testcfg::Config::AutoGenerate() : testcfg::Config::Default();
            config.servers[0].u8FileTransferEnable = c.fileTransfer;
            std::snprintf(config.servers[0].ai8FileDirectory, sizeof config.servers[0].ai8FileDirectory, "%s",
                          c.directory);
            i16 value = 0;
            EXPECT_EQ(eClientCheckConfiguration(config.Build(), &value), c.code);
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
