// The LAN Emulation environment: lane_peer hosts and their command block,
// event and frame logs through kernel memory.
#include "lane_env.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "dai_api.h"

bool LpHost::start(const LpSwitch &sw, const std::string &r, const char *nm, int p)
{
    name = nm;
    port = p;
    return start_host({"lane_peer", "-r", r, "-n", "1", "-m", mac(), "-s", sw.sock, "-p", std::to_string(p), "-N", nm},
                      "lane_peer: ready", r, nm, p);
}

// Numbers the command, writes it into the peer's memory and waits up to 10 s for the first word of
// lanepeer_state to show the same number. The peer sets that word after it has run the command, so
// true means the command was handled, not that it had any effect: a call from an unused client,
// for one, is skipped and still acknowledged.
bool LpHost::cmd(lp_cmd_t &c, size_t data_len)
{
    // Counting up before use makes the first number 1, which differs from the zero the peer's
    // state starts with; an equal number would not be noticed.
    c.seq = ++seq_;
    /* the body first, the sequence number last: the peer runs a command when seq changes */
    size_t body = offsetof(lp_cmd_t, data) + data_len;
    if (!kwrite("lanepeer_cmd", 4, reinterpret_cast<uint8_t *>(&c) + 4, body - 4) ||
        !kwrite("lanepeer_cmd", 0, &c.seq, 4))
        return false;
    return tenv_wait(
        [&] {
            uint32_t d = 0;
            return kread("lanepeer_state", 0, &d, 4) && d == c.seq;
        },
        10000, 2);
}

bool LpHost::client(uint32_t id, uint8_t sel, uint32_t adapter)
{
    lp_cmd_t c = {};
    c.op = LP_CLIENT;
    c.client = id;
    c.sel = sel;
    c.adapter = adapter;
    return cmd(c);
}

bool LpHost::answer(uint32_t id, uint32_t mode, uint32_t cause)
{
    lp_cmd_t c = {};
    c.op = LP_ANSWER;
    c.client = id;
    c.mode = mode;
    c.cause = cause;
    return cmd(c);
}

// The peer places the call only if id was set up by client() and ref is nonzero and below
// LP_IN_REF. An sdu of 0 becomes 1516 there.
bool LpHost::call(uint32_t id, uint32_t ref, const std::vector<uint8_t> &addr, uint32_t pid, uint32_t sdu)
{
    lp_cmd_t c = {};
    c.op = LP_CALL;
    c.client = id;
    c.ref = ref;
    c.pid = pid;
    c.sdu = sdu;
    // An address of any other length leaves the called address all zero.
    if (addr.size() == 20)
        memcpy(c.addr, addr.data(), 20);
    return cmd(c);
}

bool LpHost::release(uint32_t ref, uint32_t cause)
{
    lp_cmd_t c = {};
    c.op = LP_RELEASE;
    c.ref = ref;
    c.cause = cause;
    return cmd(c);
}

bool LpHost::drop(uint32_t ref, uint32_t cause)
{
    lp_cmd_t c = {};
    c.op = LP_DROP;
    c.ref = ref;
    c.cause = cause;
    return cmd(c);
}

// True does not mean that all count frames have left: what flow control holds back goes out on the
// peer's later ticks.
bool LpHost::send(uint32_t ref, const std::vector<uint8_t> &frame, uint32_t count, uint32_t vci)
{
    static lp_cmd_t c;
    c = lp_cmd_t{};
    c.op = LP_SEND;
    c.ref = ref;
    c.vci = vci;
    c.count = count;
    // A longer frame is cut to LP_DATA_MAX bytes, and only the bytes used are written to the peer.
    c.len = static_cast<uint32_t>(frame.size() < LP_DATA_MAX ? frame.size() : LP_DATA_MAX);
    memcpy(c.data, frame.data(), c.len);
    return cmd(c, c.len);
}

std::vector<lp_event_t> LpHost::events()
{
    std::vector<lp_event_t> out;
    uint32_t hdr[3] = {};
    if (!kread("lanepeer_state", 0, hdr, sizeof hdr))
        return out;
    if (hdr[1] < seen_ev_)
        seen_ev_ = 0; /* the log was reset */
    // The count keeps growing while the log is a ring, so entries overwritten before this read are
    // skipped. With a ring of 4, 10 logged and 3 seen, reading resumes at 6 and takes slots 2, 3,
    // 0 and 1.
    if (hdr[1] - seen_ev_ > LP_EVENTS)
        seen_ev_ = hdr[1] - LP_EVENTS;
    for (; seen_ev_ < hdr[1]; seen_ev_++) {
        lp_event_t e;
        // Stopping before seen_ev_ moves on lets the next call try the same entry again.
        if (!kread("lanepeer_state", offsetof(lp_state_t, ev) + (seen_ev_ % LP_EVENTS) * sizeof e, &e, sizeof e))
            break;
        out.push_back(e);
    }
    return out;
}

std::vector<lp_frame_t> LpHost::frames()
{
    std::vector<lp_frame_t> out;
    uint32_t hdr[3] = {};
    if (!kread("lanepeer_state", 0, hdr, sizeof hdr))
        return out;
    if (hdr[2] < seen_fr_)
        seen_fr_ = 0;
    if (hdr[2] - seen_fr_ > LP_FRAMES)
        seen_fr_ = hdr[2] - LP_FRAMES;
    for (; seen_fr_ < hdr[2]; seen_fr_++) {
        lp_frame_t f;
        if (!kread("lanepeer_state", offsetof(lp_state_t, frame) + (seen_fr_ % LP_FRAMES) * sizeof f, &f, sizeof f))
            break;
        out.push_back(f);
    }
    return out;
}

