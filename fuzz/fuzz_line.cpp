// Line records from adapters into the simulated switch: hellos, frames and
// whatever else, on two connections at once, with the switch's modules
// (cross-connects, signalling on VCI 5, the UNI network side, ILMI on VCI 16
// with service registry rows) behind them.
// Input: records whose first byte says: bit 7 time passes (the next byte in
// tenths of a second), else bit 0 the connection the record arrives on.
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "sw_core.h"

std::vector<sw_port> sw_ports;
std::vector<sw_conn *> sw_conns;
int sw_verbose;
static uint64_t fuzz_now = 1000;

uint64_t sw_now_ms(void) { return fuzz_now; }
void sw_log(const char *, ...) {}
void sw_warn(const void *, const char *, ...) {}
void sw_conn_send(sw_conn *, const void *, size_t, const void *, size_t) {}
void sw_conn_send_packed(sw_conn *, const void *, size_t, const void *, size_t) {}

static void fuzz_switch_start(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    sw_ports.resize(4);
    for (int i = 0; i < 4; ++i)
        sw_ports[i].index = i;
    sw_line_init();
    if (sw_modules_init(4) != 0)
        abort();
    atexit(sw_uni_fini); /* before the port table goes: its links and calls are given back */
    /* service registry rows and a refusal, so the ILMI module's GetNext and Set paths have something to answer */
    static const char *const stmts[][6] = {
        {"srvcreg", "all", "lecs", "1", "4700058000ffe1000000f2150001020304050600", "0102"},
        {"srvcreg", "1", "1.3.6.1.4.1.9", "2", "3901020304050607", nullptr},
        {"ilmi", "2", "refuse", "1", nullptr, nullptr},
    };
    for (auto &st : stmts) {
        char *tok[6];
        int n = 0;
        for (const char *w : st)
            if (w)
                tok[n++] = const_cast<char *>(w);
        std::string why;
        if (sw_ilmi_statement(n, tok, &why) != 0)
            abort();
    }
}

static void fuzz_close(sw_conn *&c)
{
    if (!c)
        return;
    sw_line_closed(c);
    for (size_t i = 0; i < sw_conns.size(); ++i)
        if (sw_conns[i] == c)
            sw_conns.erase(sw_conns.begin() + long(i));
    delete c;
    c = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_switch_start();
    fuzz_input in{d, n};
    sw_conn *conn[2] = {nullptr, nullptr};
    for (int i = 0; i < 256 && !in.empty(); ++i) {
        uint8_t op = in.byte();
        if (op & 0x80) {
            fuzz_now += 100u * in.byte();
            sw_fault_timer(fuzz_now);
            sw_dispatch_tick(fuzz_now);
            continue;
        }
        sw_conn *&c = conn[op & 1];
        if (!c) {
            c = new sw_conn;
            sw_conns.push_back(c);
        }
        const uint8_t *r;
        size_t len = in.record(&r);
        std::vector<uint8_t> b(r, r + len);
        sw_line_record(c, b.data(), len);
        if (c->dead)
            fuzz_close(c);
    }
    fuzz_close(conn[0]);
    fuzz_close(conn[1]);
    return 0;
}
