// The adapter model: construction defaults and every mapping pair between
// the model and the transfer buffers, both ways.
#include <gtest/gtest.h>

#include <sstream>

#include "atm_devices.h"
#include "vrlog.h"

// Assigns model records to their transfer buffers and back, and compares fields after each step. A
// field that is changed in a buffer but expected unchanged in the model marks a value that is for
// display only. The log is a global stream, so a test that attaches its own local string buffer
// has to detach it before that buffer goes out of scope.
TEST(AdapterModel, ConstructionDefaults)
{
    AtmDevices d;
    EXPECT_EQ(d.glbl.MaxPtToMpt, 24u);
    EXPECT_EQ(d.glbl.MaxPtToPt, 1024u);
    EXPECT_EQ(d.glbl.MaxUsrSaps, 32);
    EXPECT_EQ(d.boardCount, 0u);
    const AtmPhy &p = d.phy[3];
    EXPECT_EQ(p.macText, "-");
    EXPECT_EQ(p.InterruptNumber, -1);
    EXPECT_EQ(p.RLBackup, -1);
    EXPECT_EQ(p.rdPartner, 0xFFFF);
    EXPECT_EQ(p.boardInfo.max_vc, 4096u);
    EXPECT_EQ(p.boardInfo.lineRate.cps, 352768u);
    const AtmSig &s = d.sig[7];
    EXPECT_EQ(s.UniRev, 31u);
    EXPECT_EQ(s.port.UniRev, 3u);
    EXPECT_EQ(s.port.ilmiRev, 1u);
    EXPECT_EQ(s.port.NetPrefix[0], 0x47);
    EXPECT_EQ(s.port.prefixKind, 9);
    EXPECT_EQ(s.port.SigTmr[SIGTMR_T309], 90u);
    // Exactly 41 characters are copied, whatever terminator there may be, so the whole text is
    // checked: a 4 and forty zeros, although NetPrefix already starts with 0x47.
    EXPECT_EQ(std::string(s.prefixText, 41), "4" + std::string(40, '0'));
    const AtmLEC &l = d.lec[7][15];
    EXPECT_EQ(l.Mfs, 1u);
    EXPECT_EQ(l.Lecs, 1u);
    EXPECT_EQ(l.defaultPvc, -1);
    EXPECT_EQ(d.les[0][0].ElanType, 1u);
    EXPECT_EQ(d.lecs[0].EtherMfs, 1u);
    AtmRoutedPvc r;
    EXPECT_EQ(r.vci, 32);
    EXPECT_EQ(r.rate, 352768u);
}

TEST(AdapterModel, SetInfo)
{
    struct {
        uint32_t chip, phy, abr, rate;
    } rows[] = {{2, 1, 0, 59200}, {2, 2, 1, 352768}, {1, 2, 0, 352768}, {2, 4, 1, 352768}};
    // The expected value is in the unit set before setInfo(): 25 for phy 1, with 59200 cells a
    // second, and 155 for the others, with 352768. ABR needs both chip 2 and a phy other than 1 in
    // these rows.
    for (const auto &r : rows) {
        AtmBoardInfo b;
        b.lineRate.unit = MBitsPerSec;
        b.chip_type = r.chip;
        b.phy_type = r.phy;
        b.setInfo();
        EXPECT_EQ(b.abrCapable, r.abr);
        EXPECT_EQ(b.lineRate.cps, r.rate);
        EXPECT_EQ(b.lineRate.phy, r.phy);
        EXPECT_EQ(b.lineRate.value, r.phy == 1 ? 25u : 155u);
    }
    AtmBoardInfo b;
    std::ostringstream ss;
    ss << b;
    static const char want[] = "max_vc:       4096\nbuf_mem_size: 1048576\nchip_type:    2\nphy_type:     2\n"
                               "abrCapable:   0\nlineRate:     352768 Cell/s\0\n";
    // The expected text has a NUL before its last newline, so its length is taken from the array,
    // less the closing terminator. Built from a plain C string, it would end at that NUL.
    EXPECT_EQ(ss.str(), std::string(want, sizeof want - 1));
}

