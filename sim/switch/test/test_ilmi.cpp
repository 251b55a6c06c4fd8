// The switch's network side of ILMI, spoken to by a stand-in adapter over
// VCI 16: the service registry walk, the ATM-layer row, the triggers that
// change what the switch answers, and malformed input.
#include "sw_fixture.h"
#include "test_tshark.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace
{

// The three addresses differ only in their 14th octet (01, 02, 03), so a row answered with another
// row's address shows up as a wrong value.
const char *const LECS_ADDR1 = "4700058000ffe1000000f2150001020304050600";
const char *const LECS_ADDR2 = "4700058000ffe1000000f2150002020304050600";
const char *const OTHER_ADDR = "4700058000ffe1000000f2150003020304050600";

/* One decoded binding: the name in dotted form and the value as text. */
struct Binding {
    std::string name, value;
};

// The status starts at -1, so an answer that never came or did not decode cannot pass for success
// or for one of the expected error codes.
struct Answer {
    long errstat = -1, errindex = -1, reqid = 0;
    int command = 0;
    std::vector<Binding> vars;
};

// Joins the sub-identifiers without a leading dot, the form in which the tests write their names,
// so plain string comparison works.
std::string dotted(const oid *o, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += (i ? "." : "") + std::to_string(o[i]);
    return s;
}

std::string hexstr(const u_char *b, size_t n)
{
    std::string s;
    // Room for two digits and the terminator; the octets are unsigned, so "%02x" never prints more
    // than two digits.
    char t[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(t, sizeof t, "%02x", b[i]);
        s += t;
    }
    return s;
}

bool parse_oid(const std::string &s, oid *o, size_t *n)
{
    *n = MAX_OID_LEN;
    // read_objid takes the capacity in *n and replaces it with the length found, so *n must be set
    // to the array size before each call. It returns 0 for a name it cannot parse.
    return read_objid(s.c_str(), o, n) != 0;
}

// Plays the host on port 1. A request goes from ask() through send(), which encodes it, to the
// switch as a frame; receive() decodes the reply into an Answer. command() takes the other way in,
// through the control socket, and changes what the switch will answer. Each test calls start()
// itself, because the configuration differs, and calls capture_clean() last, because that stops
// the switch.
class SwIlmi : public ::testing::Test
{
protected:
    SwitchProc sw;
    swl_adapter host;
    swc_client ctl;
    // Incremented before use, so the first request carries 101 and a late reply to an earlier
    // request is told apart by its id.
    long id = 100;

    void start(const std::string &config = "")
    {
        // Has to be set before init_snmp, which reads the library's configuration files.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
        init_snmp("sw_ilmi_test");
        std::vector<std::string> args = {"--ports", "4", "--pcap", "/var/ilmi.pcap"};
        if (!config.empty()) {
            sw.write("/switch.conf", config);
            args.insert(args.end(), {"--config", "/switch.conf"});
        }
        ASSERT_TRUE(sw.start(args)) << sw.log_text();
        ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
        ASSERT_EQ(swl_connect(&host, sw.sock, 1, "host/0"), 0);
    }
    void TearDown() override
    {
        swl_close(&host);
        swc_close(&ctl);
    }
    /* Sends a v1 message with the community "ILMI" on VCI 16. */
    void send(netsnmp_pdu *pdu)
    {
        netsnmp_session s;
        memset(&s, 0, sizeof s);
        s.version = SNMP_VERSION_1;
        pdu->version = SNMP_VERSION_1;
        // snmp_free_pdu frees the community along with the PDU, so it must be a heap copy. The
        // length 4 leaves out the terminator.
        pdu->community = (u_char *)strdup("ILMI");
        pdu->community_len = 4;
        size_t len = 2048, off = 0;
        // On the heap because snmp_build may reallocate the buffer when the message outgrows it;
        // it then updates buf and len.
        u_char *buf = (u_char *)malloc(len);
        ASSERT_EQ(snmp_build(&buf, &len, &off, &s, pdu), 0);
        // With reverse encoding the library fills the buffer from its end and counts the octets in
        // off: with len 2048 and off 40 the message starts at octet 2008. Otherwise it starts at
        // buf and len holds its length.
        bool rev = netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE);
        ASSERT_EQ(swl_send_frame(&host, 16, rev ? buf + len - off : buf, rev ? off : len), 0);
        free(buf);
        snmp_free_pdu(pdu);
    }
    /* The next PDU the switch sends on VCI 16. */
    Answer receive()
    {
        Answer a;
        swl_msg m;
        // Passes over other message types and other VCIs. The time limit applies to each wait, so
        // skipped messages extend the total.
        while (swl_recv(&host, &m, 5000) == 0) {
            if (m.type != LINE_FRAME || m.vci != 16)
                continue;
            u_char comm[65];
            size_t cl = 64, left = m.data.size();
            long version;
            // Strips the outer sequence, version and community and returns the start of the PDU;
            // left carries the number of unread octets on to snmp_pdu_parse.
            u_char *d = snmp_comstr_parse(m.data.data(), &left, comm, &cl, &version);
            // If the header fails to parse, r stays null, so both kinds of decoding failure end in
            // the one check below.
            netsnmp_pdu *r = d ? snmp_pdu_create(0) : nullptr;
            if (!r || snmp_pdu_parse(r, d, &left) != 0) {
                ADD_FAILURE() << "the switch's PDU does not decode";
                if (r)
                    snmp_free_pdu(r);
                return a;
            }
            a.errstat = r->errstat;
            a.errindex = r->errindex;
            a.reqid = r->reqid;
            a.command = r->command;
            // The values are copied out as text before the PDU is freed: integers in decimal,
            // octet strings in hex. A type not listed here gives an empty value.
            for (netsnmp_variable_list *v = r->variables; v; v = v->next_variable) {
                std::string val;
                if (v->type == ASN_INTEGER)
                    val = std::to_string(*v->val.integer);
                else if (v->type == ASN_OCTET_STR)
                    val = hexstr(v->val.string, v->val_len);
                else if (v->type == ASN_NULL)
                    val = "null";
                a.vars.push_back({dotted(v->name, v->name_length), val});
            }
            snmp_free_pdu(r);
            return a;
        }
        ADD_FAILURE() << "no PDU from the switch";
        return a;
    }
    /* A Get, GetNext or Set of one name; Set values are INTEGER. */
    Answer ask(int cmd, const std::string &name, long value = 0)
    {
        netsnmp_pdu *pdu = snmp_pdu_create(cmd);
        pdu->reqid = ++id;
        oid o[MAX_OID_LEN];
        size_t n;
        EXPECT_TRUE(parse_oid(name, o, &n)) << name;
        // A Set carries the integer; Get and GetNext carry a null in its place, as the protocol
        // asks.
        if (cmd == SNMP_MSG_SET)
            snmp_pdu_add_variable(pdu, o, n, ASN_INTEGER, &value, sizeof value);
        else
            snmp_add_null_var(pdu, o, n);
        send(pdu);
        Answer a = receive();
        EXPECT_EQ(a.reqid, id) << "request id echoed";
        return a;
    }
    /* every frame of the run decodes in tshark as ILMI, without errors */
    void capture_clean()
    {
        // Without tshark the check is skipped and the rest of the test still counts.
        if (access("/usr/bin/tshark", X_OK) != 0)
            return;
        sw.stop(); /* flushes the capture */
        size_t frames = 0;
        EXPECT_EQ(tshark_ilmi_faults(sw.root + "/var/ilmi.pcap", &frames), "");
        // Keeps the empty fault list from passing merely because few or no frames were decoded.
        EXPECT_GT(frames, 10u);
    }
    int command(const std::string &line, std::string *why = nullptr) { return swc_ilmi_command(&ctl, line, why); }
    /* atmfAddressStatus.0.20.<octets> of a hex address */
    static std::string addr_status(const char *hex, int port = 0, int col = 3)
    {
        // Builds the row's name: column, port index, the address length 20, then one decimal
        // sub-identifier per octet. Hex 47000580 becomes 71.0.5.128. Column 3 is the registration
        // status, column 4 the organisational scope.
        std::string s = "1.3.6.1.4.1.353.2.6.1.1." + std::to_string(col) + "." + std::to_string(port) + ".20";
        for (int i = 0; i < 20; i++)
            s += "." + std::to_string(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
        return s;
    }
};

const std::string SRVC = "1.3.6.1.4.1.353.2.8.1.1";
// The leading 10 is the number of sub-identifiers that follow; a variable-length index carries its
// length first.
const std::string LECS = "10.1.3.6.1.4.1.353.1.5.1";

/* The walk from atmfSrvcRegATMAddress.0.10.<lecs>.0 sees the LECS rows of
 * column 3 in index order, then the next service's, then column 5; past the
 * end noSuchName. Rows come from the configuration and the control socket;
 * del removes them again. */
TEST_F(SwIlmi, ServiceRegistryWalkInOidOrder)
{
    // The second LECS row is configured before the first is added by command, so the expected
    // order can only come from the index, not from the order of insertion.
    start(std::string("srvcreg 1 lecs 2 ") + LECS_ADDR2 + " 0102\n" + "srvcreg all 1.3.6.1.4.1.353.1.5.2 1 " +
          OTHER_ADDR + "\n");
    ASSERT_EQ(command(std::string("srvcreg 1 lecs 1 ") + LECS_ADDR1), 0);
    // This service has 7 sub-identifiers against 10, and the length is compared first. The walk
    // starts behind its row in column 3 and so meets it only in column 5.
    ASSERT_EQ(command(std::string("srvcreg 1 1.3.6.1.4.1.9 7 ") + OTHER_ADDR), 0) << "a shorter identifier sorts first";
    struct {
        std::string name, value;
    } walk[] = {
        {SRVC + ".3.0." + LECS + ".1", LECS_ADDR1},
        {SRVC + ".3.0." + LECS + ".2", LECS_ADDR2},
        {SRVC + ".3.0.10.1.3.6.1.4.1.353.1.5.2.1", OTHER_ADDR},
        {SRVC + ".5.0.7.1.3.6.1.4.1.9.7", ""},
        {SRVC + ".5.0." + LECS + ".1", ""},
        {SRVC + ".5.0." + LECS + ".2", "0102"},
        {SRVC + ".5.0.10.1.3.6.1.4.1.353.1.5.2.1", ""},
    };
    // Index 0 is never registered; GetNext from there must land on index 1.
    std::string at = SRVC + ".3.0." + LECS + ".0";
    for (auto &w : walk) {
        Answer a = ask(SNMP_MSG_GETNEXT, at);
        ASSERT_EQ(a.errstat, 0) << at;
        ASSERT_EQ(a.vars.size(), 1u);
        EXPECT_EQ(a.vars[0].name, w.name);
        EXPECT_EQ(a.vars[0].value, w.value) << w.name;
        // Each returned name is the next request, so one wrong row would lead the rest of the walk
        // astray.
        at = a.vars[0].name;
    }
    Answer end = ask(SNMP_MSG_GETNEXT, at);
    EXPECT_EQ(end.errstat, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(end.errindex, 1);
    ASSERT_EQ(end.vars.size(), 1u);
    EXPECT_EQ(end.vars[0].name, at) << "the request's binding in the error answer";

    /* the table's own name starts at its first row */
    EXPECT_EQ(ask(SNMP_MSG_GETNEXT, "1.3.6.1.4.1.353.2.8.1").vars[0].name, SRVC + ".3.0.7.1.3.6.1.4.1.9.7");
    // Three forms of removal: one index on one port, a whole service on all ports, and, further
    // down, everything on a port.
    ASSERT_EQ(command("srvcreg 1 del lecs 1"), 0);
    ASSERT_EQ(command("srvcreg all del 1.3.6.1.4.1.353.1.5.2"), 0);
    Answer a = ask(SNMP_MSG_GETNEXT, SRVC + ".3.0." + LECS + ".0");
    EXPECT_EQ(a.vars[0].name, SRVC + ".3.0." + LECS + ".2");
    a = ask(SNMP_MSG_GETNEXT, a.vars[0].name);
    EXPECT_EQ(a.vars[0].name, SRVC + ".5.0.7.1.3.6.1.4.1.9.7");
    ASSERT_EQ(command("srvcreg 1 del"), 0);
    EXPECT_EQ(ask(SNMP_MSG_GETNEXT, SRVC).errstat, SNMP_ERR_NOSUCHNAME) << "none by default, none after del";
    capture_clean();
}

/* The ATM-layer row, port index and system identifier, as set by triggers. */
TEST_F(SwIlmi, AtmLayerRowAndIdentity)
{
    // The second statement overrides column 13, which is why the table expects 5 there.
    start("signalling 1 uni30\nilmi 1 atmlayer 13 5\n");
    const std::string layer = "1.3.6.1.4.1.353.2.2.1.1.";
    struct {
        int col;
        long want; /* -1: noSuchName */
    } cols[] = {{1, -1}, {2, 0},  {3, 1024}, {4, 0},  {5, 0},  {6, 0},  {7, 10},  {8, 2},
                {9, 2},  {10, 2}, {11, 1},   {12, 1}, {13, 5}, {14, 0}, {15, 32}, {16, -1}};
    for (auto &c : cols) {
        Answer a = ask(SNMP_MSG_GET, layer + std::to_string(c.col) + ".0");
        if (c.want < 0) {
            EXPECT_EQ(a.errstat, SNMP_ERR_NOSUCHNAME) << c.col;
        } else {
            EXPECT_EQ(a.errstat, 0) << c.col;
            ASSERT_EQ(a.vars.size(), 1u);
            EXPECT_EQ(a.vars[0].value, std::to_string(c.want)) << "column " << c.col;
        }
    }
    // "none" takes the column out of the answers, while a number replaces its value: column 7 goes
    // from 10 to 8 without a restart.
    ASSERT_EQ(command("ilmi 1 atmlayer 9 none"), 0);
    EXPECT_EQ(ask(SNMP_MSG_GET, layer + "9.0").errstat, SNMP_ERR_NOSUCHNAME);
    ASSERT_EQ(command("ilmi 1 atmlayer 7 8"), 0);
    EXPECT_EQ(ask(SNMP_MSG_GET, layer + "7.0").vars[0].value, "8");

    EXPECT_EQ(ask(SNMP_MSG_GET, "1.3.6.1.4.1.353.2.1.1.1.1.0").vars[0].value, "0");
    EXPECT_EQ(ask(SNMP_MSG_GET, "1.3.6.1.4.1.353.2.1.4.0").vars[0].value, "02005e005301");
    ASSERT_EQ(command("ilmi 1 portindex 7"), 0);
    ASSERT_EQ(command("ilmi 1 sysid 02.00.5e.00.53.99"), 0);
    EXPECT_EQ(ask(SNMP_MSG_GET, "1.3.6.1.4.1.353.2.1.1.1.1.0").vars[0].value, "7");
    EXPECT_EQ(ask(SNMP_MSG_GET, "1.3.6.1.4.1.353.2.1.4.0").vars[0].value, "02005e005399");
    capture_clean();
}

/* Registration Sets: register, the table's GetNext (with the port index the
 * trigger sets), org scope, refusal with a status for every or one address,
 * deregistration; a coldStart trap forgets and writes the (changed) prefix. */
TEST_F(SwIlmi, RegistrationRefusalAndPrefix)
{
    start();
    // The two addresses differ only in the last octet, so the refusal aimed at a2 must compare all
    // 20 octets to let a1 through.
    std::string a1 = "47000580ffe1000000f215000102000001000100", a2 = "47000580ffe1000000f215000102000001000107";
    EXPECT_EQ(ask(SNMP_MSG_GETNEXT, "1.3.6.1.4.1.353.2.6.1.1.3.0").errstat, SNMP_ERR_NOSUCHNAME) << "empty table";
    // Value 1 registers and value 2, used further down, deregisters; 3 is refused as a bad value.
    // Column 4 can be set only while the row exists.
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a1.c_str()), 1).errstat, 0);
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a1.c_str(), 0, 4), 1).errstat, 0) << "org scope of a registered row";
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a2.c_str(), 0, 4), 1).errstat, SNMP_ERR_NOSUCHNAME) << "no such row";
    ASSERT_EQ(command("ilmi 1 portindex 3"), 0);
    Answer a = ask(SNMP_MSG_GETNEXT, "1.3.6.1.4.1.353.2.6.1.1.3.0");
    EXPECT_EQ(a.errstat, 0);
    // The new port index appears in the name returned, while the Sets that follow still use 0 and
    // are accepted.
    EXPECT_EQ(a.vars[0].name, addr_status(a1.c_str(), 3));
    EXPECT_EQ(a.vars[0].value, "1");

    ASSERT_EQ(command("ilmi 1 refuse 1 " + a2), 0);
    a = ask(SNMP_MSG_SET, addr_status(a2.c_str()), 1);
    EXPECT_EQ(a.errstat, 1);
    EXPECT_EQ(a.errindex, 1);
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a1.c_str()), 2).errstat, 0) << "another address is not refused";
    // Without an address the refusal covers every one, and status 0 lifts it.
    ASSERT_EQ(command("ilmi 1 refuse 5"), 0);
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a1.c_str()), 1).errstat, 5);
    ASSERT_EQ(command("ilmi 1 refuse 0"), 0);
    // Leaves a2 registered, so the empty table after the trap shows that the switch forgot it.
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a2.c_str()), 1).errstat, 0);
    EXPECT_EQ(ask(SNMP_MSG_SET, addr_status(a2.c_str()), 3).errstat, SNMP_ERR_BADVALUE);

    /* the host's coldStart: forgotten, and the 8-octet prefix of netprefix written */
    ASSERT_EQ(command("ilmi 1 netprefix 3901020304050607"), 0);
    netsnmp_pdu *trap = snmp_pdu_create(SNMP_MSG_TRAP);
    static oid ent[] = {1, 3, 6, 1, 4, 1, 353};
    // Freed with the PDU in send(), so the static array cannot be handed over directly.
    trap->enterprise = (oid *)malloc(sizeof ent);
    memcpy(trap->enterprise, ent, sizeof ent);
    trap->enterprise_length = OID_LENGTH(ent);
    trap->trap_type = SNMP_TRAP_COLDSTART;
    send(trap);
    // A trap gets no response, so the next PDU is the switch's own Set. Its name ends in the
    // prefix length 8 and the octets, 0x39 as 57.
    Answer set = receive();
    EXPECT_EQ(set.command, SNMP_MSG_SET);
    ASSERT_EQ(set.vars.size(), 1u);
    EXPECT_EQ(set.vars[0].name, "1.3.6.1.4.1.353.2.7.1.1.3.0.8.57.1.2.3.4.5.6.7");
    EXPECT_EQ(ask(SNMP_MSG_GETNEXT, "1.3.6.1.4.1.353.2.6.1.1.3.0").errstat, SNMP_ERR_NOSUCHNAME) << "forgotten";
    capture_clean();
}

