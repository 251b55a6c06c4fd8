// DAI request objects over the recording transport: every control request's
// header and data byte for byte, buffer growth and the log's formats, and
// the paged table reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <sstream>

#include "atm_devices.h"
#include "dai_objects.h"
#include "dai_record.h"
#include "vrlog.h"

// Runs the request and information objects against a recording transport and compares the bytes
// they send. Each fixture opens a handle and points the global log at a string buffer; a test may
// install daiRecord.answer, which plays the driver by editing the request in place. The control
// requests are checked against a table of expected headers and data. Further tests cover buffer
// growth, log formats and refused requests, and the Paging tests let a TableServer answer row
// requests to check how tables are read in chunks.
static uint32_t u32(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}
static uint16_t u16(const std::vector<uint8_t> &b, size_t off)
{
    // Copied instead of read through a cast pointer, because an offset in the byte vector need not
    // be aligned. The result is in the machine's own byte order.
    uint16_t v;
    memcpy(&v, b.data() + off, 2);
    return v;
}

// Gives each test an empty record, an open handle and a log it can read back.
struct DaiObjects : ::testing::Test {
    dai_hdl_t *h = nullptr;
    std::stringbuf log;
    void SetUp() override
    {
        daiRecord.clear();
        dai_open(0, 2, &h);
        vrlog.attach(&log);
    }
    void TearDown() override
    {
        // vrlog is global while the buffer belongs to the fixture, so it has to be detached before
        // the fixture is destroyed. Otherwise later log output would go through a dangling
        // pointer.
        vrlog.attach(static_cast<std::streambuf *>(nullptr));
        dai_close(0, h);
        daiRecord.clear();
    }
};

/* What one request must carry: header fields and data words. */
struct Want {
    uint16_t prim, type;
    uint8_t link, unit;
    // Both sizes include the 16-byte header. size is the room the request offers, and szio is the
    // part of it that carries data to the driver.
    uint16_t size, szio;
    // Left null when the header alone is of interest.
    std::function<void(const std::vector<uint8_t> &)> data;
};

// Compares one recorded request with its row.
static void checkReq(const std::vector<uint8_t> &b, const Want &w, const char *what)
{
    SCOPED_TRACE(what);
    const req_param_t *r = reinterpret_cast<const req_param_t *>(b.data());
    EXPECT_EQ(r->prim, w.prim);
    EXPECT_EQ(r->type, w.type);
    EXPECT_EQ(r->link, w.link);
    EXPECT_EQ(r->unit, w.unit);
    EXPECT_EQ(r->size, w.size);
    EXPECT_EQ(r->SzIO, w.szio);
    // 0xDEAD is the status a request carries until it is answered, which the log prints as 57005.
    // Finding it here shows that the record holds the request as sent.
    EXPECT_EQ(r->resp_status, 0xDEAD);
    // The bytes handed over must agree with the size the header claims.
    EXPECT_EQ(b.size(), w.size);
    if (w.data)
        w.data(b);
}

