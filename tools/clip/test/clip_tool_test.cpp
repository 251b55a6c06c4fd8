// clip against a running kernel host without a switch: the CLIP_INIT built
// from the IP1577 section (the -v lines, addresses read as the dotted-address
// parser reads them), CLIP_DISABLE, and the exit statuses of every early stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clip_rec.h"
#include "dai_api.h"
#include "test_kernel.h"

namespace
{

// Runs the real tool against the module and checks both ends: the exit status and text it gives,
// and the values the module then holds. The second check goes through iparp, which sends its own
// DAI request from the test process, so a mistake in the tool's output cannot hide one in the
// request. The single test first sets up and disables adapter 1, then walks a table of runs that
// stop early.
class ClipTool : public TenvKernelTest
{
protected:
    void SetUp() override { start_kernel("cliptool", 3); }
    int clip(const std::vector<std::string> &args, std::string *out) { return tool("clip", args, out); }
    static std::string hex(const uint8_t *p)
    {
        std::string s;
        char b[3];
        for (int i = 0; i < 20; i++) {
            snprintf(b, sizeof b, "%02x", p[i]);
            s += b;
        }
        return s;
    }
    // Asks the module for the adapter's Classical IP addresses. If the open or the request fails
    // the result is all zero, the same as for an interface that was not configured.
    ip_arp_t iparp(int adapter)
    {
        alignas(4) uint8_t b[DAI_HDR_SIZE + 40] = {};
        auto *r = reinterpret_cast<req_param_t *>(b);
        *r = req_param_t{DAI_CLIP_CFG, GET_IPARP, static_cast<uint8_t>(adapter), 0, sizeof b, sizeof b, 0, 0, 0xDEAD};
        // dai_open is called in this process and not in a started tool, so the root has to be set
        // in the test's own environment first.
        setenv("ATM_ROOT", root_.c_str(), 1);
        dai_hdl_t *h = nullptr;
        ip_arp_t a = {};
        if (dai_open(0, O_RDWR, &h) == 0) {
            if (dai_req(h, r) == 0)
                memcpy(&a, b + DAI_HDR_SIZE, sizeof a);
            dai_close(0, h);
        }
        return a;
    }
};

TEST_F(ClipTool, InitFromTheSectionWithItsVerboseLinesThenDisable)
{
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the tool opens it. It is written below root_, while the tool is given the path
    // without that prefix.
    std::ofstream(root_ + "/etc/atm/c1")
        << "[Adapter=1\n\t[IP1577=0\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tServerIPAddress = 012.123.234.012\n"
           "\t\tServerIPMask = 255.255.255.0\n\t\tIPAddress = 10.123.234.2\n"
           "\t\tAtmPrefix = 47000580ffe1000000f2150001\n\t\tAtmEsiSel = 020000000a0000\n\t]\n]\n";
    std::string out;
    ASSERT_EQ(clip({"-a", "1", "-f", "/etc/atm/c1", "-v"}, &out), 0) << out;
    // The whole output is compared, so spacing counts. Addresses are echoed as typed, 012
    // included; the converted numbers show only in the module's copy.
    EXPECT_EQ(out, "\n   1577_INIT:  /etc/atm/c1\n"
                   "        link:  1\n"
                   "        unit:  0\n"
                   "     config:  1\n"
                   "  arp_ipaddr:  012.123.234.012\n"
                   "  arp_ipmask:  255.255.255.0\n"
                   " clnt_ipaddr:  10.123.234.2\n"
                   " server_addr:  47000580ffe1000000f2150001020000000a0000\n"
                   "      status:  0\n\n");
    // Read from the module: 012 is 10 or 0x0A, 123 is 0x7B and 234 is 0xEA, which gives
    // 0x0A7BEA0A.
    ip_arp_t a = iparp(1);
    EXPECT_EQ(a.srv_ip, 0x0A7BEA0Au) << "a part with a leading 0 is octal: 10.123.234.10";
    EXPECT_EQ(a.srv_mask, 0xFFFFFF00u);
    EXPECT_EQ(a.own_ip, 0x0A7BEA02u);
    EXPECT_EQ(a.srv_role, 0);
    EXPECT_EQ(hex(a.srv_atm_addr), "47000580ffe1000000f2150001020000000a0000");
    EXPECT_EQ(clip({"-a", "1", "-d"}, &out), 0) << out;
    // The tool returns -1 for a refused request, and the shell's view of that is 255.
    EXPECT_EQ(clip({"-a", "1", "-d"}, &out), 255) << "disabled twice: the module's verdict";

    /* early stops: unit, adapter, missing section or key, disabled section, bad address, long name */
    std::ofstream(root_ + "/etc/atm/c2")
        << "[Adapter=0\n\t[IP1577=0\n\t\tConfig = 0\n\t]\n]\n"
        << "[Adapter=1\n\t[IP1577=0\n\t\tEnabled = 0\n\t]\n]\n"
        << "[Adapter=2\n\t[IP1577=0\n\t\tEnabled = 1\n\t\tIPAddress = 10.1.x.2\n\t]\n]\n";
    // Each row is one early stop with its exit status and a piece of its message. The long name is
    // a slash and 127 letters, 128 characters in all and one more than the tool takes.
    struct {
        std::vector<std::string> args;
        int status;
        const char *text;
    } cases[] = {
        {{"-u", "1"}, 255, "Invalid Unit Number => 1"},
        {{"-a", "8"}, 1, "Invalid Link Number => 8"},
        {{"-a", "3", "-f", "/etc/atm/c2"}, 1, "Error Opening Section => /Adapter3/IP15770"},
        {{"-a", "0", "-f", "/etc/atm/c2"}, 1, "Error Reading Key => Enabled"},
        {{"-a", "1", "-f", "/etc/atm/c2"}, 0, "1577 0 Not Enabled"},
        {{"-a", "2", "-f", "/etc/atm/c2"}, 1, "Error Reading Key => IPAddress"},
        {{"-f", "/" + std::string(127, 'x')}, 1, "Invalid File Parameter"},
        {{"-a", "1", "extra"}, 255, "      clip [-a adapter_number] -d\n"},
    };
    // A fragment is enough here, since the messages carry more text around it.
    for (auto &c : cases) {
        EXPECT_EQ(clip(c.args, &out), c.status) << c.text;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.text << " in: " << out;
    }
    // Adapter 2's section is enabled but has a bad IPAddress, so its own address must still be 0.
    EXPECT_EQ(iparp(2).own_ip, 0u) << "nothing sent for an address that does not parse";
}

} // namespace