/* Statements the switch refuses, with the reason; malformed PDUs counted and dropped. */
TEST_F(SwIlmi, BadStatementsAndMalformedPdus)
{
    start();
    struct {
        const char *line;
        int status;
        const char *why;
    } cases[] = {
        {"ilmi 9 off", EINVAL, "expected ilmi PORT"},
        {"ilmi 1 sideways", EINVAL, "unknown ILMI word"},
        {"ilmi 1 off now", EINVAL, "takes nothing more"},
        {"ilmi 1 portindex -1", EINVAL, "portindex"},
        {"ilmi 1 sysid 0102", EINVAL, "6 octets"},
        {"ilmi 1 netprefix 0102030405", EINVAL, "8 or 13"},
        {"ilmi 1 refuse 6", EINVAL, "refuse STATUS"},
        {"ilmi 1 refuse 2 0102", EINVAL, "refuse STATUS"},
        {"ilmi 1 atmlayer 16 1", EINVAL, "atmlayer COLUMN"},
        {"ilmi 1 atmlayer 9 two", EINVAL, "atmlayer COLUMN"},
        {"srvcreg 9 lecs 1 00", EINVAL, "srvcreg PORT"},
        {"srvcreg 1 lecs 0 4700058000ffe1000000f2150001020304050600", EINVAL, "address index"},
        {"srvcreg 1 lecs 1 470005", EINVAL, "8 or 20 octets"},
        {"srvcreg 1 1.3.x 1 4700058000ffe1000000f2150001020304050600", EINVAL, "service identifier"},
        {"srvcreg 1 del lecs 1 2", EINVAL, "del [SERVICE"},
        {"route 1", EINVAL, "expected ilmi or srvcreg"},
    };
    for (auto &c : cases) {
        std::string why;
        EXPECT_EQ(command(c.line, &why), c.status) << c.line;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.line << ": " << why;
    }
    ASSERT_EQ(command("ilmi 1 off"), 0);
    std::string why;
    EXPECT_EQ(command("ilmi 1 coldstart", &why), ENOTCONN);
    // Needed for the Get below, which must be answered.
    ASSERT_EQ(command("ilmi 1 on"), 0);

    // A sequence that claims 3 octets with only 2 present, 1501 octets of 0x30, and an empty
    // sequence.
    std::vector<uint8_t> junk[] = {{0x30, 0x03, 0x02, 0x01}, std::vector<uint8_t>(1501, 0x30), {0x30, 0x00}};
    for (auto &j : junk)
        ASSERT_EQ(swl_send_frame(&host, 16, j.data(), j.size()), 0);
    /* still answering afterwards */
    EXPECT_EQ(ask(SNMP_MSG_GET, "1.3.6.1.4.1.353.2.1.1.1.1.0").errstat, 0);
    std::vector<swc_ilmi_info> info;
    ASSERT_EQ(swc_ilmi_list(&ctl, &info), 0);
    EXPECT_EQ(info[1].bad, 3u);
    EXPECT_EQ(info[1].in[0], 1u);
}

/* Statements in the configuration file: a bad one stops the start with its line. */
TEST(SwIlmiConfig, BadStatementStopsTheStart)
{
    SwitchProc sw;
    sw.write("/switch.conf", "ilmi 0 noprefix\nsrvcreg all lecs 1 00\n");
    EXPECT_FALSE(sw.start({"--config", "/switch.conf"}));
    EXPECT_NE(sw.log_text().find("switch.conf:2: bad srvcreg statement: expected an address of 8 or 20 octets"),
              std::string::npos)
        << sw.log_text();
}

} // namespace