/* One table: each row maps one direction of one pair and checks it. */
TEST(AdapterModel, MappingPairsBothWays)
{
    std::stringbuf logbuf;
    vrlog.attach(&logbuf);

    /* Sig: index <-> UniRev and code, VCI range, prefix text. */
    struct {
        uint16_t index;
        uint32_t uniRev, code;
        bool logged;
    } sigRows[] = {{0, 30, 2, false}, {1, 31, 3, false}, {2, 40, 4, false}, {7, 45, 4, true}};
    // An index beyond the three choices is not refused: 7 gives UniRev 45 with code 4, and it is
    // the one row that logs a line.
    for (const auto &r : sigRows) {
        AtmSig s;
        SigXferBuffer b;
        b = s;
        EXPECT_EQ(b.uniIndex, 1);
        EXPECT_EQ(b.vciMin, 32u);
        EXPECT_EQ(b.vciMax, 1023u);
        EXPECT_EQ(b.prefix, "47" + std::string(24, '0'));
        b.uniIndex = r.index;
        b.vciMax = 4095;
        b.prefix = "39:84:0f:80:01:bc:72:00:01:02:03:04:05";
        b.addressReg = 0;
        b.autoConfig = 0x100; /* low byte */
        // Emptied right before the mapping, so the exact comparison below sees only what this one
        // assignment logs.
        logbuf.str("");
        s = b;
        EXPECT_EQ(s.UniRev, r.uniRev);
        EXPECT_EQ(s.port.UniRev, r.code);
        // The buffer holds the highest VCI and the model a count, so 4095 comes back as 4096, just
        // as the default 1023 stood for 1024.
        EXPECT_EQ(s.vcCount, 4096u);
        EXPECT_EQ(s.port.enableAddressReg, 0);
        EXPECT_EQ(s.port.enableIlmiAutoConfig, 0);
        // Taking over a prefix text replaces the default kind 9 with 2 and sets the length to 13
        // bytes, the 26 hex digits without their colons.
        EXPECT_EQ(s.port.prefixKind, 2);
        EXPECT_EQ(s.port.prefixLen, 13);
        const uint8_t want[13] = {0x39, 0x84, 0x0f, 0x80, 0x01, 0xbc, 0x72, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
        EXPECT_EQ(memcmp(s.port.NetPrefix, want, 13), 0);
        EXPECT_EQ(logbuf.str(), r.logged ? "******** UniRev NOT handled, # 7 Setting to Uni 4.0\n" : "");
        SigXferBuffer back;
        back = s;
        // Only the three known indexes have to survive the round trip; 7 was folded into code 4 on
        // the way in.
        if (r.index <= 2) {
            EXPECT_EQ(back.uniIndex, r.index);
        }
        EXPECT_EQ(back.prefix, "39840f8001bc72000102030405");
        EXPECT_STREQ(s.GetNetworkPrefix(), "39840f8001bc72000102030405");
    }
    {
        AtmSig s;
        SigXferBuffer b;
        b = s;
        b.prefix = "47:00"; /* a short text: the rest of the work text is zeros */
        s = b;
        EXPECT_EQ(s.port.NetPrefix[0], 0x47);
        EXPECT_EQ(s.port.NetPrefix[1], 0x00);
        b.vciMin = 100;
        s = b;
        EXPECT_EQ(s.minVci, 32u); /* not taken back */
    }

    /* LEC: Mfs - 1, Token Ring MAC text, addresses from two texts, name bound. */
    {
        AtmLEC l;
        l.ElanType = 1;
        l.mac = "01:02:03:04:05:06";
        l.Mfs = 3;
        l.lesAddr.setText("39000000000000000000000001020000000000aa01");
        LECXferBuffer b;
        b = l;
        // For ElanType 1 each octet is shown with its bits reversed: 0x03 is 00000011 and becomes
        // 11000000, or 0xc0. Type 0 below shows the octets as stored.
        EXPECT_EQ(b.macText, "80:40:c0:20:a0:60");
        EXPECT_EQ(b.mtuIndex, 2);
        EXPECT_EQ(b.lesPrefix, "39000000000000000000000001");
        EXPECT_EQ(b.lesEsiSel, "020000000000aa");
        l.ElanType = 0;
        b = l;
        EXPECT_EQ(b.macText, "01:02:03:04:05:06");
        b.lesPrefix = "47:00:79:00:00:00:00:00:00:00:00:00:02";
        b.lesEsiSel = "02:00:00:1a:2b:3c-05";
        b.elanName = std::string(40, 'n');
        b.macText = "ff:ff:ff:ff:ff:ff";
        b.mtuIndex = 0;
        AtmBridgedPvc pvc;
        pvc.vci = 77;
        b.pvcs.append(pvc);
        b.defaultPvc = 0;
        AtmLEC m;
        m.mac = "01:02:03:04:05:06";
        m = b;
        // The two texts are joined without their separators: 26 prefix digits, then 12 for the ESI
        // and 2 for the selector. The explicit length keeps the check from depending on a
        // terminator.
        EXPECT_EQ(std::string(m.lesAddr.addr, 40), "47007900000000000000000002"
                                                   "0200001a2b3c05");
        // The 40 characters entered are cut to 31.
        EXPECT_EQ(strlen(m.ElanName), 31u);
        EXPECT_EQ(m.Mfs, 1u);
        EXPECT_EQ(m.mac.mac[0], 0x01); /* the MAC text is display only */
        ASSERT_EQ(m.pvcs.entries(), 1u);
        EXPECT_EQ(m.pvcs[0].vci, 77);
        b.pvcs.clear();
        EXPECT_EQ(m.pvcs.entries(), 1u); /* a deep copy */
        EXPECT_EQ(m.defaultPvc, 0);
    }

    /* LES and LECS: index fields, clients. */
    {
        AtmLES s;
        s.Mfs = 4;
        esiSelector e;
        e = "02:00:00:00:00:01-00";
        s.clients.append(e);
        LESXferBuffer b;
        b = s;
        EXPECT_EQ(b.mtuIndex, 3);
        EXPECT_EQ(b.clients.entries(), 1u);
        b.mtuIndex = 1;
        b.elanName = "elan";
        AtmLES t;
        t = b;
        // The buffer's index counts from 0 and Mfs from 1, so Mfs 4 was shown as 3 and index 1
        // returns as 2.
        EXPECT_EQ(t.Mfs, 2u);
        EXPECT_STREQ(t.ElanName, "elan");
        EXPECT_TRUE(t.clients.contains(e));

        AtmLECS c;
        c.EtherMfs = 2;
        c.TRMfs = 3;
        LECSXferBuffer cb;
        cb = c;
        EXPECT_EQ(cb.etherMtuIndex, 1);
        EXPECT_EQ(cb.trMtuIndex, 2);
        cb.esiSel = "aa:bb:cc:dd:ee:ff-01";
        AtmLECS d;
        d = cb;
        EXPECT_EQ(d.EtherMfs, 2u);
        EXPECT_EQ(d.TRMfs, 3u);
        // The ESI and selector start at digit 26, behind the 13-byte prefix.
        EXPECT_EQ(std::string(d.addr.addr + 26, 14), "aabbccddeeff01");
    }

    /* Classical IP: serve-ARP, IP text bounds, MAC text never filled. */
    {
        AtmIP1577 i;
        snprintf(i.ServerIPAddress, sizeof i.ServerIPAddress, "10.0.0.1");
        snprintf(i.IPAddress, sizeof i.IPAddress, "10.0.0.1");
        IP1577XferBuffer b;
        b = i;
        // The flag is derived by comparing the two addresses: 1 while the own address equals the
        // server's, 0 once they differ.
        EXPECT_EQ(b.serveArp, 1);
        EXPECT_TRUE(b.macText.isNull());
        snprintf(i.IPAddress, sizeof i.IPAddress, "10.0.0.2");
        b = i;
        EXPECT_EQ(b.serveArp, 0);
        b.ownIp = "0123456789012345678901";
        b.serveArp = 1;
        AtmIP1577 j;
        j = b;
        // The 22 characters entered are cut to 17.
        EXPECT_EQ(strlen(j.IPAddress), 17u);
        EXPECT_STREQ(j.ServerIPAddress, "10.0.0.1"); /* serve-ARP not taken back */
    }

    /* Phy: the edited triple and the applied auto switch-back, MACs, board info. */
    {
        AtmPhy p;
        p.brdMac = "02:41:54:4d:00:00";
        p.boardInfo.max_vc = 1024;
        PhyXferBuffer b;
        b = p;
        EXPECT_STREQ(b.curMac.GetFMacAddress(), "02:41:54:4d:00:00");
        EXPECT_EQ(b.backup, -1);
        EXPECT_EQ(b.boardInfo.max_vc, 1024u);
        b.boardType = 0;
        b.backup = 1;
        b.autoSwitch = 1;
        b.newMac = "02:00:00:00:00:09";
        b.curMac = "ff:ff:ff:ff:ff:ff";
        b.boardInfo.lineRate = CellRateValue(59200, 25, MBitsPerSec, 1);
        AtmPhy q;
        q = b;
        // boardType lands in edRLPrimary and backup in edRLBackup; of the three, only the auto
        // switch-back also reaches the applied field.
        EXPECT_EQ(q.edRLPrimary, 0u);
        EXPECT_EQ(q.edRLBackup, 1);
        EXPECT_EQ(q.edRLAutoSwitch, 1u);
        EXPECT_EQ(q.RLAutoSwitch, 1u);
        EXPECT_EQ(q.RLPrimary, 1u); /* the applied triple keeps its primary and backup */
        EXPECT_EQ(q.RLBackup, -1);
        // The new MAC goes to cfgMac. An edited curMac is dropped, so brdMac keeps its zeros.
        EXPECT_STREQ(q.cfgMac.GetFMacAddress(), "02:00:00:00:00:09");
        EXPECT_STREQ(q.brdMac.GetFMacAddress(), "00:00:00:00:00:00");
        EXPECT_EQ(q.boardInfo.lineRate.unit, MBitsPerSec);
        rdlink_status_t st = {1, -1};
        q = &st;
        EXPECT_EQ(q.rdState, 1);
        // A partner of -1 is held as 0xFFFF, the value a newly built record has too.
        EXPECT_EQ(q.rdPartner, 0xFFFF);
    }
    // logbuf ends with this function, so the global stream has to let go of it first.
    vrlog.attach(static_cast<std::streambuf *>(nullptr));
}

// Text written while no buffer is attached is lost, not queued: neither the line before attach()
// nor the one after the detach may turn up in the buffer. Writing to the detached stream must not
// keep it from working once a buffer is attached.
TEST(AdapterModel, UnattachedLogDiscards)
{
    vrlog << "nothing " << 42 << std::endl;
    EXPECT_FALSE(vrlog.attached());
    std::stringbuf b;
    vrlog.attach(&b);
    vrlog << "seen";
    vrlog.attach(static_cast<std::streambuf *>(nullptr));
    vrlog << "dropped";
    EXPECT_EQ(b.str(), "seen");
}
