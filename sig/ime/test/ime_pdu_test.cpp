// The builders' messages as libnetsnmp decodes them, GetPDUInfo on crafted
// PDUs, the limit on lines about bad PDUs, and the agent answering requests
// through AgentEnqueuePDU.
#include "ime_fixture.h"

#include <algorithm>
#include <unistd.h>

namespace
{

// Takes over the block a builder returned: the octets are copied, then the block is freed, so m is
// dead after the call and must be passed in only once.
std::vector<U8> bytes(U8 *m, U32 len)
{
    std::vector<U8> v(m, m + len);
    MemFree(m);
    return v;
}

// Each builder's message is decoded by libnetsnmp instead of the entity's own decoder, so a
// mistake shared by both halves of the entity cannot cancel out. The order of the calls matters:
// the second request id is compared with the first, and the counters are read only after the
// earlier builders have run.
TEST_F(ImeTest, BuildersProduceV1MessagesWithTheIlmiCommunity)
{
    configure(1);
    U32 id1, id2, len;
    U8 *m;
    ASSERT_EQ(BuildAddrStatusGetNext(&id1, &m, &len), 0);
    {
        Pdu p(bytes(m, len));
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.version, SNMP_VERSION_1);
        EXPECT_EQ(p.community, "ILMI");
        EXPECT_EQ(p.cmd(), SNMP_MSG_GETNEXT);
        EXPECT_EQ(p.p->reqid, long(id1));
        EXPECT_EQ(p.name(), oidOf("1.3.6.1.4.1.353.2.6.1.1.3.0"));
        EXPECT_EQ(p.var()->type, ASN_NULL);
    }
    UmeAddr a{20, {}};
    for (int i = 0; i < 20; i++)
        a.a[i] = U8(0x40 + i);
    ASSERT_EQ(BuildAddrStatusSet(&id2, &m, &len, 2, &a), 0);
    EXPECT_EQ(id2, id1 + 1) << "consecutive request ids";
    {
        Pdu p(bytes(m, len));
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.cmd(), SNMP_MSG_SET);
        // The instance is 0, then the address length 20, then one sub-identifier for each octet,
        // 0x40 to 0x53. The address travels in the name, and the value carries only the status 2.
        std::vector<oid> want = oidOf("1.3.6.1.4.1.353.2.6.1.1.3.0.20");
        for (int i = 0; i < 20; i++)
            want.push_back(0x40 + i);
        EXPECT_EQ(p.name(), want);
        EXPECT_EQ(*p.var()->val.integer, 2);
    }
    ASSERT_EQ(BuildAddrOrgScopeSet(&id2, &m, &len, &a, 1), 0);
    {
        Pdu p(bytes(m, len));
        ASSERT_TRUE(p.ok());
        // Counted from 0, index 11 is the column: 1.3.6.1.4.1.353.2.6.1.1 fills 0 to 10. The
        // status messages above have 3 in this place, the scope has 4.
        EXPECT_EQ(p.name()[11], 4u);
        EXPECT_EQ(*p.var()->val.integer, 1);
    }
    // The snapshot is taken here because the GetNext built at the start of the test may already
    // have counted. One further GetNext must then move its own counter by exactly one and leave
    // the Get counter alone.
    U32 before = snmpstat[snmpIdx(26)], gets = snmpstat[snmpIdx(25)];
    oid_t n[] = {1, 3, 6, 1, 4, 1, 353, 2, 2, 1, 1, 9, 0};
    ASSERT_EQ(BuildVarGetNext(n, 13, &id2, &m, &len), 0);
    MemFree(m);
    EXPECT_EQ(snmpstat[snmpIdx(26)], before + 1) << "snmpOutGetNexts";
    EXPECT_EQ(snmpstat[snmpIdx(25)], gets) << "not snmpOutGetRequests";
    ASSERT_EQ(BuildColdStartTrap(1, &m, &len), 0);
    {
        Pdu p(bytes(m, len));
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.cmd(), SNMP_MSG_TRAP);
        EXPECT_EQ(p.p->trap_type, SNMP_TRAP_COLDSTART);
        EXPECT_EQ(p.p->enterprise_length, 9u) << "the interface's sysObjectID";
    }
}

