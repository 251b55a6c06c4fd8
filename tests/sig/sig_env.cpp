// The signalling environment: the hosts with their daemons, DAI requests and
// kernel-memory reads.
#include "sig_env.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// The buffer is zero-filled and never shorter than the 24-byte header, so h() is valid even for a
// smaller size; the header's size field still carries the size asked for.
SigReq::SigReq(int prim, int type, int link, int size, int szio) : b(size < 24 ? 24 : size, 0)
{
    req_param_t *r = h();
    r->prim = static_cast<uint16_t>(prim);
    r->type = static_cast<uint16_t>(type);
    r->link = static_cast<uint8_t>(link);
    r->size = static_cast<uint16_t>(size);
    r->SzIO = static_cast<uint16_t>(szio);
    // Preset to a nonzero status, so a request that got no answer, as when the device did not
    // open, cannot pass for status 0. link_up() and all_up() rely on this, since link_status()
    // drops the result of dai().
    r->resp_status = 0xDEAD;
}

uint32_t SigReq::word(size_t off) const
{
    uint32_t w = 0;
    // A word that does not fit whole in the buffer reads as 0: with 40 bytes the last readable
    // offset is 12. The memcpy allows unaligned offsets.
    if (24 + off + 4 <= b.size())
        memcpy(&w, b.data() + 24 + off, 4);
    return w;
}

std::string SigHost::mac(int a) const
{
    char m[32];
    // Built from first_port and name, which start() must therefore set first. Host "a" at port 2
    // gives adapter 1 the address 02:00:00:02:01:61.
    snprintf(m, sizeof m, "02:00:00:%02x:%02x:%02x", first_port, a, static_cast<uint8_t>(name[0]));
    return m;
}

bool SigHost::start(const SigSwitch &sw, const std::string &r, const char *nm, int first, int n, bool ilmi)
{
    root = r;
    name = nm;
    first_port = first;
    adapters = n;
    std::filesystem::create_directories(root + "/etc/atm");
    std::string macs, ports;
    for (int a = 0; a < n; a++) {
        macs += (a ? "," : "") + mac(a);
        ports += (a ? "," : "") + std::to_string(first + a);
    }
    std::vector<std::string> args = {"atmkernel", "-f", "-r",  root, "-n", std::to_string(n), "-m", macs, "-s",
                                     sw.sock,     "-p", ports, "-N", name};
    args.insert(args.end(), kernel_args.begin(), kernel_args.end());
    // Waits for the ready text before vrinit runs. If a later step fails the kernel keeps running,
    // and stop() has to end it.
    kernel = sig_spawn(args, root, root + "/atmkernel.log", "atmkernel: ready");
    if (kernel < 0)
        return false;
    if (sig_run({"vrinit", "-d", "-a", std::to_string(n)}, root) != 0)
        return false;
    for (int a = 0; a < n && !ilmi; a++)
        if (sig_run({"vrinit", "-m", "-s", "/Adapter" + std::to_string(a) + "/Signalling0", "-k", "AddressRegistration",
                     "-v", "0"},
                    root) != 0)
            return false;
    return true;
}

bool SigHost::start_daemon()
{
    daemon = sig_spawn({"uninetd", "-D", "a"}, root, root + "/uninetd.log");
    if (daemon < 0)
        return false;
    // Polls adapter 0 only, for at most 10 s; on a timeout the daemon is left running for stop().
    return sig_wait(
        [&] {
            auto s = softc(0);
            return s && s->sig_up == 1;
        },
        10000);
}

void SigHost::stop()
{
    sig_kill(&daemon);
    sig_kill(&kernel);
}

int SigHost::sigsetup(const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> a = {"sigsetup"};
    a.insert(a.end(), args.begin(), args.end());
    return sig_run(a, root, out);
}

int SigHost::dai(SigReq *r)
{
    // The environment is shared by the whole process, so the root is set again on each call:
    // another host may have left its own there.
    setenv("ATM_ROOT", root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    if (dai_open(0, O_RDWR, &h) != 0 || !h)
        return -2;
    int rc = dai_req(h, r->h());
    dai_close(0, h);
    return rc;
}

SigReq SigHost::link_status(int link)
{
    SigReq r(DAI_SIG_INFO, 1, link, 53, 24);
    dai(&r);
    return r;
}

bool SigHost::link_up(int link)
{
    SigReq r = link_status(link);
    return r.h()->resp_status == 0 && r.pl()[1] == 1 && r.pl()[3] == 9 && r.pl()[4] == 1;
}

std::unique_ptr<lanmux_softc_t> SigHost::softc(int adapter)
{
    setenv("ATM_ROOT", root.c_str(), 1);
    auto s = std::make_unique<lanmux_softc_t>();
    unsigned long kaddr = 0;
    if (dai_softc(adapter, s.get(), &kaddr) != 0)
        return nullptr;
    return s;
}

bool SigHost::all_up()
{
    for (int a = 0; a < adapters; a++) {
        SigReq st = link_status(a);
        if (st.h()->resp_status != 0 || st.pl()[1] != 1 || st.pl()[3] != 9 || st.pl()[4] != 1)
            return false;
        auto s = softc(a);
        // Compares 19 of the 20 address bytes, leaving out the selector. They end at payload byte
        // 27, within the 29 that link_status() asks for.
        if (!s || !s->sap_registered || !s->sig_up || memcmp(s->atm_addr, st.pl() + 9, 19) != 0)
            return false;
    }
    return true;
}
