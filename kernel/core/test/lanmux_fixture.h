// A fresh kernel host per test with lanmux loaded and eight simulated
// adapters installed (not configured, not linked), in a temporary root.
#ifndef LANMUX_FIXTURE_H
#define LANMUX_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atmsim.h"
#include "drvrmsg.h"
#include "khost.h"
#include "lanmux.h"

// SetUp builds the environment from the bottom up: temporary root, kernel host, module, then
// simulated adapters. Derived fixtures call it first and then use config and plink to bring an
// adapter into service. The remaining helpers wrap stream calls, so that a test sees 0 or an
// errno, and read back what the module sent up or logged.
class LanmuxHost : public ::testing::Test
{
protected:
    char root_[64];
    cred_t cr_{};

    void SetUp() override
    {
        snprintf(root_, sizeof(root_), "/tmp/lanmuxtest.XXXXXX");
        ASSERT_NE(mkdtemp(root_), nullptr);
        host_config hc = {root_, 1, 0, 0};
        ASSERT_EQ(host_init(&hc), 0);
        ASSERT_EQ(_init(), 0);
        atmsim_options o = {};
        o.count = 8;
        for (int i = 0; i < 8; i++) {
            // The index in the fifth byte gives each adapter its own address; cfg_of builds the
            // same one, so configuration and simulator agree.
            const uint8_t mac[6] = {0x00, 0x20, 0x48, 0x10, static_cast<uint8_t>(i), 0x50};
            memcpy(o.mac[i], mac, 6);
            o.max_vci[i] = 4095;
            o.port[i] = -1;
        }
        ASSERT_EQ(atmsim_init(&o), 0);
        cr_.cr_uid = cr_.cr_ruid = getuid();
        cr_.cr_gid = cr_.cr_rgid = getgid();
        cr_.cr_pid = getpid();
    }

    void TearDown() override
    {
        // The host stops before the module's state is reset, and the root goes last because the
        // host was using it. The error_code form of remove_all reports a failure without throwing.
        host_shutdown();
        lanmux_host_reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    kstr_t *open_dev(const char *name, cred_t *cr = nullptr)
    {
        int err = 0;
        kstr_t *s = kstr_open(name, cr ? cr : &cr_, &err);
        EXPECT_NE(s, nullptr) << name << ": " << err;
        return s;
    }

    static lanmuxstr *rec(kstr_t *s) { return static_cast<lanmuxstr *>(kstr_wq(s)->q_ptr); }

    /* 0 or the refusal's errno */
    static int ioctl(kstr_t *s, int cmd, void *data, int len, int maxlen = 0, int *outlen = nullptr)
    {
        int err = 0, ol = 0;
        // Callers that do not want the output length get a local to receive it.
        int r = kstr_ioctl(s, cmd, data, len, maxlen, outlen ? outlen : &ol, &err);
        return r < 0 ? err : 0;
    }

    static atm_config_t cfg_of(uint32_t adapter, uint32_t max_vci = 4095, uint32_t line = 4)
    {
        atm_config_t c = {};
        c.adapter = adapter;
        const uint8_t mac[6] = {0x00, 0x20, 0x48, 0x10, static_cast<uint8_t>(adapter), 0x50};
        memcpy(c.macaddr, mac, 6);
        c.line_type = line;
        c.max_vci = max_vci;
        c.chip_word = 0x11;
        c.buf_mem = 0x80000;
        c.chip_flag = 1;
        return c;
    }

    static int config(kstr_t *s, uint32_t adapter, uint32_t max_vci = 4095, uint32_t line = 4)
    {
        atm_config_t c = cfg_of(adapter, max_vci, line);
        return ioctl(s, ATMIOC_CONFIG, &c, sizeof(c));
    }

    int plink(kstr_t *s, int drv)
    {
        char name[16];
        snprintf(name, sizeof(name), "atmsim%d", drv);
        kstr_t *d = open_dev(name);
        // -1 marks a driver that could not be opened, distinct from the errno of a refused link.
        if (!d)
            return -1;
        int err = 0;
        int r = kstr_plink(s, d, &err);
        // A persistent link outlives the stream that was linked, so the driver stream can be
        // closed here.
        kstr_close(d);
        return r < 0 ? err : 0;
    }

    cred_t other_user() const
    {
        cred_t c = cr_;
        // An offset from the real uid gives a user different from the one in cr_.
        c.cr_uid = c.cr_ruid = getuid() + 4242;
        return c;
    }

    /* the next call-API message (DRVRMSG stripped) on a registered daemon's stream, or empty */
    static std::vector<uint8_t> next_api(kstr_t *d)
    {
        uint8_t buf[2048];
        int cl = 0, dl = 0, t = 0;
        while (kstr_getmsg(d, nullptr, 0, &cl, buf, sizeof(buf), &dl, &t) == 0) {
            DRVRMSG h;
            memcpy(&h, buf, sizeof(h));
            // Other messages are read and discarded on the way. The size test keeps the range
            // valid: 20 bytes of data return the 12 after the 8-byte header.
            if (h.type == DRV_APICMD && dl >= 8)
                return {buf + 8, buf + dl};
        }
        return {};
    }

    std::string log() const
    {
        // The file is opened anew at each call, so lines logged since the last call are included.
        std::ifstream f(host_log_path());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

#endif
