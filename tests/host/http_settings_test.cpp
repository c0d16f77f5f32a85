// The listener's limits as "Conexion.ini" gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "host/http_settings.h"
#include "support/test_database.h"

// Writes each table row's text to an ini file in a temporary folder, reads it back through
// host::readHttpSettings and compares the settings with the row's figures. The rows cover a file
// that is absent, valid values, zeros, malformed or out-of-range values, and a key placed under
// another section.
TEST(HttpSettings, ReadFromTheHttpSectionWithDefaultsForWhatIsMissingOrWrong) {
    const zq::test::TempDir dir("zq-settings");
    const std::string path = dir.path() + "/Conexion.ini";
    struct Case {
        std::string name, content;
        std::size_t body;
        unsigned idle;
        std::size_t sessions;
        long long stop;
        // From here on the members have defaults, so a row may stop after `stop`. Rows are filled
        // by position: a new member goes last, or the longer rows shift.
        std::size_t pool = 32;
        long long poolIdle = 60;
        unsigned requestTimeout = 60;
        unsigned perAddress = 512;
        std::size_t bodies = 256 * 1024 * 1024;
        // Zero differs from none: HEAVY_CALLS=0 must come back as 0, while -1 must come back
        // empty.
        std::optional<std::size_t> heavyCalls = std::nullopt;  // none: found while running
        unsigned bodyGrace = 20;
        std::size_t minRate = 500;
        std::size_t pace = 4096;
    };
    const std::vector<Case> cases = {
        {"no file", "", 4096 * 1024, 30, 100000, 20},
        {"set",
         "[CONEXION]\r\nDATOS=/x/"
         "\r\n[HTTP]\r\nMAX_BODY_KB=512\r\nIDLE_TIMEOUT=5\r\nMAX_SESSIONS=10\r\nSTOP_TIMEOUT=3\r\n"
         "POOL_SIZE=4\r\nPOOL_IDLE=2\r\nREQUEST_TIMEOUT=7\r\nMAX_PER_ADDRESS=900\r\nMAX_BODIES_MB=16\r\nHEAVY_CALLS="
         "5\r\nBODY_GRACE=3\r\nMIN_RATE=200\r\nBODY_RATE_KB=32\r\n",
         512 * 1024, 5, 10, 3, 4, 2, 7, 900, 16 * 1024 * 1024, 5, 3, 200, 32 * 1024},
        {"no pool, no gate", "[HTTP]\r\nPOOL_SIZE=0\r\nPOOL_IDLE=0\r\nHEAVY_CALLS=0\r\n", 4096 * 1024, 30, 100000, 20,
         0, 60, 60, 512, 256 * 1024 * 1024, 0},
        {"wrong",
         "[http]\r\nmax_body_kb=0\r\nIDLE_TIMEOUT=-1\r\nMAX_SESSIONS=mil\r\nSTOP_TIMEOUT=99999999\r\n"
         "REQUEST_TIMEOUT=0\r\nMAX_PER_ADDRESS=todas\r\nMAX_BODIES_MB=-256\r\nHEAVY_CALLS=-1\r\nBODY_GRACE=0\r\n"
         "MIN_RATE=0\r\nBODY_RATE_KB=0,5\r\n",
         4096 * 1024, 30, 100000, 20},
        {"another section", "[CONEXION]\r\nMAX_BODY_KB=1\r\n", 4096 * 1024, 30, 100000, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read; trunc drops the previous row's.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        // The row's name selects the absent path: renamed, it would test an empty file instead.
        const host::HttpSettings s = host::readHttpSettings(c.name == "no file" ? path + ".missing" : path);
        // Sizes are compared in bytes: MAX_BODY_KB=512 must give 524288.
        EXPECT_EQ(s.maxBodyBytes, c.body);
        EXPECT_EQ(s.idleTimeoutSeconds, c.idle);
        EXPECT_EQ(s.maxSessions, c.sessions);
        EXPECT_EQ(s.stopTimeout.count(), c.stop);
        EXPECT_EQ(s.poolSize, c.pool);
        EXPECT_EQ(s.poolIdle.count(), c.poolIdle);
        EXPECT_EQ(s.requestTimeoutSeconds, c.requestTimeout);
        EXPECT_EQ(s.maxPerAddress, c.perAddress);
        EXPECT_EQ(s.maxBodiesBytes, c.bodies);
        EXPECT_EQ(s.heavyCalls, c.heavyCalls);
        EXPECT_EQ(s.bodyGraceSeconds, c.bodyGrace);
        EXPECT_EQ(s.minRateBytes, c.minRate);
        EXPECT_EQ(s.paceBytes, c.pace);
    }
}