/* The PDU header takes the shortest length form for every content length. */
TEST_F(ImeTest, PduHeaderLengthForms)
{
    // Two loops vary the length of the name, and with it the length of the PDU. The
    // sub-identifiers 1.3 share one octet, every 1 takes one octet and every 20000 takes three, so
    // n = 9 with big = 7 gives 1 + 21 = 22 octets.
    configure(1);
    bool saw200 = false, saw300 = false;
    for (U32 n = 2; n <= 128; n += 1) {
        for (U32 big = 0; big + 2 <= n; big += 7) {
            std::vector<oid_t> name(n, 1);
            name[1] = 3;
            for (U32 i = 2; i < 2 + big; i++)
                name[i] = 20000; /* three octets each */
            U32 id, len;
            U8 *m;
            ASSERT_EQ(BuildVarGet(name.data(), n, &id, &m, &len), 0) << n;
            std::vector<U8> b = bytes(m, len);
            // The PDU tag follows the community directly. It is found by searching, since the
            // length field of the outer sequence grows with the message and shifts everything
            // behind it.
            static const U8 comm[] = {0x04, 0x04, 'I', 'L', 'M', 'I'};
            auto at = std::search(b.begin(), b.end(), comm, comm + 6);
            ASSERT_NE(at, b.end());
            size_t t = size_t(at - b.begin()) + 6;
            ASSERT_EQ(b[t], 0xA0);
            // The first length octet tells the size of the header: below 0x80 it is the length
            // itself, 0x81 has one more octet behind it, and otherwise two are taken.
            size_t hdr = b[t + 1] < 0x80 ? 2 : b[t + 1] == 0x81 ? 3 : 4;
            // The content length comes from what is left of the message, not from the encoded
            // field, so the field is checked against an independent number. The expected header is
            // the shortest form: 127 gives A0 7F, 128 gives A0 81 80, 256 gives A0 82 01 00. A
            // longer form of the same length would fail.
            size_t l = b.size() - t - hdr;
            std::vector<U8> want = l <= 127   ? std::vector<U8>{0xA0, U8(l)}
                                   : l <= 255 ? std::vector<U8>{0xA0, 0x81, U8(l)}
                                              : std::vector<U8>{0xA0, 0x82, U8(l >> 8), U8(l)};
            ASSERT_EQ(std::vector<U8>(b.begin() + long(t), b.begin() + long(t + want.size())), want) << l;
            // These flags prove that the loops really reached a length in each of the two longer
            // forms; without them a change of the ranges could quietly stop testing one.
            saw200 |= l == 200;
            saw300 |= l == 300;
            Pdu p(b);
            ASSERT_TRUE(p.ok()) << l;
            EXPECT_EQ(p.name().size(), n);
        }
    }
    EXPECT_TRUE(saw200 && saw300) << "the 3-octet form at 200 (A0 81 C8), the 4-octet one at 300 (A0 82 01 2C)";
}

