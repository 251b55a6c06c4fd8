// SAP control of a port with ILMI: the requests the port manager sends to the
// Q.93B and UME layers, and their order, for the DAI port disable, unbind and
// enable, the port restart and the driver's disable. The daemon runs in
// process as on a host with one adapter; its two control calls are wrapped at
// link time (see CMakeLists.txt) to record them on their way to the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sigd_inproc.h"

extern "C" void __real__Z11uniAmMCntrlhhh(U8 link, U8 subAction, U8 action);
extern "C" void __real__Z11uniUmMCntrlhhh(U8 link, U8 subAction, U8 action);

namespace
{

std::vector<std::string> sent; /* "Q.93B disable", "UME unbind", ... */

std::string what(const char *layer, U8 action)
{
    const char *a = action == AM_ADISIMM ? "disable" : action == AM_AUBND ? "unbind" : action == AM_AENA ? "enable" : "?";
    return std::string(layer) + " " + a;
}

} // namespace

extern "C" void __wrap__Z11uniAmMCntrlhhh(U8 link, U8 subAction, U8 action)
{
    if (subAction == AM_SAELMNT)
        sent.push_back(what("Q.93B", action));
    __real__Z11uniAmMCntrlhhh(link, subAction, action);
}

extern "C" void __wrap__Z11uniUmMCntrlhhh(U8 link, U8 subAction, U8 action)
{
    if (subAction == AM_SAELMNT)
        sent.push_back(what("UME", action));
    __real__Z11uniUmMCntrlhhh(link, subAction, action);
}

namespace
{

U16 portOp(U8 op)
{
    U8 pl[4] = {0, 0, op, 0};
    return sigd_dai(0x22, 5, 0, pl, sizeof pl);
}

/* Link 0 configured with sigsetup's defaults (ILMI on), and with its
 * signalling SAPs configured as when ILMI comes up. */
class PortCtl : public ::testing::Test
{
protected:
    PortRec *p = nullptr;

    void SetUp() override
    {
        testing::internal::CaptureStdout();
        sigd_up();
        p = LnkPort(0);
        ASSERT_TRUE(p->state & PS_ADDR_REG) << "ILMI on";
        LnkSigSta(0, EV_ILMI_UP, 1);
        ASSERT_TRUE(p->state & PS_Q93B_CFG);
        sent.clear();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStdout();
        sigd_down();
    }
};

using Seq = std::vector<std::string>;

/* A port unbind takes an enabled port down as a restart does, disables before
 * unbinds: an unbound UME SAP is gone, and disabling it after would end the
 * daemon. The enable that follows restarts the port. */
TEST_F(PortCtl, UnbindOfAnEnabledPortDisablesFirst)
{
    EXPECT_EQ(portOp(8), 0);
    EXPECT_EQ(sent, (Seq{"Q.93B disable", "UME disable", "Q.93B unbind", "UME unbind"}));
    EXPECT_TRUE(p->state & PS_DISABLED);
    EXPECT_EQ(p->ctrl & 0x1F, U32(PC_Q93B_DIS | PC_Q93B_UBND | PC_UME_DIS | PC_UME_UBND | PC_DAI_DIS));
    EXPECT_EQ(p->admStatus, 0);

    sent.clear();
    EXPECT_EQ(portOp(8), 0);
    EXPECT_EQ(sent, Seq{}) << "a second unbind sends nothing";

    EXPECT_EQ(portOp(1), 0);
    EXPECT_EQ(sent, Seq{}) << "the SAPs come back through the restart's configuration";
    EXPECT_FALSE(p->state & PS_DISABLED);
    EXPECT_EQ(p->ctrl, 0u);
    EXPECT_EQ(p->admStatus, 1);
}

/* A port disabled first is unbound afterwards without a second disable; the
 * enable of a merely disabled port enables both SAPs. */
TEST_F(PortCtl, DisableThenUnbindAndEnable)
{
    EXPECT_EQ(portOp(2), 0);
    EXPECT_EQ(sent, (Seq{"Q.93B disable", "UME disable"}));
    EXPECT_EQ(portOp(1), 0);
    EXPECT_EQ(sent, (Seq{"Q.93B disable", "UME disable", "Q.93B enable", "UME enable"}));
    sent.clear();
    EXPECT_EQ(portOp(2), 0);
    EXPECT_EQ(portOp(8), 0);
    EXPECT_EQ(sent, (Seq{"Q.93B disable", "UME disable", "Q.93B unbind", "UME unbind"}));
}

/* A restart takes both SAPs down, disables first; the driver's disable takes
 * each SAP down in turn. */
TEST_F(PortCtl, RestartAndDriverDisableOrders)
{
    PortReStart(0);
    EXPECT_EQ(sent, (Seq{"Q.93B disable", "UME disable", "Q.93B unbind", "UME unbind"}));
    LnkSigSta(0, EV_ILMI_UP, 1);
    ASSERT_TRUE(p->state & PS_Q93B_CFG);
    sent.clear();
    U8 body[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; /* action 0 (disable), link 0 */
    ProcAalMsg(sizeof body, body);
    EXPECT_EQ(sent, (Seq{"Q.93B disable", "Q.93B unbind", "UME disable", "UME unbind"}));
}

} // namespace
