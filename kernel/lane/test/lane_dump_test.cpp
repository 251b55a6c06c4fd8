// Console dumps of control and READY frames: every field line, TLVs walked
// only within the frame, the frame left unchanged.
#include <string>

#include "lane_ctl.h"
#include "lane_dump.h"
#include "lanmux_fixture.h"

using LaneDump = LanmuxHost;

// Composes frames in plain byte arrays, hands them to the dump functions and reads the result back
// through the host's log(). The last argument of a dump sets the direction in its title, 1 for Rx
// and 0 for Tx. Expected lines are matched as text, so the column spacing is part of what is
// tested.
TEST_F(LaneDump, ControlFrameFieldsAndTlvsWithinTheFrame)
{
    // Room for a TLV with 2 value bytes, one with none, and 40 bytes for the third, counted from
    // the start of its header.
    uint8_t f[LE_CTL_HDR + 5 + 2 + 5 + 40] = {};
    auto *p = reinterpret_cast<le_control_pkt_t *>(f);
    le_put16(&p->marker, LE_MARKER);
    p->protocol = 1;
    p->version = 1;
    p->req_type = LE_RESPONSE;
    p->req_opcode = LE_JOIN;
    le_put16(&p->status, LE_ST_INVALID_LECID);
    le_put32(&p->trans_id, 0x1234);
    le_put16(&p->lecid, 5);
    le_put16(&p->flags, 0x0082);
    le_put16(&p->sa.tag, LE_LD_MAC);
    const uint8_t mac[6] = {0x02, 0, 0, 1, 2, 3};
    memcpy(p->sa.addr, mac, 6);
    le_put16(&p->da.tag, LE_LD_ROUTE);
    // A route descriptor sits in the last two address bytes, which is why da prints as 123a.
    p->da.addr[4] = 0x12;
    p->da.addr[5] = 0x3a;
    p->src_atm_addr[0] = 0x47;
    p->lan_type = 1;
    p->max_frame_size = 2;
    p->num_tlvs = 3; // the third one claims more than the frame holds
    p->elan_name_size = 4;
    memcpy(p->elan_name, "elan", 4);
    uint8_t *t = f + LE_CTL_HDR;
    le_put32(t, LE_TLV_SVC_CAT);
    t[4] = 2;
    t[6] = 4;
    t += 7;
    le_put32(t, LE_TLV_X5);
    t[4] = 0;
    t += 5;
    le_put32(t, LE_TLV_LLC_MUX);
    t[4] = 41; // 40 bytes left
    // The copy is taken after the last field is set, so any byte the dump alters in place shows up
    // in the memcmp.
    uint8_t before[sizeof(f)];
    memcpy(before, f, sizeof(f));

    le_dump_control_pkt(f, sizeof(f), 1);
    EXPECT_EQ(memcmp(before, f, sizeof(f)), 0);
    std::string l = log();
    const char *lines[] = {"Control Packet: Rx",
                           " marker          0xff00",
                           " protocol        0x1",
                           " req_type        RESPONSE",
                           " req_opcode      JOIN",
                           " status          Invalid Requester LECID",
                           " trans_id        0x1234",
                           " lecid           0x5",
                           " flags           0x82",
                           " sa              02:00:00:01:02:03",
                           " da              123a",
                           " src_atm_addr    47000000000000000000000000-000000000000/00",
                           " lan_type        802.3",
                           " max_frame_size  4544",
                           " num_tlvs        3",
                           " elan_name_size  4",
                           " elan_name       elan",
                           "TLV 0: Type: 00a03e13  Len:  2  Val: 0004",
                           "TLV 1: Type: 00a03e2c  Len:  0  Val: "};
    // Searching on from the last match enforces the order of the lines. A missing line leaves the
    // position alone, so the lines after it are still checked.
    size_t at = 0;
    for (const char *s : lines) {
        size_t n = l.find(s, at);
        EXPECT_NE(n, std::string::npos) << s;
        if (n != std::string::npos)
            at = n;
    }
    // num_tlvs says 3, yet the walk has to stop after two: the frame's length outranks the count.
    EXPECT_EQ(l.find("TLV 2:"), std::string::npos);

    le_put16(&p->marker, LE_MARKER);
    // Direction 0 would title this dump Tx, so the Rx title of the first dump cannot be mistaken
    // for it.
    le_dump_control_pkt(f, LE_CTL_HDR - 1, 0); // too short for a header: nothing
    EXPECT_EQ(log().find("Control Packet: Tx"), std::string::npos);
}

TEST_F(LaneDump, ReadyFrame)
{
    // The frame is six bytes long: two of marker, then protocol, version, type and op-code.
    const uint8_t r[6] = {0xff, 0x00, 1, 1, LE_RDY_IND, LE_READY};
    le_dump_ready_pkt(r, sizeof(r), 0);
    std::string l = log();
    EXPECT_NE(l.find("Ready Packet: Tx"), std::string::npos);
    EXPECT_NE(l.find(" req_type        IND"), std::string::npos);
    EXPECT_NE(l.find(" req_opcode      READY"), std::string::npos);
}