// Fills one model object of each kind, converts it to its request structure and sends it through
// every control operation in the table. Offsets are written as 16 plus the position in the data,
// so the second number can be compared with the structure.
TEST_F(DaiObjects, EveryControlRequestByteForByte)
{
    AtmLEC lec;
    lec.Lecs = 0;
    // Split after the 26 digits of the network prefix. The second part starts at address byte 13
    // with the ESI and ends with the selector 05.
    lec.atmAddr.setText("47007900000000000000000001"
                        "0200001a2b3c05");
    lec.Mfs = 2;
    // With its terminator, a name of 31 characters exactly fills the 32 bytes between offsets 28
    // and 60.
    snprintf(lec.ElanName, sizeof lec.ElanName, "%s", std::string(31, 'e').c_str());
    lec.ElanType = 1;
    lec.Config = 1;
    lec.L3Mtu = 1500;
    lec.srv_param.pcr = 100000;
    lec.V2_Capable = 1;
    lecReqStruct lr{};
    lr = lec;

    AtmLES les;
    snprintf(les.ElanName, sizeof les.ElanName, "les-elan");
    les.ElanNameStrict = 1;
    les.Mfs = 3;
    les.MfsStrict = 1;
    les.ElanType = 2;
    lesReqStruct sr{};
    sr = les;

    AtmLECS lecs;
    lecs.addr.setText("39840f8001bc720001020304050a0b0c0d0e0f01");
    lecs.ElanType = 1;
    lecs.EtherMfs = 2;
    lecs.TRMfs = 3;
    lecsReqStruct cr{};
    cr = lecs;

    AtmIP1577 ip;
    // Zero-padded octets, as the form keeps them, show that the conversion reads them as decimal
    // and not as octal.
    snprintf(ip.ServerIPAddress, sizeof ip.ServerIPAddress, "010.000.000.001");
    snprintf(ip.ServerIPMask, sizeof ip.ServerIPMask, "255.255.255.000");
    snprintf(ip.IPAddress, sizeof ip.IPAddress, "010.000.000.012");
    ip.arpAddr.setText("4700790000000000000000000102000000000100");
    ip.Config = 1;
    ip1577ReqStruct ir{};
    ir = ip;

    AtmBridgedPvc bp;
    bp.mac = "02:00:00:00:00:07";
    bp.vci = 100;
    bp.encap = 1;
    bp.bcast = 1;
    // In order: class, pcr, mcr, icr, tbe, frtt, nrm, trm, adtf, cdf, rif and rdf. Nearly all
    // values differ, so two exchanged fields would show up in the offsets checked below.
    bp.srv = {2, 5000, 10, 2000, 300, 400, 5, 6, 70, 8, 9, 10};
    // Value-initialised because the PVC assignment writes its named fields without clearing the
    // structure first.
    bdgPvcReqStruct br{};
    br = bp;

    // Two rates on either side of the limit of 350 above which a minimum rate is requested.
    AtmRoutedPvc rp350, rp351;
    rp350.addr = "10.0.0.7";
    rp350.vci = 200;
    rp350.encap = 1;
    rp350.rate = 350;
    rp351 = rp350;
    rp351.rate = 351;
    rtdPvcReqStruct r350{}, r351{};
    r350 = rp350;
    r351 = rp351;

    sigPortCfg_s port = AtmSig().port;
    rdlink_req_t rd = {0, 3, 1};
    macAddress mac;
    mac = "02:41:54:4d:00:09";

    // One operation and the requests it must send, in order. An operation can send more than one,
    // as the LECS enable does.
    struct Row {
        const char *what;
        std::function<void()> op;
        std::vector<Want> want;
    };
    const Row rows[] = {
        {"LEC_INIT",
         [&] { lecRequest(h, 2, 5).init(lr); },
         {{0x11, 1, 2, 5, 228, 228, [](const std::vector<uint8_t> &b) {
               EXPECT_EQ(u32(b, 16 + 0), 0u);
               EXPECT_EQ(b[16 + 4], 0x47);
               EXPECT_EQ(b[16 + 4 + 13], 0x02);
               // The address starts at data offset 4, so its byte 19, the selector, lies at offset
               // 23.
               EXPECT_EQ(b[16 + 23], 0x05);
               EXPECT_EQ(u32(b, 16 + 24), 2u);
               EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 16 + 28)), std::string(31, 'e'));
               EXPECT_EQ(u32(b, 16 + 60), 1u);
               EXPECT_EQ(u32(b, 16 + 64), 1u);
               EXPECT_EQ(u32(b, 16 + 68), 1500u);
               // The single peak rate of the model fills both default rates, and the V2 flag below
               // likewise fills two fields.
               EXPECT_EQ(u32(b, 16 + 72), 100000u);
               EXPECT_EQ(u32(b, 16 + 76), 100000u);
               EXPECT_EQ(u32(b, 16 + 80), 1u);
               EXPECT_EQ(u32(b, 16 + 84), 1u);
               // The rest of the 212 data bytes must be zero, which depends on the memset in the
               // LEC conversion.
               for (int i = 88; i < 212; i++)
                   ASSERT_EQ(b[16 + i], 0) << i;
           }}}},
        {"LEC_DISABLE", [&] { lecRequest(h, 2, 5).Disable(); }, {{0x11, 2, 2, 5, 16, 16, nullptr}}},
        {"BRDG_PVCADD",
         [&] { lecRequest(h, 2, 5).addPvc(br, false); },
         {{0x11, 3, 2, 5, 76, 76, [](const std::vector<uint8_t> &b) {
               EXPECT_EQ(b[16 + 5], 0x07);
               EXPECT_EQ(u16(b, 16 + 6), 100);
               EXPECT_EQ(b[16 + 8], 1);
               EXPECT_EQ(b[16 + 9], 1);
               EXPECT_EQ(u32(b, 16 + 12), 2u);
               EXPECT_EQ(u32(b, 16 + 16), 5000u);
               // mcr lies at offset 28, not directly behind pcr at 16.
               EXPECT_EQ(u32(b, 16 + 28), 10u);
               EXPECT_EQ(u32(b, 16 + 32), 2000u);
               EXPECT_EQ(u32(b, 16 + 36), 300u);
               EXPECT_EQ(u32(b, 16 + 40), 400u);
               EXPECT_EQ(b[16 + 44], 5);
               EXPECT_EQ(b[16 + 45], 6);
               EXPECT_EQ(u16(b, 16 + 46), 70);
               EXPECT_EQ(b[16 + 48], 8);
               EXPECT_EQ(b[16 + 49], 9);
               EXPECT_EQ(b[16 + 50], 10);
           }}}},
        {"BRDG_DFLT_PVCADD", [&] { lecRequest(h, 2, 5).addPvc(br, true); }, {{0x11, 4, 2, 5, 76, 76, nullptr}}},
        {"BRDG_PVCDEL", [&] { lecRequest(h, 2, 5).delPvc(br); }, {{0x11, 5, 2, 5, 76, 76, nullptr}}},
        {"set_ENHANCED",
         [&] { lecRequest(h, 2, 5).setEnhanced(1); },
         {{0x11, 7, 2, 5, 20, 20, [](const std::vector<uint8_t> &b) { EXPECT_EQ(u32(b, 16), 1u); }}}},
        {"LES_ENABLE",
         [&] { lesRequest(h, 1, 4).enable(sr); },
         {{0x12, 1, 1, 4, 68, 68, [](const std::vector<uint8_t> &b) {
               EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 16), "les-elan");
               EXPECT_EQ(u32(b, 16 + 32), 1u);
               EXPECT_EQ(u32(b, 16 + 36), 3u);
               EXPECT_EQ(u32(b, 16 + 40), 1u);
               EXPECT_EQ(u32(b, 16 + 44), 2u);
               EXPECT_EQ(u32(b, 16 + 48), 0u);
           }}}},
        {"LES_DISABLE", [&] { lesRequest(h, 1, 4).disable(); }, {{0x12, 2, 1, 4, 16, 16, nullptr}}},
        {"LECS enable: disable, enable, go",
         [&] {
             // The disable step is refused with 136 and the enable still returns 0. Stopping a
             // service that may not be running must not prevent its start.
             daiRecord.answer = [](req_param_t *r) { r->resp_status = r->type == LECS_DISABLE ? 136 : 0; };
             EXPECT_EQ(lecsRequest(h, 0, 0).enable(3, 0, cr), 0);
         },
         {{0x13, 2, 3, 0, 16, 16, nullptr},
          {0x13, 1, 3, 0, 60, 60,
           [](const std::vector<uint8_t> &b) {
               EXPECT_EQ(b[16 + 0], 0x39);
               EXPECT_EQ(u32(b, 16 + 20), 1u);
               EXPECT_EQ(u32(b, 16 + 24), 2u);
               EXPECT_EQ(u32(b, 16 + 28), 3u);
               const uint8_t esi[7] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x01};
               // The seven ESI and selector bytes appear twice, in their own field at offset 32
               // and inside the address from byte 13 on.
               EXPECT_EQ(memcmp(b.data() + 16 + 32, esi, 7), 0);
               EXPECT_EQ(memcmp(b.data() + 16 + 13, esi, 7), 0);
               EXPECT_EQ(u32(b, 16 + 40), 0u);
           }},
          {0x13, 5, 3, 0, 16, 16, nullptr}}},
        {"LECS_SET_ADDR", [&] { lecsRequest(h, 0, 0).addClient(cr); }, {{0x13, 3, 0, 0, 60, 60, nullptr}}},
        {"LECS_DEL_ADDR", [&] { lecsRequest(h, 0, 0).delClient(cr); }, {{0x13, 4, 0, 0, 60, 60, nullptr}}},
        {"LECS_GO", [&] { lecsRequest(h, 0, 0).restart(1, 0); }, {{0x13, 5, 1, 0, 16, 16, nullptr}}},
        {"CLIP_INIT",
         [&] { ip1577Request(h, 6, 0).init(ir); },
         {{0x41, 1, 6, 0, 72, 72, [](const std::vector<uint8_t> &b) {
               EXPECT_EQ(u16(b, 16), 0);
               EXPECT_EQ(u16(b, 18), 0);
               EXPECT_EQ(u32(b, 16 + 4), 0x0a000001u); /* host order, "010" read as 10 */
               EXPECT_EQ(u32(b, 16 + 8), 0xffffff00u);
               EXPECT_EQ(u32(b, 16 + 12), 0x0a00000cu);
               // The server's ATM address takes offsets 16 to 35. Its last two bytes are 01 and
               // 00, so an address shifted by one byte would be noticed.
               EXPECT_EQ(b[16 + 16], 0x47);
               EXPECT_EQ(b[16 + 35], 0x00);
               EXPECT_EQ(b[16 + 34], 0x01);
               EXPECT_EQ(u32(b, 16 + 36), 1u);
           }}}},
        {"CLIP_DISABLE", [&] { ip1577Request(h, 6, 0).Disable(); }, {{0x41, 2, 6, 0, 16, 16, nullptr}}},
        {"IP1577_PVCADD rate 350",
         [&] { ip1577Request(h, 6, 0).addPvc(r350); },
         {{0x41, 4, 6, 0, 72, 72, [](const std::vector<uint8_t> &b) {
               // The PVC address travels in network order, unlike the host-order addresses of
               // CLIP_INIT above.
               EXPECT_EQ(u32(b, 16), htonl(0x0a000007u));
               EXPECT_EQ(u16(b, 16 + 4), 200);
               EXPECT_EQ(b[16 + 6], 1);
               EXPECT_EQ(u32(b, 16 + 8), 3u);
               EXPECT_EQ(u32(b, 16 + 12), 350u);
               // A rate of exactly 350 requests no minimum rate. The delete row below uses 351 and
               // expects 350 at this offset.
               EXPECT_EQ(u32(b, 16 + 24), 0u);
               EXPECT_EQ(u32(b, 16 + 28), 350u);
               // 16777215 is what DFLT_TBE_FRTT stands for, used for both tbe and frtt.
               EXPECT_EQ(u32(b, 16 + 32), 16777215u);
               EXPECT_EQ(u32(b, 16 + 36), 16777215u);
               // nrm 4, trm 7, adtf 50 as two bytes, cdf 3, rif 15 and rdf 11. The order 50, 0
               // assumes a little-endian machine.
               const uint8_t abr[7] = {4, 7, 50, 0, 3, 15, 11};
               EXPECT_EQ(memcmp(b.data() + 16 + 40, abr, 7), 0);
           }}}},
        {"IP1577_PVCDEL rate 351",
         [&] { ip1577Request(h, 6, 0).delPvc(r351); },
         {{0x41, 5, 6, 0, 72, 72, [](const std::vector<uint8_t> &b) { EXPECT_EQ(u32(b, 16 + 24), 350u); }}}},
        {"SET_SUNI_FRAMING",
         [&] { phyRequest(h, 1, 0).set_Framing(1); },
         {{0x82, 1, 1, 0, 20, 20, [](const std::vector<uint8_t> &b) { EXPECT_EQ(u32(b, 16), 1u); }}}},
        {"SET_VPI",
         [&] { phyRequest(h, 1, 0).setVpi(7); },
         {{0x82, 2, 1, 0, 20, 20, [](const std::vector<uint8_t> &b) { EXPECT_EQ(u32(b, 16), 7u); }}}},
        {"SET_RDLINK",
         [&] { phyRequest(h, 1, 0).setRDLINK(&rd); },
         {{0x82, 3, 1, 0, 28, 28, [](const std::vector<uint8_t> &b) {
               EXPECT_EQ(u32(b, 16), 0u);
               EXPECT_EQ(u32(b, 20), 3u);
               EXPECT_EQ(u32(b, 24), 1u);
           }}}},
        {"RDLINK_SWITCH", [&] { phyRequest(h, 1, 0).do_RDLINK_Switch(4); }, {{0x82, 4, 4, 0, 16, 16, nullptr}}},
        {"SET_BRDS_MACADDR",
         [&] { phyRequest(h, 1, 0).setMacAddr(mac, 0); },
         {{0x82, 5, 1, 0, 32, 32, [](const std::vector<uint8_t> &b) {
               // A zero byte comes first and the MAC follows it directly, without padding.
               const uint8_t d[7] = {0, 0x02, 0x41, 0x54, 0x4d, 0x00, 0x09};
               EXPECT_EQ(memcmp(b.data() + 16, d, 7), 0);
           }}}},
        {"SET_BRDS_MACADDR factory",
         [&] { phyRequest(h, 1, 0).setMacAddr(mac, 1); },
         {{0x82, 5, 1, 0, 32, 32, [](const std::vector<uint8_t> &b) {
               // With the second argument set to 1 the given MAC is not sent, and all seven bytes
               // stay zero.
               for (int i = 16; i < 23; i++)
                   EXPECT_EQ(b[i], 0) << i;
           }}}},
        {"DaiSigPortCfg",
         [&] { sigRequest(h, 3, 0).UpdateCfg(port); },
         {{0x22, 2, 3, 0, 320, 320, [](const std::vector<uint8_t> &b) {
               // Two zero words precede the port configuration, which therefore starts at byte 24
               // of the request.
               EXPECT_EQ(u32(b, 16), 0u);
               EXPECT_EQ(u32(b, 20), 0u);
               EXPECT_EQ(b[24 + 0], 1);
               EXPECT_EQ(b[24 + 1], 1); /* Type update */
               // UpdateCfg puts the object's link in as the port number, whatever the passed
               // configuration holds.
               EXPECT_EQ(b[24 + 2], 3); /* Port = link */
               EXPECT_EQ(u32(b, 24 + 8), 3u);
               EXPECT_EQ(b[24 + 208], 0x47);
           }}}},
        {"DaiSigPortDisableEnable",
         [&] { sigRequest(h, 3, 0).PortEnableDisable(2); },
         {{0x22, 5, 3, 0, 27, 27, [](const std::vector<uint8_t> &b) {
               // Three bytes follow the two words: 1, the port and the action. That makes the odd
               // size 16 + 8 + 3 = 27.
               EXPECT_EQ(b[24], 1);
               EXPECT_EQ(b[25], 3);
               EXPECT_EQ(b[26], 2);
           }}}},
        {"DaiSigmonitorTrace",
         [&] { sigRequest(h, 0, 0).Trace(8, 1); },
         {{0x22, 3, 0, 0, 27, 27, [](const std::vector<uint8_t> &b) {
               EXPECT_EQ(b[25], 8);
               EXPECT_EQ(b[26], 1);
           }}}},
    };
    for (const Row &r : rows) {
        daiRecord.clear();
        r.op();
        // ASSERT ends the test on a wrong count, since the loop below indexes the recorded
        // requests by the expected ones.
        ASSERT_EQ(daiRecord.sent.size(), r.want.size()) << r.what;
        for (size_t i = 0; i < r.want.size(); i++)
            checkReq(daiRecord.sent[i], r.want[i], r.what);
    }
}