TEST_F(ImeTest, GetPDUInfoOnCraftedPdus)
{
    configure(1);
    // rc 0 means the header was understood and type holds the PDU tag; 1 means refused. The party
    // header begins with A1 where a sequence tag 30 belongs. The truncated one announces 0x20 = 32
    // octets and only three follow.
    struct Case {
        const char *what;
        std::vector<U8> pdu;
        S16 rc;
        U8 type;
    } cases[] = {
        {"response", snmpMsg(SNMP_MSG_RESPONSE, 77, {{oidOf("1.3.6.1.2.1.1.5.0"), 's', 0, "host"}}), 0, 0xA2},
        {"trap", coldStartTrap(), 0, 0xA4},
        {"bad community", snmpMsg(SNMP_MSG_GET, 1, {{oidOf("1.3.6.1.2.1.1.5.0")}}, "public"), 1, 0},
        {"version 2c", snmpMsg(SNMP_MSG_GET, 1, {{oidOf("1.3.6.1.2.1.1.5.0")}}, "ILMI", SNMP_VERSION_2c), 1, 0},
        {"party header", {0xA1, 0x03, 0x02, 0x01, 0x00}, 1, 0},
        {"truncated", {0x30, 0x20, 0x02, 0x01, 0x00}, 1, 0},
        {"empty", {}, 1, 0},
    };
    for (auto &c : cases) {
        U8 type = 0;
        U32 id = 0, st = 0, gen = 9;
        oid_t buf[128];
        // On entry nl is the room in buf, on return the length of the name, so it has to be set
        // again before every call.
        U32 nl = 128;
        S16 rc = GetPDUInfo(c.pdu.data(), U32(c.pdu.size()), &type, &id, &st, buf, &nl, &gen);
        EXPECT_EQ(rc, c.rc) << c.what;
        // The type is compared only for an accepted PDU; after a refusal the outputs carry no
        // promise.
        if (rc == 0) {
            EXPECT_EQ(type, c.type) << c.what;
        }
    }
    /* a response's first name is followed by its value's encoding */
    auto r = snmpMsg(SNMP_MSG_RESPONSE, 77, {{oidOf("1.3.6.1.2.1.1.5.0"), 's', 0, "host"}}, "ILMI", 0, 2, 1);
    U8 type;
    U32 id, st, gen;
    oid_t buf[128];
    U32 nl = 128;
    U32 noSuch = snmpstat[snmpIdx(9)];
    ASSERT_EQ(GetPDUInfo(r.data(), U32(r.size()), &type, &id, &st, buf, &nl, &gen), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(st, 2u);
    EXPECT_EQ(nl, 9u);
    // The value starts right behind the last sub-identifier: with nl = 9 at buf + 9, as the octets
    // 04 04 and then host. The room passed in therefore has to cover the name and the encoded
    // value together.
    const U8 *v = reinterpret_cast<const U8 *>(buf + nl);
    EXPECT_EQ(v[0], 0x04);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(memcmp(v + 2, "host", 4), 0);
    EXPECT_EQ(snmpstat[snmpIdx(9)], noSuch + 1) << "snmpInNoSuchNames";
    /* a name that, with its value, does not fit the buffer is refused */
    nl = 10;
    // The name alone would fit, as it takes nine of the ten places; the six octets of the value
    // are what makes the call fail.
    EXPECT_EQ(GetPDUInfo(r.data(), U32(r.size()), &type, &id, &st, buf, &nl, &gen), 1);
}

/* A switch sending bad PDUs as fast as it can gets one line of each text a
 * second and a count, words unchanged. */
TEST_F(ImeTest, BadPdusFromThePeerAreLimited)
{
    configure(1);
    auto pdu = snmpMsg(SNMP_MSG_GET, 1, {{oidOf("1.3.6.1.2.1.1.5.0")}}, "ILMI", SNMP_VERSION_2c);
    // Every one of the 500 calls still has to return 1. Only the printing is limited, so the
    // output is captured around the loop.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 500; i++) {
        U8 type = 0;
        U32 id = 0, st = 0, gen = 0, nl = 128;
        oid_t buf[128];
        EXPECT_EQ(GetPDUInfo(pdu.data(), U32(pdu.size()), &type, &id, &st, buf, &nl, &gen), 1);
    }
    // The count of held back lines appears only once its second is over and something is printed
    // again, so both the wait and the empty print are needed before the output is read.
    sleep(1);
    SPrint(""); /* the count of the second that is over */
    std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    for (size_t p = out.find("GetPDUInfo: Bad Version  {"); p != std::string::npos;
         p = out.find("GetPDUInfo: Bad Version  {", p + 1))
        n++;
    // Six hits leave room for a loop that runs across a second boundary on a slow machine, and are
    // still far below the 500 an unlimited printer would give.
    EXPECT_LE(n, 6u) << "a line and a count per second at most" << out;
    EXPECT_NE(out.find("more like this within 1000 ms]\n"), std::string::npos) << out;
}

