// The LECS end to end: a switch and host A (atmkernel, uninetd, sigsetup)
// in temporary roots, the configuration written with vrinit, lecs run as a
// user would, and the LECS read back through DAI requests and kernel memory.
// Header only; one thread.
#ifndef LECS_ENV_H
#define LECS_ENV_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dai_api.h"
#include "lecs.h"
#include "sig_env.h"

/* one DAI request of class 0x13 or 0x16 with room for rows behind the header */
struct LecsReq {
    std::vector<uint8_t> b;
    LecsReq(int prim, int type, int size, int adapter = 0) : b(size < 4096 ? 4096 : size, 0)
    {
        req_param_t *r = h();
        r->prim = static_cast<uint16_t>(prim);
        r->type = static_cast<uint16_t>(type);
        r->link = static_cast<uint8_t>(adapter);
        r->size = static_cast<uint16_t>(size);
        r->SzIO = static_cast<uint16_t>(size);
        r->resp_status = REQ_NOT_SERVICED;
    }
    req_param_t *h() { return reinterpret_cast<req_param_t *>(b.data()); }
    uint8_t *data() { return b.data() + DAI_HDR_SIZE; }
};

class LecsE2e : public ::testing::Test
{
protected:
    std::string base_;
    SigSwitch sw_;
    SigHost a_;

    /* a switch and host A with one adapter on port 1; ilmi: AddressRegistration of its port */
    void up(int ilmi = 0)
    {
        char tmpl[] = "/tmp/lecse2e.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        ASSERT_TRUE(sw_.start(base_ + "/sw"));
        ASSERT_TRUE(a_.start(sw_, base_ + "/a", "A", 1, 1));
        vr("/Adapter0/Signalling0", "AddressRegistration", std::to_string(ilmi));
        vr("/Adapter0/LECS0", "Enabled", "1");
        ASSERT_TRUE(a_.start_daemon());
        ASSERT_EQ(a_.sigsetup({"-s"}), 0);
        if (!ilmi) {
            ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
        }
    }

    void TearDown() override
    {
        a_.stop();
        sw_.stop();
        if (!base_.empty() && !HasFailure())
            std::filesystem::remove_all(base_);
    }

    void vr(const std::string &sect, const std::string &key, const std::string &val)
    {
        ASSERT_EQ(sig_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, a_.root), 0) << sect << " " << key;
    }
    std::string path(const std::string &abs) const { return a_.root + abs; }
    void put(const std::string &abs, const std::string &text) const { std::ofstream(path(abs)) << text; }
    std::string get(const std::string &abs) const { return sig_file(path(abs)); }

    /* lecs with args; stdin from input; stdout and stderr into out. The exit status. */
    int lecs(const std::vector<std::string> &args, std::string *out = nullptr, const std::string &input = "")
    {
        std::string in = base_ + "/lecs.in";
        std::ofstream(in) << input;
        std::vector<std::string> all = {"lecs"};
        all.insert(all.end(), args.begin(), args.end());
        std::string got;
        int st = tenv_run(all, a_.root, &got, in.c_str());
        if (out)
            *out = got;
        return st;
    }

    int dai(LecsReq &r)
    {
        setenv("ATM_ROOT", a_.root.c_str(), 1);
        dai_hdl_t *h = nullptr;
        if (dai_open(0, O_RDWR, &h) != 0 || !h)
            return -2;
        dai_req(h, r.h());
        dai_close(0, h);
        return r.h()->resp_status;
    }

    lecs_t lecs_rec()
    {
        auto s = a_.softc(0);
        lecs_t l = {};
        if (s)
            l = s->lecs;
        return l;
    }
    uint32_t state() { return lecs_rec().state; }
    bool wait_state(uint32_t st)
    {
        return sig_wait([&] { return state() == st; }, 20000);
    }

    /* the kernel's ELAN table, read through kernel memory */
    std::vector<lecs_elan_t> table()
    {
        std::vector<lecs_elan_t> t(LECS_ELAN_ENTRIES);
        lecs_t l = lecs_rec();
        setenv("ATM_ROOT", a_.root.c_str(), 1);
        if (!l.elan_tbl || dai_kvmrd(l.elan_tbl, t.data(), static_cast<int>(t.size() * sizeof(lecs_elan_t))) != 0)
            return {};
        return t;
    }
    /* the used entries as "esisel:elan:kind", in table order */
    std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        for (const lecs_elan_t &e : table()) {
            if (!e.kind)
                continue;
            char t[64];
            snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x/%02x:%d:%d", e.esi[0], e.esi[1], e.esi[2], e.esi[3],
                     e.esi[4], e.esi[5], e.sel, e.elan, e.kind);
            out.emplace_back(t);
        }
        return out;
    }
};

#endif