TEST_F(DaiObjects, LecsEnableFailsWhenEnableOrGoFails)
{
    lecs_req r{};
    // Whichever step fails, the steps after it must not be sent: a refused enable leaves two
    // requests, disable and enable, and a refused go leaves three.
    for (uint16_t failing : {uint16_t(LECS_ENABLE), uint16_t(LECS_GO)}) {
        daiRecord.clear();
        daiRecord.answer = [failing](req_param_t *q) { q->resp_status = q->type == failing ? 136 : 0; };
        lecsRequest o(h, 0, 0);
        EXPECT_EQ(o.enable(r), -1);
        EXPECT_EQ(daiRecord.sent.size(), failing == LECS_ENABLE ? 2u : 3u);
    }
}

TEST_F(DaiObjects, DelPvcReturnsTheStatus)
{
    // The driver's status must reach the caller unchanged and not be reduced to 0 or -1.
    daiRecord.answer = [](req_param_t *q) { q->resp_status = 143; };
    brdg_pvc p{};
    EXPECT_EQ(lecRequest(h, 0, 0).delPvc(p), 143);
}

/* The form's MAC is canonical; a token-ring LEC (ElanType non-zero) gets it bit-reversed, the rest as it is. */
TEST(BridgedPvcRequest, TheMacInTheBitOrderOfItsLec)
{
    AtmBridgedPvc p;
    p.mac = "02:00:00:1a:2b:3c";
    p.vci = 131;
    // Types 1 and 2 both reverse the bits of each byte: 02 gives 40, 1a gives 58 and 2b gives d4.
    // 3c reads the same in both directions and stays.
    struct {
        unsigned elanType;
        uint8_t mac[6];
    } cases[] = {{0, {0x02, 0x00, 0x00, 0x1a, 0x2b, 0x3c}},
                 {1, {0x40, 0x00, 0x00, 0x58, 0xd4, 0x3c}},
                 {2, {0x40, 0x00, 0x00, 0x58, 0xd4, 0x3c}}};
    for (auto &c : cases) {
        bdgPvcReqStruct r = bridgedPvcRequest(p, c.elanType);
        EXPECT_EQ(memcmp(r.mac, c.mac, 6), 0) << c.elanType;
        EXPECT_EQ(r.vci, 131);
    }
    EXPECT_EQ(p.mac.mac[3], 0x1a) << "the form's value is kept";
}

