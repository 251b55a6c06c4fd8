// vrconf_bench: requests per second of one vrconf run loading a host with two
// adapters and every section enabled (16 LECs with 4 bridged PVCs each,
// Classical IP with 4 routed PVCs, 16 LESs, a LECS with 256 ELAN entries),
// against as many GET_BRDS_STATE round trips on one handle in the same run.
#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "dai_api.h"
#include "test_env.h"

namespace
{

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Renders one section as "[name=n", its key lines, the nested sections and a closing "]". Both
// keys and sub must end in a newline or be empty, otherwise the next part would join their last
// line.
std::string sect(const std::string &name, int n, const std::string &keys, const std::string &sub = "")
{
    return "[" + name + "=" + std::to_string(n) + "\n" + keys + sub + "]\n";
}

} // namespace

int main()
{
    std::string root = test_tmproot("vrconfbench");
    std::filesystem::create_directories(root + "/etc/atm");
    pid_t k = tenv_spawn({"atmkernel", "-f", "-n", "2"}, root, root + "/atmkernel.log", "atmkernel: ready");
    if (k < 0) {
        printf("vrconf_bench: no kernel host (ATM_BIN?)\n");
        return 1;
    }
    // Tallied by hand next to the configuration it stands for, so a change to the sections needs
    // the same change here. Per adapter it is 3 + 16 * 6 + 5 + 16 + 258 = 378, for both 756.
    int requests = 0;
    std::string cfg;
    for (int a = 0; a < 2; a++) {
        std::string sub = sect("RedundantLink", 0, "RLPrimary = 1\nRLBackup = -1\nRLAutoSwitch = 1\n");
        requests += 3; /* framing, VPI, redundant link */
        for (int u = 0; u < 16; u++) {
            std::string pvcs = "/etc/atm/pvc" + std::to_string(a) + "." + std::to_string(u);
            // The file is created below root, while the configuration names it without that
            // prefix, as vrconf is run with the same root.
            std::ofstream f(root + pvcs);
            for (int i = 0; i < 4; i++) {
                char mac[16];
                // Adapter, LEC and PVC number make each address distinct: a = 1, u = 15, i = 3
                // gives 0200010f0301, 12 digits that fit the buffer with their NUL.
                snprintf(mac, sizeof mac, "0200%02x%02x%02x%02x", a, u, i, 1);
                // The VCs run from 100 to 163 on each adapter (u = 15, i = 3 gives 100 + 60 + 3),
                // clear of the routed PVCs at 300 to 303.
                f << sect("PVC", i,
                          "VC = " + std::to_string(100 + u * 4 + i) + "\nDefault = 0\nAddr = " + mac +
                              "\nEncap = 1\nBcast = 0\nSrv_Cls = 3\nPCR = 1000\n");
            }
            sub += sect("LEC", u,
                        "Enabled = 1\nLecs = 0\nMfs = 1\nElanName = e" + std::to_string(u) +
                            "\nEnhancedVC = 0\nPvcConfFile = " + pvcs + "\n");
            requests += 2 + 4; /* LEC_INIT, set_ENHANCED, its PVCs (when the LEC takes them) */
        }
        std::string rpvcs = "/etc/atm/rpvc" + std::to_string(a);
        std::ofstream rf(root + rpvcs);
        for (int i = 0; i < 4; i++)
            rf << sect("PVC", i,
                       "VC = " + std::to_string(300 + i) + "\nAddr = 10.20." + std::to_string(a) + "." +
                           std::to_string(10 + i) + "\nEncap = 1\nSrv_Cls = 3\nPCR = 1000\n");
        sub += sect("IP1577", 0,
                    "Enabled = 1\nConfig = 0\nServerIPAddress = 10.20.0.1\nServerIPMask = 255.255.255.0\n"
                    "IPAddress = 10.20.0.1\nPvcConfFile = " +
                        rpvcs + "\n");
        requests += 1 + 4;
        std::string elan = "/etc/atm/elan" + std::to_string(a);
        std::ofstream ef(root + elan);
        for (int i = 0; i < 256; i++) {
            char line[32];
            // Twelve hex digits and a selector per entry: a = 1, i = 255 gives 0201000000ff/00.
            // Only LES 0 names this table.
            snprintf(line, sizeof line, "02%02x%08x/00\n", a, i);
            ef << line;
        }
        for (int u = 0; u < 16; u++)
            sub += sect("LES", u,
                        "Enabled = 1\nElanName = e" + std::to_string(u) + "\nMfs = 1\nElanType = 1\n" +
                            (u == 0 ? "ElanTbl = " + elan + "\n" : std::string()));
        requests += 16;
        sub += sect("LECS", 0, "Enabled = 1\nEtherMfs = 1\nTRMfs = 2\nElanType = 1\n");
        requests += 1 + 256 + 1;
        // The sections gathered in sub go inside the adapter's brackets, which ties them to this
        // adapter.
        cfg += sect("Adapter", a, "Enabled = 1\nFraming = 0\nVPI = 0\n", sub);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before vrconf reads it.
    std::ofstream(root + "/etc/atm/vrconf") << cfg;

    std::string out;
    // The time covers the whole run of the program, its start and the reading of the files
    // included, not just the requests.
    double t0 = now_s();
    tenv_run({"vrconf"}, root, &out);
    double t_vrconf = now_s() - t0;

    // tenv_run got the root as an argument; dai_open is called in this process, so the variable is
    // set here.
    setenv("ATM_ROOT", root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    if (dai_open(0, O_RDWR, &h) != 0) {
        printf("vrconf_bench: no device\n");
        return 1;
    }
    t0 = now_s();
    for (int i = 0; i < requests; i++) {
        // The request is built afresh each round, as the answer comes back in the same buffer.
        uint8_t b[GET_BRDS_STATE_SIZE] = {};
        auto *q = reinterpret_cast<req_param_t *>(b);
        *q = req_param_t{DAI_BRD_INFO, GET_BRDS_STATE, 0, 0, GET_BRDS_STATE_SIZE, 16, 0, 0, 0xDEAD};
        dai_req(h, q);
    }
    double t_bare = now_s() - t0;
    dai_close(0, h);
    // Each newline in vrconf's output counts as one refusal, whatever the line says.
    size_t refused = 0;
    for (char c : out)
        refused += c == '\n';
    printf("vrconf: %d requests (%zu refusal lines) in %.3f s: %.0f req/s\n", requests, refused, t_vrconf,
           requests / t_vrconf);
    printf("GET_BRDS_STATE on one handle: %.0f req/s\n", requests / t_bare);
    // The count cancels out, leaving t_bare / t_vrconf: a ratio of 0.3 means vrconf took about 3.3
    // times as long as the bare round trips.
    printf("ratio %.2f (goal at least 0.3)\n", (requests / t_vrconf) / (requests / t_bare));
    tenv_kill(&k);
    std::filesystem::remove_all(root);
    return 0;
}
