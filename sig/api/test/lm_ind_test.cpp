// Layer-manager indications: the Q.SAAL indication throttle after a link up,
// a link down for a link that is not up, and the fatal codes.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "q93b.h"
#include "qsaal_kit.h"
#include "sigd.h"

S16 SmMiLasStaInd(Pst *, AsMngmt *m); /* the Q.SAAL layer's upcall, reached through its table */

namespace
{

size_t count(const std::string &s, const std::string &w)
{
    size_t n = 0;
    for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1))
        n++;
    return n;
}

AsMngmt ind(U16 code, U16 link = 0)
{
    AsMngmt m{};
    m.hdr.elmnt = AS_STDLC;
    m.hdr.elmntInst = link;
    m.t.staInd.errorCode = code;
    return m;
}

/* After a link up, indications 1, 2, 4, 8 and 16 are printed: 20 of them
 * give the text five times. A link down for a link whose Q.SAAL is not up
 * prints nothing. */
TEST(LmInd, QsaalIndicationsAreThrottledAfterALinkUp)
{
    dbAnLiAmt = 0;
    Pst p{};
    AsMngmt up = ind(AS_LINK_UP);
    testing::internal::CaptureStdout();
    SmMiLasStaInd(&p, &up);
    for (int i = 0; i < 20; i++) {
        AsMngmt m = ind(41);
        SmMiLasStaInd(&p, &m);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, " Q.SAAL link=0  UP\n"), 1u) << out;
    EXPECT_EQ(count(out, " Q.SAAL Indication on link=0: SSCOP: Timer_NO_RESPONSE expiry\n"), 5u) << out;

    AsMngmt down = ind(AS_LINK_DOWN, 1);
    testing::internal::CaptureStdout();
    SmMiLasStaInd(&p, &down);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

/* A switch that takes the link down and up again resets the throttle: the
 * indications of each round are limited per link all the same, as a count. */
TEST(LmInd, QsaalIndicationsOfAFlappingLinkAreLimited)
{
    dbAnLiAmt = 0;
    Pst p{};
    testing::internal::CaptureStdout();
    for (int round = 0; round < 30; round++) {
        AsMngmt up = ind(AS_LINK_UP, 2);
        SmMiLasStaInd(&p, &up);
        AsMngmt m = ind(41, 2);
        SmMiLasStaInd(&p, &m);
    }
    sleep(1);
    SPrint("after\n"); /* the count of the window that is over comes first */
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(count(out, " Q.SAAL Indication on link=2: SSCOP: Timer_NO_RESPONSE expiry\n"), 16u) << out;
    EXPECT_GE(count(out, "more like this within 1000 ms]\n"), 1u) << out;
    EXPECT_NE(out.find("after\n"), std::string::npos);
}

TEST(LmInd, UnknownCodesStopTheDaemon)
{
    Pst p{};
    EXPECT_EXIT(
        {
            dbAnLiAmt = 1;
            AsMngmt m = ind(6);
            SmMiLasStaInd(&p, &m);
        },
        testing::ExitedWithCode(6809 & 0xFF), "");
    EXPECT_EXIT(
        {
            AmMngmt m{};
            m.hdr.entity = ENT_AM;
            m.hdr.msgType = AM_TSTAIND;
            m.cfm.reason = 11;
            AmMiLamStaInd(&p, &m);
        },
        testing::ExitedWithCode(6754 & 0xFF), "");
}

} // namespace