TEST_F(DaiObjects, GrowBeforeSendKeepsTheHeader)
{
    // Starts with a 16-byte buffer, which holds just the header, so sending 300 bytes forces it to
    // grow. The header values written by the constructor have to survive the reallocation.
    struct Small : Enabler {
        Small(void *hh) : Enabler(hh, DAI_BRD_CFG, 3, 7, 1, 0, 16) {}
        int big() { return sendFixed(9, 300, "xyz", 3); }
    } o(h);
    log.str("");
    EXPECT_EQ(o.big(), 0);
    ASSERT_EQ(daiRecord.sent.size(), 1u);
    const req_param_t *r = daiRecord.hdr(0);
    EXPECT_EQ(r->prim, DAI_BRD_CFG);
    EXPECT_EQ(r->link, 3);
    EXPECT_EQ(r->unit, 7);
    EXPECT_EQ(r->size, 300);
    EXPECT_EQ(r->type, 9);
    EXPECT_EQ(memcmp(daiRecord.sent[0].data() + 16, "xyz", 3), 0);
    // The log must show the old and the new size, which proves that the growth path was taken.
    EXPECT_NE(log.str().find("*** Increasing Size! ***\nRealloc:Old Size-    16 NewSize-   300\n"), std::string::npos);
}

TEST_F(DaiObjects, StatsAnswerGrowsOnceAndKeepsTheHeader)
{
    lecInfo o(h, 4, 9);
    log.str("");
    daiRecord.answer = [](req_param_t *r) {
        // Writes 2656 bytes behind the header, so the buffer must already have grown when the
        // request is sent: 16 + 2656 = 2672.
        memset(reinterpret_cast<uint8_t *>(r) + 16, 0xab, 2656);
        r->SzIO = 16 + 2656;
        r->resp_status = 0;
    };
    uint8_t *d = o.GetStats();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[2655], 0xab);
    const req_param_t *r = daiRecord.hdr(0);
    EXPECT_EQ(r->prim, 0x14);
    EXPECT_EQ(r->type, 2);
    EXPECT_EQ(r->link, 4);
    EXPECT_EQ(r->unit, 9);
    EXPECT_EQ(r->size, 2672);
    // Only the header carries input, although size offers room for the whole answer.
    EXPECT_EQ(r->SzIO, 16);
    EXPECT_EQ(r->RowM, 1);
    EXPECT_EQ(o.bufSize(), 2672);
    // The state needs 32 bytes and fits the buffer left by the statistics, so the request shrinks
    // and the allocation does not.
    d = o.GetState(); /* smaller: the buffer stays */
    EXPECT_EQ(o.bufSize(), 2672);
    EXPECT_EQ(daiRecord.hdr(1)->size, 32);
    size_t n = 0;
    // Moving p one further after each hit keeps find from returning the same position again. Just
    // one growth may appear for the two reads.
    for (size_t p = 0; (p = log.str().find("Realloc", p)) != std::string::npos; p++)
        n++;
    EXPECT_EQ(n, 1u);
    EXPECT_NE(log.str().find("Realloc:Old Size-    16 NewSize-  2672\n"), std::string::npos);
}