// Each round moves new log entries to pending, then takes the oldest one that matches. The rest
// stay for later waits, so a test may wait for B and then for A even if A came first.
template <typename T, typename G>
static bool take(std::vector<T> &pending, G get, const std::function<bool(const T &)> &match, T *out, int ms)
{
    return tenv_wait(
        [&] {
            for (const T &x : get())
                pending.push_back(x);
            for (size_t i = 0; i < pending.size(); i++)
                if (match(pending[i])) {
                    if (out)
                        *out = pending[i];
                    pending.erase(pending.begin() + static_cast<long>(i));
                    return true;
                }
            return false;
        },
        ms, 5);
}

bool LpHost::wait_event(const std::function<bool(const lp_event_t &)> &match, lp_event_t *out, int ms)
{
    return take(
        ev_, [&] { return events(); }, match, out, ms);
}

bool LpHost::wait_frame(const std::function<bool(const lp_frame_t &)> &match, lp_frame_t *out, int ms)
{
    return take(
        fr_, [&] { return frames(); }, match, out, ms);
}

bool LpHost::wait_code(uint32_t code, uint32_t client, lp_event_t *out, int ms)
{
    return wait_event([&](const lp_event_t &e) { return e.cmd == code && e.client == client; }, out, ms);
}

// A matching frame that came earlier and was not yet taken also makes this false, and it is taken
// by the check. Success costs the full ms.
bool LpHost::no_frame(const std::function<bool(const lp_frame_t &)> &match, int ms)
{
    return !wait_frame(match, nullptr, ms);
}

bool LpHost::no_event(const std::function<bool(const lp_event_t &)> &match, int ms)
{
    return !wait_event(match, nullptr, ms);
}

// The peer clears a record when the last reference on its VCC goes, so the count must be read
// before the call is released; afterwards this gives 0, as it does for a failed read.
uint32_t LpHost::vcc_rx(uint32_t vci)
{
    static lp_vcc_t v[LP_VCCS];
    if (!kread("lanepeer_state", offsetof(lp_state_t, vcc), v, sizeof v))
        return 0;
    for (const lp_vcc_t &x : v)
        if (x.vci == vci)
            return x.rx;
    return 0;
}

bool LesHost::start(const LpSwitch &sw, const std::string &r, const char *nm, int p)
{
    name = nm;
    port = p;
    return start_host(
        {"atmkernel", "-f", "-r", r, "-n", "1", "-m", mac(), "-s", sw.sock, "-p", std::to_string(p), "-N", nm},
        "atmkernel: ready", r, nm, p);
}

bool LesHost::section(int unit, const char *key, const std::string &value)
{
    return tenv_run({"vrinit", "-m", "-s", "/Adapter0/LES" + std::to_string(unit), "-k", key, "-v", value}, root) == 0;
}

int LesHost::tool(const std::vector<std::string> &args, std::string *out) { return tenv_run(args, root, out); }

les_t LesHost::les(int unit)
{
    // Starting from zero leaves the table addresses null if nothing is read, which client() and
    // lds() test before following them.
    les_t l = {};
    kread("lanmux_softc", offsetof(lanmux_softc_t, les) + sizeof(les_t) * static_cast<size_t>(unit), &l, sizeof l);
    return l;
}

/* kernel memory at an address the module's records hold */
static bool kread_at(const std::string &root, uint32_t addr, void *buf, size_t n)
{
    // dai_kvmrd takes no root argument, so the variable is set before each read; hosts with
    // different roots share this process.
    setenv("ATM_ROOT", root.c_str(), 1);
    return dai_kvmrd(addr, buf, static_cast<int>(n)) == 0;
}

les_client_t LesHost::client(int unit, int lecid)
{
    les_client_t c = {};
    les_t l = les(unit);
    if (l.clients)
        kread_at(root, l.clients + sizeof(les_client_t) * static_cast<uint32_t>(lecid), &c, sizeof c);
    return c;
}

std::vector<les_ld_t> LesHost::lds(int unit)
{
    std::vector<les_ld_t> out;
    les_t l = les(unit);
    static les_ld_t t[LES_TBL_BUCKETS];
    // The whole bucket array is read at once; a zero tag marks an empty slot, and the result is in
    // slot order, not order of registration.
    if (l.reg_ld_tbl && kread_at(root, l.reg_ld_tbl, t, sizeof t))
        for (const les_ld_t &d : t)
            if (d.tag)
                out.push_back(d);
    return out;
}

atm_vcc_t LesHost::vcc(uint32_t vci)
{
    atm_vcc_t v = {};
    uint32_t tbl = softc_word(offsetof(lanmux_softc_t, vcc_tbl));
    // The table is indexed directly by VCI.
    kread_at(root, tbl + sizeof(atm_vcc_t) * vci, &v, sizeof v);
    return v;
}

int LesHost::dai(void *buf)
{
    setenv("ATM_ROOT", root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    if (dai_open(0, O_RDWR, &h) != 0)
        return -1;
    auto *req = static_cast<req_param_t *>(buf);
    // Set beforehand, so a request that never gets an answer written into buf reports
    // REQ_NOT_SERVICED; the result of dai_req itself is not used. The buffer must begin with a
    // req_param_t, and -1 means the device did not open.
    req->resp_status = REQ_NOT_SERVICED;
    dai_req(h, req);
    dai_close(0, h);
    return req->resp_status;
}
