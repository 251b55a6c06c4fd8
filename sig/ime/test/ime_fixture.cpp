// The fixture over the neighbours and the scripted switch.
#include "ime_fixture.h"

#include <algorithm>

#include "sigd.h"

/* ---- fixture ---- */
void ImeTest::SetUp()
{
    STmrUseRealClock(0);
    // The record is cleared after the reinitialisation, so nothing logged during it, or by an
    // earlier test, reaches this one.
    SysReInit();
    imeRec = ImeRecord{};
    umActvInit(ENT_UM, 0, 0, 0);
}

void ImeTest::TearDown() { SysReInit(); }

void ImeTest::configure(int links, U8 retries, U16 retryTenths, U8 addrReg, U16 portDetTenths)
{
    nLinks = U32(links);
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(imeConfigure(links, retries, retryTenths, addrReg, portDetTenths));
}

void ImeTest::connect(int link, bool confirm) { ASSERT_TRUE(imeConnect(link, confirm)); }

void ImeTest::fromSwitch(int link, const std::vector<U8> &pdu)
{
    ASSERT_FALSE(pdu.empty());
    imeFromSwitch(link, pdu.data(), pdu.size());
}

std::vector<ImeRecord::Frame> ImeTest::take()
{
    std::vector<ImeRecord::Frame> f;
    // Swapping empties the record, so a frame is handed out once and the next call starts from
    // nothing.
    f.swap(imeRec.sent);
    return f;
}

void ImeTest::tick(int n)
{
    for (int i = 0; i < n; i++)
        TimerTick();
}

void ImeTest::actAsSwitch(int link, int rounds)
{
    static const oid prefixStatus[] = {1, 3, 6, 1, 4, 1, 353, 2, 7, 1, 1, 3};
    for (int r = 0; r < rounds; r++) {
        // Replies make the entity send again, and those frames wait for the next round. The
        // exchange ends at the first round with nothing sent, or when the rounds run out.
        auto frames = take();
        if (frames.empty())
            return;
        for (auto &f : frames) {
            Pdu p(f.data);
            if (!p.ok())
                continue;
            if (p.cmd() == SNMP_MSG_TRAP) {
                // The name is the 12 sub-identifiers above, interface 0, length 13 and the octets
                // 0x47, 1 to 12: 27 in all, written with value 1.
                std::vector<oid> n(prefixStatus, prefixStatus + 12);
                n.push_back(0);
                n.push_back(13);
                for (int i = 0; i < 13; i++)
                    n.push_back(i == 0 ? 0x47 : U8(i));
                fromSwitch(link, snmpMsg(SNMP_MSG_SET, 0x7f000001, {{n, 'i', 1, ""}}));
            } else if (p.cmd() == SNMP_MSG_GETNEXT && !registered.empty() && p.name().size() <= 13) {
                /* the address table: the first registered address */
                fromSwitch(link, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(registered[0], 'i', 1)}));
            } else if (p.cmd() == SNMP_MSG_GET &&
                       std::any_of(scalars.begin(), scalars.end(), [&](const Bind &b) { return b.name == p.name(); })) {
                for (const Bind &b : scalars)
                    if (b.name == p.name())
                        fromSwitch(link, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {b}));
            } else if (p.cmd() == SNMP_MSG_GETNEXT || p.cmd() == SNMP_MSG_GET) {
                // Error status 2 at index 1. It also ends the address walk: a GetNext from a name
                // longer than 13 sub-identifiers, thus already at a row, lands here instead of
                // getting the first address again.
                std::vector<Bind> b{{p.name(), 'n', 0, ""}};
                fromSwitch(link, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, b, "ILMI", SNMP_VERSION_1, 2, 1));
            } else if (p.cmd() == SNMP_MSG_SET) {
                std::vector<oid> n = p.name();
                long v = *p.var()->val.integer;
                // Only writes of 1 under this column are remembered for the address walk; every
                // Set is echoed as accepted either way.
                if (n.size() > 12 && n[11] == 3 && v == 1 && n[6] == 353)
                    registered.push_back(n);
                std::vector<Bind> b{{n, 'i', v, ""}};
                fromSwitch(link, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, b));
            }
        }
    }
}