TEST_F(DaiObjects, HeaderLineAndDataDumpExactly)
{
    vccInfo o(h, 1, 0);
    log.str("");
    daiRecord.answer = [](req_param_t *r) {
        // 0x41424344 is stored low byte first, so the dump shows 44434241 and the text column
        // reads DCBA. This expectation, too, needs a little-endian machine.
        brd_info_t bi = {1024, 0x41424344, 2};
        memcpy(reinterpret_cast<uint8_t *>(r) + 16, &bi, sizeof bi);
        r->SzIO = 28;
        r->resp_status = 0;
    };
    o.GetBoardInfo(1);
    EXPECT_EQ(log.str(), "Realloc:Old Size-    16 NewSize-    28\n"
                         "GET_BRD_INFO\n"
                         "-> Prim:1 Type:5 Link:1 Unit:0 Size:28 SzIO:16 RowM:1 NRow:0 Resp:57005\n"
                         "<- Prim:1 Type:5 Link:1 Unit:0 Size:28 SzIO:28 RowM:1 NRow:0 Resp:0\n"
                         "   Data:00040000 44434241 02000000   ....DCBA....\n");
    std::ostringstream ss;
    uint8_t b[20];
    for (int i = 0; i < 20; i++)
        b[i] = static_cast<uint8_t>(0x30 + i);
    // Twenty bytes give one full line of 16 and a rest of 4. The continuation line is indented by
    // the third member, 8, to stand below the first data column.
    ss << dataBuffer{b, 20, 8};
    EXPECT_EQ(ss.str(), "   Data:30313233 34353637 38393a3b 3c3d3e3f 0123456789:;<=>?\n"
                        "        40414243   @ABC\n");
    std::ostringstream rec;
    // The record dump has a layout of its own, ten bytes to a line without a text column.
    dumpRecord(rec, b, 12);
    EXPECT_EQ(rec.str(), " 30 31 32 33 34 35 36 37 38 39\n 3a 3b\n");
}

