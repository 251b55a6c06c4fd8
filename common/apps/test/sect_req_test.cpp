// Request data from configuration sections: each loader's keys of a LEC
// section, a LES section under options that keep their fields, the LECS and
// the Classical IP section with a bad address. Files in a temporary $ATM_ROOT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "sect_req.h"

namespace
{

// Every test reads from the same generated file. The fixture owns the one open handle h, so tests
// neither close it nor hold on to an earlier one.
class SectReq : public ::testing::Test
{
protected:
    std::string root;
    const char *file = "/etc/vrconf";
    SectHandle *h = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/sectreqXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        mkdir((root + "/etc").c_str(), 0755);
        setenv("ATM_ROOT", root.c_str(), 1);
        // Values that belong to similar keys differ, such as 1000, 2000 and 3000 for the three
        // cell rates, so a field filled from the wrong key shows up.
        std::ofstream(root + file) << "[Adapter=0\n"
                                      "\t[LEC=0\n\t\tLecs = 0\n\t\tAtmPrefix = 47000580ffe1000000f2150000\n"
                                      "\t\tAtmEsiSel = 020000000a0021\n\t\tMfs = 2\n\t\tElanName = eng\n"
                                      "\t\tElanType = 1\n\t\tConfig = 0\n\t\tL3Mtu = 1400\n\t\tDefault_PCR = 1000\n"
                                      "\t\tDfltUbrPcr = 2000\n\t\tDefault_ABR_PCR = 3000\n\t\tSelectiveMulticast = 1\n"
                                      "\t\tV2_Capable = 1\n\t]\n"
                                      "\t[LES=0\n\t\tElanName = srv\n\t\tElanNameStrict = 1\n\t\tMfs = 3\n"
                                      "\t\tMfsStrict = 1\n\t\tElanType = 2\n\t\tTopology = 1\n\t]\n"
                                      "\t[LECS=0\n\t\tUnit = 3\n\t\tEtherMfs = 2\n\t\tTRMfs = 3\n\t\tElanType = 2\n"
                                      "\t\tAtmPrefix = 47000580ffe1000000f2150000\n\t\tAtmEsiSel = 0200000001aa05\n\t]\n"
                                      "\t[IP1577=0\n\t\tServerIPAddress = 10.9.0.1\n\t\tServerIPMask = 255.255.255.0\n"
                                      "\t\tIPAddress = 10.9.0.x\n\t\tConfig = 1\n\t]\n"
                                      "]\n";
    }
    void TearDown() override
    {
        if (h)
            CloseSection(h);
        std::string cmd = "rm -rf '" + root + "'";
        (void)system(cmd.c_str());
        unsetenv("ATM_ROOT");
    }
    // Closes the previous section first, so a test can move from one section to the next. On
    // failure h becomes null and TearDown has nothing to close.
    SectHandle *open(const char *path)
    {
        if (h)
            CloseSection(h);
        h = OpenSection(file, path, SECT_READ);
        return h;
    }
};

