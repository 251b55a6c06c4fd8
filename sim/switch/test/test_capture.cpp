// The capture file: global header and one record per frame on a line, with
// direction, VPI, VCI and the circuit's traffic type in the pseudo-header.
#include <sys/stat.h>
#include <cstring>

#include "sw_fixture.h"

// Runs a switch with capture on, drives frames through it in a fixed order, stops it and compares
// the file record by record with a table. read_pcap splits each record into a PcapRec: the four
// pseudo-header octets and the payload behind them. Each sending side's last forwarded frame is
// received at the far end before another side sends, which makes the order of records predictable.
struct PcapRec {
    uint8_t flags, vpi;
    uint16_t vci;
    std::string payload;
};

// Reads the header words in host byte order, so the magic check in the test also shows that the
// writer used that order. Leaving the loop with end of file set counts as success.
static bool read_pcap(const std::string &path, uint32_t hdr[6], std::vector<PcapRec> *recs)
{
    std::ifstream f(path, std::ios::binary);
    if (!f.read(reinterpret_cast<char *>(hdr), 24))
        return false;
    uint32_t rh[4];
    while (f.read(reinterpret_cast<char *>(rh), sizeof rh)) {
        // A record cut short (captured length below original length) fails the read, and at least
        // 4 octets must be there for the indexing and substr(4) below.
        if (rh[2] != rh[3] || rh[2] < 4)
            return false;
        std::string body(rh[2], '\0');
        if (!f.read(body.data(), body.size()))
            return false;
        // The VCI is big-endian: octets 0x01 0x2c give (1 << 8) | 0x2c = 300. The uint8_t casts
        // keep octets above 0x7f from turning negative.
        recs->push_back({(uint8_t)body[0], (uint8_t)body[1], (uint16_t)(((uint8_t)body[2] << 8) | (uint8_t)body[3]),
                         body.substr(4)});
    }
    return f.eof();
}

TEST(SwitchCapture, RecordsEveryFrameOnTheLinesWithItsCircuitType)
{
    SwitchProc sw;
    sw.write("/pvcs", "pvc 0 300 1 301 lane\npvc 0 400 1 400 llc\n");
    mkdir((sw.root + "/var").c_str(), 0755);
    // The file exists beforehand with wider permissions, so the mode check proves that start-up
    // tightens an old file too.
    sw.write("/var/atm.pcap", "an earlier capture anyone could read");
    chmod((sw.root + "/var/atm.pcap").c_str(), 0644);
    ASSERT_TRUE(sw.start({"--pcap", "/var/atm.pcap", "--config", "/pvcs"})) << sw.log_text();
    struct stat st;
    ASSERT_EQ(stat((sw.root + "/var/atm.pcap").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the capture holds every host's frames";
    swc_client ctl;
    swl_adapter a, b;
    ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
    ASSERT_EQ(swl_connect(&a, sw.sock, 0, "A"), 0);
    ASSERT_EQ(swl_connect(&b, sw.sock, 1, "B"), 0);

    ASSERT_EQ(swl_send_frame(&a, 300, "lane", 4), 0);
    EXPECT_EQ(next_frame(&b), "lane");
    ASSERT_EQ(swl_send_frame(&b, 400, "llc", 3), 0);
    EXPECT_EQ(next_frame(&a), "llc");
    // None of these VCIs has a cross-connect, so each frame leaves one record, inbound only.
    for (uint16_t v : {5, 16, 999})
        ASSERT_EQ(swl_send_frame(&a, v, "chan", 4), 0);
    ASSERT_EQ(swl_send_frame(&a, 300, "last", 4), 0);
    EXPECT_EQ(next_frame(&b), "last"); /* so the frames before it are in */
    ASSERT_EQ(swc_inject(&ctl, 1, 5, SWC_DIR_TO_HOST, "sig", 3), 0);
    EXPECT_EQ(next_frame(&b), "sig");
    EXPECT_EQ(sw.stop(), 0);

    uint32_t g[6];
    std::vector<PcapRec> recs;
    ASSERT_TRUE(read_pcap(sw.root + "/var/atm.pcap", g, &recs));
    EXPECT_EQ(g[0], 0xa1b2c3d4u);
    EXPECT_EQ(g[1], 2u | (4u << 16)); /* version 2.4 */
    EXPECT_GE(g[4], 4u + 65535u);     /* snap length holds the largest SDU */
    EXPECT_EQ(g[5], 123u);            /* SUNATM */
    struct {
        uint8_t flags;
        uint16_t vci;
        const char *payload;
    } want[] = {
        {0x81, 300, "lane"}, {0x01, 301, "lane"}, /* LANE, host to switch (0x80) then switch to host */
        {0x82, 400, "llc"},  {0x02, 400, "llc"},  /* LLC multiplexed */
        {0x86, 5, "chan"},   {0x85, 16, "chan"},  /* signalling, ILMI */
        {0x80, 999, "chan"},                      /* no circuit: raw */
        {0x81, 300, "last"}, {0x01, 301, "last"}, {0x06, 5, "sig"},
    };
    ASSERT_EQ(recs.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[i].flags, want[i].flags);
        EXPECT_EQ(recs[i].vpi, 0);
        EXPECT_EQ(recs[i].vci, want[i].vci);
        EXPECT_EQ(recs[i].payload, want[i].payload);
    }
    swl_close(&a);
    swl_close(&b);
    swc_close(&ctl);
}