TEST_F(DaiObjects, PortConfigurationDump)
{
    sigRequest r(h, 3, 0);
    log.str("");
    r.UpdateCfg(AtmSig().port);
    const std::string l = log.str();
    // The port is logged as 3, the object's link, so the dump shows the configuration after
    // UpdateCfg has adjusted it. The data line starts with the same Rev, Type and Port bytes, 01
    // 01 03.
    EXPECT_NE(l.find("DaiSigPortCfg\nSigPortCfg:  Rev:1 Type:1 Port:3 AdmStatus:1 Cfgstate:0 ipNMaddr:0\n"
                     "q2931: \nqSaal: \n"
                     "ILMI:  enableAddressReg:1 enablePortDetect:1 enableNonStdPrefixReg:1 enableIlmiAutoConfig:1 "
                     "snmpRetries:5 ilmiRev:1\n"
                     "  ilmiVci:10\nmib: \n"
                     "   Data:01010301 00000000 03000000 2000ff03 ............ ...\n"),
              std::string::npos)
        << l;
}

TEST_F(DaiObjects, DumpNeverReadsPastTheBuffer)
{
    aalInfo o(h, 0, 0);
    daiRecord.answer = [](req_param_t *r) {
        // The buffer has 32 bytes. The header line prints the claimed length as received, but the
        // data dump must stop at the 16 bytes that exist.
        r->SzIO = 60000; /* claims far more than the buffer */
        r->resp_status = 0;
    };
    log.str("");
    EXPECT_NE(o.GetBoardState(), nullptr);
    /* 16 data bytes: one full dump line, nothing beyond */
    EXPECT_NE(log.str().find("<- Prim:129 Type:1 Link:0 Unit:0 Size:32 SzIO:60000"), std::string::npos);
    // A second dump line would begin with a newline and eight blanks, so its absence limits the
    // dump to one line.
    EXPECT_EQ(log.str().find("\n        "), std::string::npos);
}

TEST_F(DaiObjects, UnattachedLogChangesNothing)
{
    // Dropping the log output must not change the request itself: it is still sent and its answer
    // returned.
    vrlog.attach(static_cast<std::streambuf *>(nullptr));
    aalInfo o(h, 0, 0);
    EXPECT_NE(o.GetBoardState(), nullptr);
    EXPECT_EQ(daiRecord.sent.size(), 1u);
    EXPECT_TRUE(log.str().empty());
}