/* The agent's answers over interface 2's channel. */
class ImeAgent : public ImeTest
{
protected:
    void SetUp() override
    {
        ImeTest::SetUp();
        configure(2);
    }
    /* one request on link; the decoded answer, or none */
    std::unique_ptr<Pdu> ask(int link, const std::vector<U8> &req)
    {
        // Frames left from earlier steps are dropped, so that what is taken after the request is
        // its answer alone.
        take();
        // The return value is 0 even for a request that gets no answer, such as one with a wrong
        // community. Silence shows only as a missing frame, which the callers see as a null
        // pointer.
        EXPECT_EQ(AgentEnqueuePDU(2, U32(link + 1), 0, 16, nullptr, req.data(), U32(req.size())), 0);
        auto f = take();
        if (f.empty())
            return nullptr;
        EXPECT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].spId, S16(link + 2)) << "answered on the receiving link's AAL SAP";
        return std::make_unique<Pdu>(f[0].data);
    }
};

TEST_F(ImeAgent, InstanceZeroIsTheReceivingInterface)
{
    // The two interfaces get different values, 3 and 2, so the number in an answer tells which
    // interface it was read from.
    MibSetInt(MibGetAtmfAtmLayerGroup(), 1, 9, 3);
    MibSetInt(MibGetAtmfAtmLayerGroup(), 2, 9, 2);
    auto p = ask(1, snmpMsg(SNMP_MSG_GET, 5, {{oidOf("1.3.6.1.4.1.353.2.2.1.1.9.0")}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    EXPECT_EQ(p->name(), oidOf("1.3.6.1.4.1.353.2.2.1.1.9.0"));
    EXPECT_EQ(*p->var()->val.integer, 2) << "interface 2's value";
    p = ask(0, snmpMsg(SNMP_MSG_GET, 6, {{oidOf("1.3.6.1.4.1.353.2.2.1.1.9.2")}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(*p->var()->val.integer, 2) << "instance 2 over interface 1";
    EXPECT_EQ(p->name().back(), 0u) << "named .0 again";
    /* the GetNext rule: X.0 answers X.0 with the receiver's value */
    p = ask(1, snmpMsg(SNMP_MSG_GETNEXT, 7, {{oidOf("1.3.6.1.4.1.353.2.2.1.1.9.0")}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->name(), oidOf("1.3.6.1.4.1.353.2.2.1.1.9.0"));
    EXPECT_EQ(*p->var()->val.integer, 2);
    /* GetNext of the column itself: the first interface, named .0 */
    p = ask(1, snmpMsg(SNMP_MSG_GETNEXT, 8, {{oidOf("1.3.6.1.4.1.353.2.2.1.1.9")}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(*p->var()->val.integer, 3);
    EXPECT_EQ(p->name(), oidOf("1.3.6.1.4.1.353.2.2.1.1.9.0"));
    /* system group defaults */
    p = ask(0, snmpMsg(SNMP_MSG_GET, 9, {{oidOf("1.3.6.1.2.1.1.1.0")}, {oidOf("1.3.6.1.2.1.1.7.0")}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p->var(0)->val.string), p->var(0)->val_len), "Your commercial here");
    EXPECT_EQ(*p->var(1)->val.integer, 52);
}

// Error status 2 is noSuchName and 3 is badValue. The error index counts bindings from 1: in the
// first case the first object exists and the second does not, so the index is 2.
TEST_F(ImeAgent, ErrorsAndCommunities)
{
    struct Case {
        const char *what;
        std::vector<U8> req;
        int errstat, errindex; /* -1: nothing is answered */
    } cases[] = {
        {"unknown object", snmpMsg(SNMP_MSG_GET, 1, {{oidOf("1.3.6.1.2.1.1.1.0")}, {oidOf("1.3.6.1.2.1.99.1.0")}}), 2,
         2},
        {"past the end", snmpMsg(SNMP_MSG_GETNEXT, 2, {{oidOf("1.3.6.1.4.1.353.2.11.1.1.9")}}), 2, 1},
        {"read-only object", snmpMsg(SNMP_MSG_SET, 3, {{oidOf("1.3.6.1.2.1.1.1.0"), 's', 0, "x"}}), 2, 1},
        {"bad value", snmpMsg(SNMP_MSG_SET, 4, {{oidOf("1.3.6.1.2.1.1.6.0"), 's', 0, "a\tb"}}), 3, 1},
        {"bad community", snmpMsg(SNMP_MSG_GET, 5, {{oidOf("1.3.6.1.2.1.1.1.0")}}, "public"), -1, 0},
        {"version 2c", snmpMsg(SNMP_MSG_GET, 6, {{oidOf("1.3.6.1.2.1.1.1.0")}}, "ILMI", SNMP_VERSION_2c), -1, 0},
        {"a response", snmpMsg(SNMP_MSG_RESPONSE, 7, {{oidOf("1.3.6.1.2.1.1.1.0")}}), -1, 0},
    };
    for (auto &c : cases) {
        U32 badComm = snmpstat[snmpIdx(4)], badVer = snmpstat[snmpIdx(3)];
        auto p = ask(0, c.req);
        if (c.errstat < 0) {
            EXPECT_FALSE(p) << c.what;
            continue;
        }
        ASSERT_TRUE(p && p->ok()) << c.what;
        EXPECT_EQ(p->cmd(), SNMP_MSG_RESPONSE) << c.what;
        EXPECT_EQ(p->p->errstat, c.errstat) << c.what;
        EXPECT_EQ(p->p->errindex, c.errindex) << c.what;
        (void)badComm;
        (void)badVer;
    }
    // The value with the tab was aimed at this object of interface 1. It is read from the MIB
    // directly, so the check does not depend on the agent's own Get.
    U8 buf[255];
    U32 n = 0;
    MibGetStr(MibGetSystemGroup(), 1, MIB_SYS_LOCATION, buf, sizeof buf, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "sysLocation") << "a refused Set changes nothing";
}

TEST_F(ImeAgent, SetOfSysNameChangesOnlyTheReceivingInterface)
{
    auto p = ask(1, snmpMsg(SNMP_MSG_SET, 11, {{oidOf("1.3.6.1.2.1.1.5.0"), 's', 0, "second"}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    U8 buf[255];
    U32 n = 0;
    MibGetStr(MibGetSystemGroup(), 2, MIB_SYS_NAME, buf, sizeof buf, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "second");
    MibGetStr(MibGetSystemGroup(), 1, MIB_SYS_NAME, buf, sizeof buf, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "sysName");
    /* the read-only community may read but not write */
    ImeSetCommunities("watch", "admin");
    p = ask(1, snmpMsg(SNMP_MSG_SET, 12, {{oidOf("1.3.6.1.2.1.1.5.0"), 's', 0, "x"}}, "watch"));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 2);
    p = ask(1, snmpMsg(SNMP_MSG_GET, 13, {{oidOf("1.3.6.1.2.1.1.5.0")}}, "watch"));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    // A write to the same object passes under the other community, so the refusal above came from
    // the community and not from the object.
    p = ask(1, snmpMsg(SNMP_MSG_SET, 14, {{oidOf("1.3.6.1.2.1.1.5.0"), 's', 0, "y"}}, "admin"));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    ImeSetCommunities(nullptr, nullptr);
}

/* Requests of every length from the switch: each is copied into a block of
 * the entity's pool, whose buffer sizes are few, so none ends the daemon. */
TEST_F(ImeAgent, RequestsOfEveryLengthAreAnswered)
{
    // The name 1.3.7.7... matches no object, so the expected answer is noSuchName at every length
    // and only the size varies. Each sub-identifier after the first two adds one octet to the
    // name.
    for (U32 n = 2; n <= 120; n++) {
        std::vector<oid> name(n, 7);
        name[0] = 1;
        name[1] = 3;
        auto p = ask(0, snmpMsg(SNMP_MSG_GET, long(n), {{name}}));
        ASSERT_TRUE(p && p->ok()) << n;
        EXPECT_EQ(p->p->errstat, SNMP_ERR_NOSUCHNAME) << n;
    }
}

TEST_F(ImeAgent, GetBulkRepeatsAtMostTenBindings)
{
    std::vector<Bind> b;
    for (int i = 0; i < 12; i++)
        b.push_back({oidOf("1.3.6.1.2.1.1.1.0")});
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    (void)pdu;
    snmp_free_pdu(pdu);
    /* non-repeaters 0, max-repetitions 2: a v1 message with the GetBulk tag */
    auto req = snmpMsg(SNMP_MSG_GET, 21, b);
    /* rewrite the PDU tag and the two fields: errstat 0 -> non-repeaters, errindex 0 -> max-repetitions */
    for (size_t i = 0; i + 1 < req.size(); i++)
        if (req[i] == 0xA0) {
            // Only the tag changes and the lengths stay valid. The search runs from the front and
            // stops at the first A0, so later octets of that value are left alone.
            req[i] = 0xA5;
            break;
        }
    for (size_t i = req.size() - 1; i > 0; i--) { /* the error-index INTEGER 0 just before the bindings */
        // Error-status and error-index are both encoded as 02 01 00. The 30 that opens the
        // bindings follows only the second, so the pattern 02 01 00 30 picks the right one.
        if (req[i - 1] == 0x02 && i + 2 < req.size() && req[i] == 0x01 && req[i + 1] == 0x00 && req[i + 2] == 0x30) {
            req[i + 1] = 2;
            break;
        }
    }
    auto p = ask(0, req);
    ASSERT_TRUE(p && p->ok());
    int n = 0;
    for (auto *v = p->p->variables; v; v = v->next_variable)
        n++;
    // Non-repeaters stays 0, so all bindings repeat. Twelve were sent, and without the limit of
    // ten the answer would hold 24.
    EXPECT_EQ(n, 20) << "ten repeaters, two repetitions";
}

TEST_F(ImeAgent, NetworkPrefixWrittenByTheSwitch)
{
    // The link needs a bound user, because the prefix in the Set is handed up to that user for a
    // decision. Frames sent while connecting are then dropped.
    connect(0);
    take();
    // The instance reads interface 0, length 13, then the octets 0x47 to 0x53.
    std::vector<oid> n = oidOf("1.3.6.1.4.1.353.2.7.1.1.3.0.13");
    for (int i = 0; i < 13; i++)
        n.push_back(0x47 + i);
    auto p = ask(0, snmpMsg(SNMP_MSG_SET, 31, {{n, 'i', 1, ""}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    ASSERT_FALSE(imeRec.ups.empty());
    bool ind = false;
    // The user's recorder answers inside the indication, so by the time ask returns both the
    // question and its result are in place.
    for (auto &u : imeRec.ups)
        ind |= u.what == "AddInd" && u.addr.len == 13 && u.addr.a[0] == 0x47;
    EXPECT_TRUE(ind) << "the link manager was asked";
    p = ask(0, snmpMsg(SNMP_MSG_GET, 32, {{n}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(*p->var()->val.integer, 1) << "stored";
    /* a walk over the prefix table shows it with interface part 0 */
    p = ask(0, snmpMsg(SNMP_MSG_GETNEXT, 33, {{oidOf("1.3.6.1.4.1.353.2.7.1.1.3")}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->name(), n);
    /* value 3: badValue; an 8-octet prefix and a refused one: badValue at their index */
    p = ask(0, snmpMsg(SNMP_MSG_SET, 34, {{n, 'i', 3, ""}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 3);
    // From here the user's recorder answers with status 2. The next Set uses a prefix with another
    // last octet, so it is not the one already stored, and the refusal comes back as error status
    // 5.
    imeRec.acceptPrefix = 0;
    std::vector<oid> n2 = n;
    n2.back() = 1;
    p = ask(0, snmpMsg(SNMP_MSG_SET, 35, {{n2, 'i', 1, ""}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 5) << "the commit failed: genErr";
    /* an instance sub-identifier above 255 is not an octet */
    std::vector<oid> n3 = n;
    n3.back() = 300;
    p = ask(0, snmpMsg(SNMP_MSG_GET, 36, {{n3}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 2);
    /* 12 octets under length 12: noSuchName */
    std::vector<oid> n4 = oidOf("1.3.6.1.4.1.353.2.7.1.1.3.0.12");
    for (int i = 0; i < 12; i++)
        n4.push_back(1);
    // Length and octet count agree here, so the refusal is due to the length itself not being 13.
    p = ask(0, snmpMsg(SNMP_MSG_SET, 37, {{n4, 'i', 1, ""}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 2);
}

} // namespace
