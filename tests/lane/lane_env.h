/*
 * LAN Emulation environment: a switch, lane_peer hosts (scripted clients
 * driven through kernel memory) and an atmkernel host that serves LES/BUS,
 * each with uninetd and sigsetup under its own root. One thread.
 */
#ifndef LANE_ENV_H
#define LANE_ENV_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/test_env.h"
#include "../support/test_host.h"
#include "lane_peer.h"
#include "lanmux_rec.h"

using LpSwitch = TenvSwitch;

/* a host running lane_peer */
struct LpHost : TenvHost {
    bool start(const LpSwitch &sw, const std::string &r, const char *nm, int port);

    bool client(uint32_t id, uint8_t sel, uint32_t adapter = 0);
    bool answer(uint32_t id, uint32_t mode, uint32_t cause = 0);
    bool call(uint32_t id, uint32_t ref, const std::vector<uint8_t> &addr, uint32_t pid, uint32_t sdu);
    bool release(uint32_t ref, uint32_t cause);
    bool drop(uint32_t ref, uint32_t cause);
    /* a composed frame on the call's VCC (or, with ref 0, on vci of adapter 0), count times */
    bool send(uint32_t ref, const std::vector<uint8_t> &frame, uint32_t count = 1, uint32_t vci = 0);

    /* events and frames logged since the last call of each */
    std::vector<lp_event_t> events();
    std::vector<lp_frame_t> frames();
    /* waits for a not yet taken event / frame that matches, takes it */
    bool wait_event(const std::function<bool(const lp_event_t &)> &match, lp_event_t *out = nullptr, int ms = 20000);
    bool wait_frame(const std::function<bool(const lp_frame_t &)> &match, lp_frame_t *out = nullptr, int ms = 20000);
    bool wait_code(uint32_t code, uint32_t client, lp_event_t *out = nullptr, int ms = 20000);
    /* nothing matching arrives within ms */
    bool no_frame(const std::function<bool(const lp_frame_t &)> &match, int ms = 1500);
    bool no_event(const std::function<bool(const lp_event_t &)> &match, int ms = 1500);
    /* frames received on a VCC of this host */
    uint32_t vcc_rx(uint32_t vci);

private:
    bool cmd(lp_cmd_t &c, size_t data_len = 0);
    uint32_t seq_ = 0, seen_ev_ = 0, seen_fr_ = 0;
    std::vector<lp_event_t> ev_;
    std::vector<lp_frame_t> fr_;
};

/* a host running atmkernel, whose module serves LES/BUS instances */
struct LesHost : TenvHost {
    bool start(const LpSwitch &sw, const std::string &r, const char *nm, int port);
    /* one key of /Adapter0/LES<unit> set with vrinit -m */
    bool section(int unit, const char *key, const std::string &value);
    /* runs les (or any tool) under the root: exit status, its output in *out */
    int tool(const std::vector<std::string> &args, std::string *out = nullptr);
    les_t les(int unit);
    les_client_t client(int unit, int lecid);
    std::vector<les_ld_t> lds(int unit);
    atm_vcc_t vcc(uint32_t vci);
    /* a DAI request of the buffer's size; the module's status */
    int dai(void *buf);
};

#endif