TEST_F(DaiObjects, InformationRequestShapes)
{
    struct {
        const char *what;
        // Each call works on a temporary object that is gone when it returns, so the pointer may
        // be compared with null but not followed.
        std::function<uint8_t *()> get;
        uint16_t prim, type, size, szio;
        uint8_t link, unit;
    } rows[] = {
        {"GET_BRDS_STATE", [&] { return aalInfo(h, 2, 0).GetBoardState(); }, 0x81, 1, 32, 16, 2, 0},
        {"GET_BRDS_MACADDR", [&] { return aalInfo(h, 0, 0).GetBoardMacAddress(2); }, 0x81, 2, 32, 32, 0, 0},
        {"GET_AAL_DRV_STATS", [&] { return aalInfo(h, 1, 0).GetAalStats(); }, 0x81, 3, 116, 16, 1, 0},
        {"GET_SUNI_STATS", [&] { return aalInfo(h, 1, 0).GetSuniStats(); }, 0x81, 4, 252, 16, 1, 0},
        {"GET_PACKAGE_REV", [&] { return aalInfo(h, 0, 0).GetPackageRev(); }, 0x81, 5, 56, 16, 0, 0},
        {"GET_RDLINK_STATUS", [&] { return aalInfo(h, 0, 3).GetRDLINKStatus(5); }, 0x81, 16, 20, 16, 5, 0},
        {"GET_BRD_INFO", [&] { return vccInfo(h, 0, 0).GetBoardInfo(6); }, 0x01, 5, 28, 16, 6, 0},
        {"GET_LEC_STATE", [&] { return lecInfo(h, 0, 0).GetState(1, 15); }, 0x14, 1, 32, 16, 1, 15},
        {"GET_LES_STATS", [&] { return lesInfo(h, 2, 3).GetStats(); }, 0x15, 2, 132, 16, 2, 3},
        {"GET_LECS_STATE", [&] { return lecsInfo(h, 2, 0).GetState(); }, 0x16, 1, 24, 16, 2, 0},
        {"GET_IP_STATS", [&] { return ip1577Info(h, 2, 0).GetStats(); }, 0x42, 2, 176, 16, 2, 0},
        {"DaiSigLnkStatus", [&] { return sigInfo(h, 1, 0).GetLinkState(); }, 0x21, 1, 320, 24, 1, 0},
    };
    // The link and unit passed to a call replace those given to the constructor: the RDLINK row
    // builds its object with unit 3 and expects link 5 and unit 0.
    for (const auto &r : rows) {
        daiRecord.clear();
        EXPECT_NE(r.get(), nullptr) << r.what;
        ASSERT_EQ(daiRecord.sent.size(), 1u) << r.what;
        const req_param_t *q = daiRecord.hdr(0);
        EXPECT_EQ(q->prim, r.prim) << r.what;
        EXPECT_EQ(q->type, r.type) << r.what;
        EXPECT_EQ(q->size, r.size) << r.what;
        EXPECT_EQ(q->SzIO, r.szio) << r.what;
        EXPECT_EQ(q->link, r.link) << r.what;
        EXPECT_EQ(q->unit, r.unit) << r.what;
    }
    daiRecord.clear();
    aalInfo(h, 0, 0).GetBoardMacAddress(2);
    // The argument of GetBoardMacAddress travels in the first data byte, not in the link field.
    // That is why SzIO is 32 in its row.
    EXPECT_EQ(daiRecord.sent[0][16], 2);
    /* a refusal gives a null pointer */
    daiRecord.answer = [](req_param_t *q) { q->resp_status = 102; };
    EXPECT_EQ(lecInfo(h, 0, 0).GetState(), nullptr);
    // A refused count reads as 0 rows, so callers see the same result as for an empty table.
    EXPECT_EQ(lecInfo(h, 0, 0).GetNRows(), 0);
}

// Adds a table server to the fixture and notes, for table requests only, how many rows were asked
// for and how many came back.
struct Paging : DaiObjects {
    std::vector<uint16_t> asked, answered;
    void serve(TableServer &t)
    {
        // Captures the server by reference, so it has to stay alive as long as requests are sent.
        daiRecord.answer = [&t, this](req_param_t *r) {
            bool table = r->type == t.tableType;
            if (table)
                asked.push_back(r->NRow);
            t(r);
            if (table && r->resp_status == 0)
                answered.push_back(r->NRow);
        };
    }
};

TEST_F(Paging, LecRowsChunkedAt13)
{
    struct {
        unsigned rows;
        size_t requests;
        uint16_t firstSize;
    } cases[] = {{13, 2, 16 + 936}, {14, 3, 16 + 936}, {27, 4, 16 + 936}};
    // Rows of 72 bytes are read 13 at a time, 936 bytes of data. 13 rows need the count and one
    // chunk, 14 need a second chunk for the last row, and 27 need 13 + 13 + 1.
    for (const auto &c : cases) {
        daiRecord.clear();
        asked.clear();
        answered.clear();
        TableServer t{GET_LEC_TBL_NROWS, GET_LEC_TBL, 72, c.rows};
        serve(t);
        lecInfo o(h, 0, 1);
        uint8_t *d = o.GetEntireTable();
        ASSERT_NE(d, nullptr) << c.rows;
        EXPECT_EQ(daiRecord.sent.size(), c.requests) << c.rows; /* count + table chunks */
        EXPECT_EQ(daiRecord.hdr(1)->size, c.firstSize);
        // After the read the header must hold the total and not the size of the last chunk.
        EXPECT_EQ(o.hdr()->NRow, c.rows);
        for (unsigned i = 0; i < c.rows; i++) {
            uint16_t v;
            memcpy(&v, d + 72 * i, 2);
            // The server numbers its rows from 1, so a chunk copied to the wrong place or read
            // twice breaks the sequence.
            ASSERT_EQ(v, i + 1) << c.rows << " row " << i;
        }
    }
}