TEST_F(SectReq, LecSectionWithEachLoadersKeys)
{
    ASSERT_NE(open("/Adapter0/LEC0"), nullptr);
    // With LEC_KEYS_VRCONF, Default_PCR fills both rates and L3Mtu is read. With LEC_KEYS_TOOL
    // each rate has its own key, SelectiveMulticast is read and L3Mtu is not. A key outside the
    // chosen set leaves its field at 0 although the file has a value.
    struct {
        LecKeySet keys;
        int32_t l3_mtu, ubr, abr, selective;
    } cases[] = {{LEC_KEYS_VRCONF, 1400, 1000, 1000, 0}, {LEC_KEYS_TOOL, 0, 2000, 3000, 1}};
    for (auto &c : cases) {
        lecReqStruct r;
        memset(&r, 0xff, sizeof r); /* cleared by the builder */
        lec_req_read(h, &r, c.keys);
        EXPECT_EQ(r.lecs, 0);
        EXPECT_EQ(r.atm[0], 0x47);
        // Bytes 0 to 12 hold AtmPrefix and 13 to 19 AtmEsiSel, so index 13 is the first byte of
        // 020000000a0021 and 19 its last.
        EXPECT_EQ(r.atm[13], 0x02);
        EXPECT_EQ(r.atm[19], 0x21);
        EXPECT_EQ(r.mfs, 2);
        EXPECT_STREQ(reinterpret_cast<const char *>(r.lan_name), "eng");
        EXPECT_EQ(r.tr, 1);
        EXPECT_EQ(r.v2_capable, 1);
        EXPECT_EQ(r.l3_mtu, c.l3_mtu);
        EXPECT_EQ(r.dflt_ubr_pcr, c.ubr);
        EXPECT_EQ(r.dflt_abr_pcr, c.abr);
        EXPECT_EQ(r.selective_mcast, c.selective);
        // The section has no such key, so this 0 comes from the clearing; otherwise the 0xff fill
        // would read as -1.
        EXPECT_EQ(r.l3_addr_len, 0);
    }
}

TEST_F(SectReq, LesSectionKeepsWhatTheOptionsSet)
{
    ASSERT_NE(open("/Adapter0/LES0"), nullptr);
    // Zeroed by the caller, because les_req_read has to leave alone the fields that options have
    // already set.
    lesReqStruct all = {};
    les_req_read(h, &all, 0);
    EXPECT_STREQ(all.elan_name, "srv");
    EXPECT_EQ(all.name_strict, 1);
    EXPECT_EQ(all.mfs, 3);
    EXPECT_EQ(all.mfs_strict, 1);
    EXPECT_EQ(all.lan_type, 2);
    EXPECT_EQ(all.topology, 1);
    lesReqStruct kept = {};
    strcpy(kept.elan_name, "opt");
    kept.mfs = 1;
    kept.lan_type = 1;
    // Keeping the name or frame size also leaves its strict flag alone: the file says 1 for both,
    // yet they stay 0. A strict flag from the file applies to the file's value, not to one given
    // as an option.
    les_req_read(h, &kept, LES_KEEP_NAME | LES_KEEP_MFS | LES_KEEP_TYPE);
    EXPECT_STREQ(kept.elan_name, "opt");
    EXPECT_EQ(kept.name_strict, 0);
    EXPECT_EQ(kept.mfs, 1);
    EXPECT_EQ(kept.mfs_strict, 0);
    EXPECT_EQ(kept.lan_type, 1);
}

TEST_F(SectReq, LecsSectionAndClassicalIpWithABadAddress)
{
    ASSERT_NE(open("/Adapter0/LECS0"), nullptr);
    lecs_req_t l = {};
    lecs_req_read(h, &l);
    EXPECT_EQ(l.elan, 0u); /* Unit only for a caller that asks for it */
    int32_t unit = -1;
    lecs_req_read(h, &l, &unit);
    EXPECT_EQ(unit, 3);
    EXPECT_EQ(l.atm_addr[0], 0x47);
    EXPECT_EQ(l.atm_addr[19], 0x05);
    EXPECT_EQ(l.lan_type, 2);
    EXPECT_EQ(l.mfs_8023, 2);
    EXPECT_EQ(l.mfs_8025, 3);

    ASSERT_NE(open("/Adapter0/IP15770"), nullptr);
    ip1577ReqStruct r;
    char texts[3][20];
    // Returns the name of the key whose address is bad. The texts are filled even so, slot 0 with
    // the server address and slot 2 with the rejected one, so a caller can quote it.
    EXPECT_STREQ(clip_req_read(h, &r, nullptr, texts), "IPAddress");
    EXPECT_STREQ(texts[0], "10.9.0.1");
    EXPECT_STREQ(texts[2], "10.9.0.x");
    // Here a program name is given and the texts are left out; the result is the same.
    EXPECT_STREQ(clip_req_read(h, &r, "vrconf"), "IPAddress");
}

} // namespace