TEST_F(Paging, VcRowsChunkedAt41WithShortLastAnswer)
{
    TableServer t{GET_VC_TBL_NROWS, GET_VC_TBL, 24, 100};
    serve(t);
    vccInfo o(h, 0, 0);
    ASSERT_NE(o.GetEntireTable(), nullptr);
    // 100 rows arrive as 41 + 41 + 18, the last answer being shorter than a full chunk.
    EXPECT_EQ(answered, (std::vector<uint16_t>{41, 41, 18}));
    EXPECT_EQ(o.hdr()->NRow, 100);
    ASSERT_NE(o.GetVciEntry(100), nullptr);
    // Row 100 is the last one, so the search must end there and return null.
    EXPECT_EQ(o.GetVciEntry(101), nullptr);
}

TEST_F(Paging, EmptyTableCostsOnlyTheCount)
{
    TableServer t{GET_LES_TBL_NROWS, GET_LES_TBL, 64, 0};
    serve(t);
    lesInfo o(h, 0, 0);
    // With a count of 0 no table request may follow, and the caller gets null.
    EXPECT_EQ(o.GetEntireTable(), nullptr);
    EXPECT_EQ(daiRecord.sent.size(), 1u);
    EXPECT_EQ(daiRecord.hdr(0)->type, GET_LES_TBL_NROWS);
    EXPECT_EQ(daiRecord.hdr(0)->size, 16);
}

TEST_F(Paging, FailedMiddleChunkFailsTheRead)
{
    TableServer t{GET_VC_TBL_NROWS, GET_VC_TBL, 24, 100};
    // The second of three chunks is refused. The read as a whole must return null and not the rows
    // collected so far.
    t.failAt = 2;
    serve(t);
    vccInfo o(h, 0, 0);
    EXPECT_EQ(o.GetEntireTable(), nullptr);
}

TEST_F(Paging, TableThatShrankIsNotReadTwice)
{
    TableServer t{GET_VC_TBL_NROWS, GET_VC_TBL, 24, 50};
    serve(t);
    vccInfo o(h, 0, 0);
    // Sets the row range by hand and skips the count, as if the table had shrunk from 120 to 50
    // rows after counting.
    o.hdr()->RowM = 1;
    o.hdr()->NRow = 120; /* asks for more rows than there are */
    ASSERT_NE(o.GetTable(), nullptr);
    EXPECT_EQ(o.hdr()->NRow, 50);
    // The answer of 9 rows is shorter than a chunk and ends the read. Asking on for the missing 70
    // would bring no new rows.
    EXPECT_EQ(answered, (std::vector<uint16_t>{41, 9}));
}

TEST_F(Paging, OneAnswerNeverPassesSixteenBits)
{
    /* 4096 VC rows would be 98304 bytes: capped at (65535 - 16) / 24 rows */
    TableServer t{GET_VC_TBL_NROWS, GET_VC_TBL, 24, 4096};
    serve(t);
    vccInfo o(h, 0, 0);
    uint8_t *d = o.GetEntireTable();
    ASSERT_NE(d, nullptr);
    // 65519 / 24 gives 2729 whole rows. With the header that is 65512 bytes, which still fits the
    // 16-bit SzIO.
    EXPECT_EQ(o.hdr()->NRow, (65535 - 16) / 24);
    EXPECT_EQ(o.hdr()->SzIO, 16 + 24 * ((65535 - 16) / 24));
    EXPECT_LE(o.hdr()->size, o.bufSize());
    EXPECT_NE(o.GetVciEntry((65535 - 16) / 24), nullptr);
    EXPECT_EQ(o.GetVciEntry((65535 - 16) / 24 + 1), nullptr);
    /* the unpaged classes too: 2003 LE_ARP-sized rows are capped the same way */
    daiRecord.clear();
    TableServer ip{GET_IP_TBL_NROWS, GET_IP_TBL, 56, 2003};
    serve(ip);
    ip1577Info c(h, 0, 0);
    ASSERT_NE(c.GetEntireTable(), nullptr);
    // This class asks for its rows in one request, so the cap applies to the request size: 1169
    // rows of 56 bytes and the header make 65480.
    EXPECT_EQ(daiRecord.hdr(1)->size, 16 + 56 * ((65535 - 16) / 56));
    EXPECT_EQ(c.hdr()->NRow, (65535 - 16) / 56);
}
