/*
 * The LEC's control protocol: acceptance of received control frames, the
 * (state, frame) table with its actions for CONFIGURE, JOIN, REGISTER,
 * LE_ARP, NARP, FLUSH, READY and TOPOLOGY frames, and the control timer.
 * Under the adapter lock.
 */
#include "lec.h"
#include "lec_ctl.h"

// Drives a LAN Emulation client through its control exchange with the configuration, LES and BUS
// servers. lec_control_pkt_rx checks a received frame, turns it into an event, drops what is not
// for this client or came over the wrong kind of VCC, and picks the handler from lec_ctl_table by
// state. A handler reads the frame, moves the lec_t to its next state and sends the next request,
// mostly through lec_ask, which sets the retry count and the timer. When no answer comes,
// lec_timer repeats the request that fits the state until the tries run out. All of them share the
// lec_t in lanmux_softc, above all state, retries and selective_mcast.
static uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
static uint32_t get32(const uint8_t *p) { return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2); }

/* value of a TLV of at most 4 bytes, big-endian */
static uint32_t tlv_num(const uint8_t *v, int len)
{
    // Starts at 0, so an empty value gives 0; the bytes 01 2C give 1 << 8 | 0x2C = 300. Beyond
    // four bytes the first ones would be shifted out, so callers check the length first.
    uint32_t x = 0;
    for (int i = 0; i < len; i++)
        x = x << 8 | v[i];
    return x;
}

// Points into the received message without owning it. lec_control_pkt_rx frees the message as soon
// as the handler returns, so a handler must copy whatever it wants to keep.
struct rx_frame {
    const uint8_t *p; /* frame start */
    int len;          /* bytes received */
    uint32_t vci;
};

/* walks num_tlvs TLVs, never past the frame; fn returns -1 to stop */
template <typename F> static void tlv_walk(const rx_frame &f, F fn)
{
    // Reading num_tlvs needs a frame of at least LE_CTL_HDR bytes, which lec_control_pkt_rx
    // ensures for all opcodes but READY.
    const le_control_pkt_t *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    int off = LE_CTL_HDR;
    for (int i = 0; i < h->num_tlvs; i++) {
        // A TLV is a 4-byte type, a length byte and the value, so one with a 4-byte value moves
        // off by 9. Both bounds are tested before the bytes are read, and a num_tlvs larger than
        // the frame holds just ends the walk. The caller is not told that it stopped early.
        if (off + 5 > f.len)
            return;
        int len = f.p[off + 4];
        if (off + 5 + len > f.len)
            return;
        if (fn(get32(f.p + off), f.p + off + 5, len) < 0)
            return;
        off += 5 + len;
    }
}

/* a device-type TLV holding the entry's stored value */
static void put_dev_tlv(uint8_t *tlv, const uint8_t *val, uint32_t len)
{
    // The length field is a single byte, so the value is cut to 255; tlv must therefore have room
    // for 5 + 255 bytes.
    if (len > 255)
        len = 255;
    tlv[0] = 0x00;
    tlv[1] = 0xA0;
    tlv[2] = 0x3E;
    tlv[3] = 0x2A;
    tlv[4] = static_cast<uint8_t>(len);
    memcpy(tlv + 5, val, len);
}

// The handlers pass these bits: 0x1 configure, 0x2 join, 0x8 LE_ARP, 0x10 flush, 0x20 NARP, 0x40
// topology and 0x80 register. READY frames have a different dump routine and test bit 0x4
// themselves.
static void trace(const lec_t *l, uint32_t bit, const rx_frame &f)
{
    if (l->trace_flags & bit)
        le_dump_control_pkt(f.p, static_cast<size_t>(f.len), 1);
}

/* a failed response: reported once per phase and status, terminated every time */
static void response_failed(int adapter, int lec, uint32_t phase, uint16_t status, const char *what, int warn)
{
    // Callers pass phase 1 for CONFIGURE, 3 for JOIN and 4 for REGISTER. The what string is used
    // as a format and must take exactly two integers, adapter and lec. Only the last phase and
    // status pair is remembered, so a different failure in between makes an earlier one be
    // reported again.
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (!(l->last_fail_state == phase && l->last_fail_status == status)) {
        l->last_fail_state = phase;
        l->last_fail_status = status;
        cmn_err(warn ? CE_WARN : CE_NOTE, what, adapter, lec);
        cmn_err(warn ? CE_WARN : CE_NOTE, " Reason: %s", le_errstring(status));
    }
    lec_terminate(adapter, lec);
}

static void copy_name(lec_t *l, const le_control_pkt_t *h)
{
    // The size comes from the frame and is cut to 32, which puts the terminator at index 32 at the
    // latest; elan_name needs 33 bytes.
    int n = h->elan_name_size > 32 ? 32 : h->elan_name_size;
    memcpy(l->elan_name, h->elan_name, static_cast<size_t>(n));
    l->elan_name[n] = 0;
}

void lec_ask(int adapter, int lec, lec_ask_t what, uint32_t tries)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // tries counts the sends including this first one, because lec_timer lowers retries before it
    // repeats. With 3, the request goes out now and after two expiries, and the third expiry
    // terminates the LEC.
    l->retries = tries;
    lec_set_timer(adapter, lec,
                  static_cast<int>(what == LEC_ASK_BUS_ARP ? l->arp_response_time : l->control_timeout));
    switch (what) {
    case LEC_ASK_CONFIG:
        lec_config_req(adapter, lec);
        break;
    case LEC_ASK_JOIN:
        lec_join_req(adapter, lec);
        break;
    case LEC_ASK_REGISTER:
        lec_register_req(adapter, lec, l->mac_addr);
        break;
    case LEC_ASK_BUS_ARP:
        lec_arp_req_req(adapter, lec, le_broadcast);
        break;
    }
}

static void bus_arp(int adapter, int lec, int next_state)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // The state is set before the request goes out because lec_arp_resp decides by the state
    // whether an LE_ARP answer is the BUS's address or an ordinary one.
    l->state = static_cast<uint32_t>(next_state);
    lec_ask(adapter, lec, LEC_ASK_BUS_ARP, LEC_TRIES_BUS_ARP);
}

int lec_config_proc_tlv(int adapter, int lec, uint32_t type, const uint8_t *v, int len)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // These two values are longer than 4 bytes and have to be taken before the length test below.
    // Without v2_capable, or with another length, they fall through to that test and end the walk,
    // so the TLVs after them are not read. Values already stored from earlier TLVs stay in force.
    if ((type & 0xFFFFFF00u) == LE_TLV_BASE && (type & 0xff) == 0x10 && len == 255 && l->v2_capable) {
        memcpy(l->config_frag, v, 255);
        return 0;
    }
    if ((type & 0xFFFFFF00u) == LE_TLV_BASE && (type & 0xff) == 0x2D && len == 20 && l->v2_capable) {
        memcpy(l->preferred_les, v, 20);
        return 0;
    }
    if (len > 4) {
        cmn_err(CE_NOTE, "LEC%d: Bad TLV len %d", lec, len);
        return -1;
    }
    uint32_t x = tlv_num(v, len);
    if ((type & 0xFFFFFF00u) != LE_TLV_BASE) {
        cmn_err(CE_NOTE, "LEC%d: Unknown TLV type %x", lec, type);
        return -1;
    }
    switch (type & 0xff) {
    case 0x01:
        l->control_timeout = x;
        break;
    case 0x02:
        l->max_unknown_count = x;
        break;
    case 0x03:
        l->max_unknown_time = x;
        break;
    case 0x04:
        // Divides by 60 rounding up, so that a short non-zero time does not become 0: 300 gives 5,
        // 301 gives 6 and 1 gives 1. aging_time is converted in the same way.
        l->vcc_timeout = (x + 59) / 60;
        break;
    case 0x05:
        l->max_retry = x;
        break;
    case 0x06:
        l->aging_time = (x + 59) / 60;
        break;
    case 0x07:
        l->forward_delay = static_cast<uint16_t>(x);
        break;
    case 0x08:
        l->arp_response_time = x;
        break;
    case 0x09:
        l->flush_timeout = x;
        break;
    case 0x0A:
        l->path_switch_delay = x;
        break;
    case 0x0B:
        l->mcast_send_type = static_cast<uint16_t>(x);
        break;
    case 0x0C:
        l->mcast_send_avg = x;
        break;
    case 0x0D:
        l->mcast_send_peak = x;
        break;
    case 0x12:
        l->elan_id = l->v2_capable ? x : 0;
        break;
    case 0x2C:
        // The value itself is used only in the message. Its presence sets a flag that
        // lec_config_resp applies once the walk is over, since the frame size to be changed comes
        // from the header.
        if (l->cfg_frame_size == 5) {
            l->x5_adjust = l->v2_capable != 0;
        } else {
            cmn_err(CE_NOTE, "LEC%d-%d: Invalid MFS in CONFIG.resp", adapter, lec);
            cmn_err(CE_NOTE, " Size: %s", le_framesizestring(static_cast<int>(x)));
            lec_terminate(adapter, lec);
        }
        break;
    default:
        cmn_err(CE_NOTE, "LEC%d: Unknown TLV type %x", lec, type);
        return -1;
    }
    return 0;
}

static void lec_config_resp(int adapter, int lec, const rx_frame &f)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    trace(l, 0x1, f);
    // The answer has arrived, so the pending retry is cancelled before anything else; each way out
    // below either terminates the LEC or starts a new request or call.
    lec_stop_timer(adapter, lec);
    uint16_t status = swaps(h->status);
    if (status) {
        response_failed(adapter, lec, 1, status, "LEC%d-%d: Failure in CONFIG.resp:", 1);
        return;
    }
    if (h->lan_type != l->lan_type) {
        cmn_err(CE_WARN, "LEC%d-%d: Invalid LAN type in CONFIG.resp", adapter, lec);
        cmn_err(CE_WARN, " Type: %s", le_lantypestring(h->lan_type));
        lec_terminate(adapter, lec);
        return;
    }
    // The response may lower the frame size code but not raise it above the one this LEC asks for.
    // Nothing is stored until the header checks have passed.
    if (h->max_frame_size > l->frame_size) {
        cmn_err(CE_NOTE, "LEC%d-%d: Invalid MFS in CONFIG.resp", adapter, lec);
        cmn_err(CE_NOTE, " Size: %s", le_framesizestring(h->max_frame_size));
        lec_terminate(adapter, lec);
        return;
    }
    // A zero first byte stands for no LES address; without one there is nothing to join, so the
    // LEC ends here.
    if (!h->targ_atm_addr[0]) {
        lec_terminate(adapter, lec);
        return;
    }
    l->frame_size = h->max_frame_size;
    memcpy(l->les_addr, h->targ_atm_addr, 20);
    copy_name(l, h);
    // Cleared before the walk so that a flag from an earlier response cannot change the frame size
    // of this one.
    l->x5_adjust = 0;
    /* fragment information is that of this response: one without it is the last */
    memset(l->config_frag, 0, 255);
    tlv_walk(f, [&](uint32_t t, const uint8_t *v, int len) { return lec_config_proc_tlv(adapter, lec, t, v, len); });
    // The walk returns no result. A TLV that terminated the LEC shows only in the state, and going
    // on would place a call for a client that is shutting down.
    if (l->state == LEC_TERMINATE)
        return;
    // Example: a header code of 1 together with TLV 0x2C gives frame_size 5, while a code of 3 or
    // 4 keeps its value even if the TLV is present.
    if (l->x5_adjust && (h->max_frame_size == 1 || h->max_frame_size == 2)) {
        l->frame_size = 5;
        l->x5_adjust = 0;
    }
    // A non-zero value in the first four bytes means that more configuration follows. The state
    // stays LEC_ENABLED, so the next CONFIGURE response comes back to this handler; settings from
    // the earlier responses are kept. The first response that leaves these bytes zero lets the
    // client move on.
    if (l->config_frag[0] | l->config_frag[1] | l->config_frag[2] | l->config_frag[3]) {
        lec_ask(adapter, lec, LEC_ASK_CONFIG, LEC_TRIES_CONFIG);
        return;
    }
    atm_vcc_t *v = atm_vcc_findhash(adapter, l->lecs_vci);
    // The connection id is read before the VCC is closed. If no VCC is found the release is still
    // issued, with 0 as the connection.
    uint32_t conn = v ? v->conn_id : 0;
    if (v)
        lec_vcc_close(adapter, v);
    l->lecs_vci = 0;
    lec_call_release(adapter, le_suid_pack(LEC_VC_CONF_DIRECT, static_cast<uint32_t>(lec), 0), conn, 31, 0);
    // From this state on the table accepts a JOIN response and no further CONFIGURE response, so a
    // late duplicate cannot restart the sequence.
    l->state = LEC_CONFIG_COMPLETE;
    l->retries = LEC_TRIES_CALL;
    lec_conn_req(adapter, l->les_addr, le_suid_pack(LEC_VC_CTRL_DIRECT, static_cast<uint32_t>(lec), 0), 1);
}

/* one TLV of a JOIN response: only the ELAN identifier is known; -1 ends the walk */
int lec_join_proc_tlv(int adapter, int lec, uint32_t type, const uint8_t *v, int len)
{
    if (len > 4) {
        cmn_err(CE_NOTE, "LEC%d: Bad TLV len %d", lec, len);
        return -1;
    }
    if (type != (LE_TLV_BASE | 0x12))
        return -1;
    lanmux_softc[adapter].lec[lec].elan_id = tlv_num(v, len);
    return 0;
}

static void lec_join_resp(int adapter, int lec, const rx_frame &f)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    trace(l, 0x2, f);
    lec_stop_timer(adapter, lec);
    uint16_t status = swaps(h->status);
    if (status) {
        response_failed(adapter, lec, 3, status, "LEC%d-%d: Failure in JOIN.resp:", 0);
        return;
    }
    if (h->lan_type != l->lan_type) {
        cmn_err(CE_NOTE, "LEC%d-%d: Invalid LAN type in JOIN.resp", adapter, lec);
        cmn_err(CE_NOTE, " Type: %s", le_lantypestring(h->lan_type));
        lec_terminate(adapter, lec);
        return;
    }
    // Code 5 does not fit the numeric order of the other codes. A plain comparison would accept 2,
    // 3 or 4 for a client at 5, so that case allows just 1 and 5; otherwise the rule is not to
    // exceed the current code.
    int ok = (l->v2_capable && l->frame_size == 5) ? (h->max_frame_size == 1 || h->max_frame_size == 5)
                                                   : h->max_frame_size <= l->frame_size;
    if (!ok) {
        cmn_err(CE_NOTE, "LEC%d-%d: Invalid MFS in JOIN.resp", adapter, lec);
        cmn_err(CE_NOTE, " Size: %s", le_framesizestring(h->max_frame_size));
        lec_terminate(adapter, lec);
        return;
    }
    l->frame_size = h->max_frame_size;
    copy_name(l, h);
    // Stored before the REGISTER or LE_ARP requests below are issued, as the client is a member
    // under this identifier from now on.
    l->lecid = swaps(h->lecid);
    if (l->v2_capable) {
        tlv_walk(f, [&](uint32_t t, const uint8_t *v, int len) { return lec_join_proc_tlv(adapter, lec, t, v, len); });
        // Without this flag the client goes on as a version 1 client. Clearing selective_mcast
        // here also decides the branch below: registration is skipped and the BUS is looked up at
        // once.
        if (!(swaps(h->flags) & LE_FL_V2_REQUIRED))
            l->v2_capable = l->selective_mcast = l->service_category = 0;
    }
    l->state = LEC_JOIN_COMPLETE;
    l->joined = 1;
    // Both branches stay in LEC_JOIN_COMPLETE. The table tells them apart by selective_mcast: with
    // it the state waits for REGISTER responses, without it for the LE_ARP answer with the BUS
    // address.
    if (!l->selective_mcast) {
        bus_arp(adapter, lec, LEC_JOIN_COMPLETE);
    } else {
        lec_ask(adapter, lec, LEC_ASK_REGISTER, LEC_TRIES_REGISTER);
    }
}

static void lec_register_resp(int adapter, int lec, const rx_frame &f)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    trace(l, 0x80, f);
    lec_stop_timer(adapter, lec);
    uint16_t status = swaps(h->status);
    if (status) {
        response_failed(adapter, lec, 4, status, "LEC%d-%d: Failure in REGISTER.resp:", 0);
        return;
    }
    // The client's own address is registered first, and its answer triggers one request for each
    // group address. Answers for other addresses are counted. With group_count 2, the own answer
    // sends two requests and leaves the count at 0, and the second group answer brings it to 2 and
    // starts the BUS lookup. With no groups, 0 == 0 starts it right after the own answer.
    if (memcmp(h->sa.addr, l->mac_addr, 6) == 0) {
        for (uint32_t i = 0; i < l->group_count && i < LEC_GROUP_MAX; i++)
            lec_register_req(adapter, lec, l->group_addr[i]);
    } else {
        l->group_registered++;
    }
    if (l->state != LEC_READY && l->group_registered == l->group_count)
        bus_arp(adapter, lec, LEC_REGISTER_COMPLETE);
}

int lec_arp_proc_tlv(int adapter, int lec, const uint8_t *key, uint32_t type, const uint8_t *v, int len)
{
    // The TLVs of an LE_ARP answer can only be attached to an address already in the MAC table;
    // otherwise the first one ends the walk.
    lec_mac_t *e = lec_mac_findhash(adapter, lec, key);
    if (!e) {
        cmn_err(CE_NOTE, "LEC %d:No MAC TABLE entry", lec);
        return -1;
    }
    // The TLV is rebuilt in wire form for mpc_device_discovery. The buffer suffices because len
    // comes from a single length byte and cannot exceed 255.
    uint8_t tlv[5 + 255];
    tlv[0] = static_cast<uint8_t>(type >> 24);
    tlv[1] = static_cast<uint8_t>(type >> 16);
    tlv[2] = static_cast<uint8_t>(type >> 8);
    tlv[3] = static_cast<uint8_t>(type);
    tlv[4] = static_cast<uint8_t>(len);
    memcpy(tlv + 5, v, static_cast<size_t>(len));
    if (type == (LE_TLV_BASE | 0x2A)) {
        e->dev_tlv_len = static_cast<uint32_t>(len);
        memcpy(e->dev_tlv, v, static_cast<size_t>(len));
    } else if (type == (LE_TLV_BASE | 0x13)) {
        if (len <= 4)
            e->service_category = static_cast<uint16_t>(tlv_num(v, len));
        // Service category and LLC multiplex address are for the MAC entry alone and return here.
        // The device type and TLVs of other types go on to mpc_device_discovery, with 1 as the
        // last argument where the NARP handler passes 0.
        return 0;
    } else if (type == (LE_TLV_BASE | 0x2B)) {
        if (len == 20) /* only a whole address */
            memcpy(e->llc_mux_addr, v, 20);
        return 0;
    }
    mpc_device_discovery(adapter, lec, key, tlv, 1);
    return 0;
}

static void lec_arp_resp(int adapter, int lec, const rx_frame &f)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    lec_mib_count(adapter, lec, LEC_MIB_ARP_REPLY_IN);
    trace(l, 0x8, f);
    uint16_t status = swaps(h->status);
    if (status) {
        cmn_err(CE_NOTE, "LEC%d-%d: failure in ARP.resp", adapter, lec);
        cmn_err(CE_NOTE, " Failure: %s", le_errstring(status));
        return;
    }
    if (!h->targ_atm_addr[0])
        return;
    int sel = l->selective_mcast != 0;
    // In these states the outstanding question is the BUS's address, asked for with the broadcast
    // address. With selective multicast it is asked only after registration, hence the different
    // states. In any other state the answer goes to the MAC table below.
    if ((!sel && l->state == LEC_JOIN_COMPLETE) ||
        (sel && (l->state == LEC_REGISTER_COMPLETE || l->state == LEC_BUS_RECONNECT))) {
        lec_stop_timer(adapter, lec);
        // Tag 1 marks a MAC address. An answer for anything but the broadcast address does not
        // name the BUS, and storing it would send multicast to the wrong place.
        if (le_get16(&h->da.tag) != 1 || memcmp(h->da.addr, le_broadcast, 6) != 0) {
            cmn_err(CE_WARN,
                    sel ? "LEC%d-%d: unicast ARP.resp in LE_REGISTER state"
                        : "LEC%d-%d: unicast ARP.resp in LE_JOIN state",
                    adapter, lec);
            lec_terminate(adapter, lec);
            return;
        }
        // When a BUS address is already known, as on a reconnect, the answer has to repeat it. A
        // different one terminates the LEC. A zero first byte means none is stored yet.
        if (sel && l->bus_addr[0] && atmcmp(l->bus_addr, h->targ_atm_addr) != 0) {
            cmn_err(CE_WARN, "LEC%d-%d: Different BUS ADDR in trying for BUS RECONNECT", adapter, lec);
            lec_terminate(adapter, lec);
            return;
        }
        memcpy(l->bus_addr, h->targ_atm_addr, 20);
        l->retries = LEC_TRIES_CALL;
        lec_conn_req(adapter, l->bus_addr,
                     le_suid_pack(static_cast<uint32_t>(lec_msend_vctype(l)), static_cast<uint32_t>(lec), 0), 1);
        return;
    }
    uint8_t key[6];
    memcpy(key, h->da.addr, 6);
    // Tag 2 marks a route descriptor instead of a MAC address. Its key gets 0x80 as first byte
    // here and in lec_narp_req_ind; both must build the key alike, or a NARP would not find the
    // entry learnt here.
    if (le_get16(&h->da.tag) == 2)
        key[0] = 0x80;
    if (l->v2_capable)
        tlv_walk(f,
                 [&](uint32_t t, const uint8_t *v, int len) { return lec_arp_proc_tlv(adapter, lec, key, t, v, len); });
    lec_mac_learp_resp(adapter, lec, key, h->targ_atm_addr, (swaps(h->flags) & LE_FL_REMOTE) != 0);
}

static void lec_narp_req_ind(int adapter, int lec, const rx_frame &f)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    trace(l, 0x20, f);
    uint8_t key[6];
    memcpy(key, h->da.addr, 6);
    if (le_get16(&h->da.tag) == 2)
        key[0] = 0x80;
    lec_mac_t *e = lec_mac_findhash(adapter, lec, key);
    if (!e)
        return;
    // The stored device TLV is handed on before the entry is deleted, since it is read from that
    // entry. An address that is not in the table needs no action.
    if (l->v2_capable && e->dev_tlv_len) {
        uint8_t tlv[5 + 255];
        put_dev_tlv(tlv, e->dev_tlv, e->dev_tlv_len);
        mpc_device_discovery(adapter, lec, key, tlv, 0);
    }
    lec_mac_delhash(adapter, lec, key);
}

static void lec_topology(int adapter, int lec, const rx_frame &f)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    trace(l, 0x40, f);
    if (swaps(h->flags) & LE_FL_TOPOLOGY_CHANGE) {
        // The reverify time is switched only when the flag changes. Repeated topology frames with
        // the same flag leave the entries alone.
        if (!l->topology_change)
            lec_mac_to_short_reverify(adapter, lec);
        l->topology_change = 1;
    } else {
        if (l->topology_change)
            lec_mac_to_long_reverify(adapter, lec);
        l->topology_change = 0;
    }
}

static void lec_arp_req(int adapter, int lec, const rx_frame &f)
{
    trace(&lanmux_softc[adapter].lec[lec], 0x8, f);
    lec_arp_req_ind(adapter, lec, f.p);
}

static void lec_flush_req(int adapter, int lec, const rx_frame &f)
{
    trace(&lanmux_softc[adapter].lec[lec], 0x10, f);
    lec_flush_req_ind(adapter, lec, f.p);
}

static void lec_flush_resp_ind(int adapter, int lec, const rx_frame &f)
{
    auto *h = reinterpret_cast<const le_control_pkt_t *>(f.p);
    trace(&lanmux_softc[adapter].lec[lec], 0x10, f);
    // The transaction id selects the flush this answers; lec_control_pkt_rx has already checked
    // that src_atm_addr is this client's own.
    lec_mac_flush_resp(adapter, lec, swapl(h->trans_id));
}

static void lec_ready_frame(int adapter, int lec, const rx_frame &f)
{
    if (lanmux_softc[adapter].lec[lec].trace_flags & 0x4) /* the READY trace bit */
        le_dump_ready_pkt(f.p, static_cast<size_t>(f.len), 1);
    // A zero here marks a READY query, which is answered on the VCC it came in on; a READY
    // indication needs no answer.
    if (f.p[4] == 0)
        lec_ready_query_ind(adapter, lec, f.vci);
}

void lec_ready_query_ind(int adapter, int lec, uint32_t vci) { lec_ready_ind_req(adapter, lec, vci); }

/* frames handled per LEC state; sel -1 any, 0 without and 1 with selective multicast */
const lec_ctl_row lec_ctl_table[] = {
    {LEC_ENABLED, -1, LEC_EV_CONFIG_RESP, lec_config_resp},
    {LEC_CONFIG_COMPLETE, -1, LEC_EV_JOIN_RESP, lec_join_resp},
    {LEC_JOIN_COMPLETE, 1, LEC_EV_REGISTER_RESP, lec_register_resp},
#define LEC_CTL_ACTIVE(st, sel)                                                                                        \
    {st, sel, LEC_EV_ARP_REQ, lec_arp_req}, {st, sel, LEC_EV_ARP_RESP, lec_arp_resp},                                  \
        {st, sel, LEC_EV_NARP_REQ, lec_narp_req_ind}, {st, sel, LEC_EV_TOPOLOGY_REQ, lec_topology},                    \
        {st, sel, LEC_EV_READY, lec_ready_frame}, {st, sel, LEC_EV_FLUSH_REQ, lec_flush_req},                          \
    {                                                                                                                  \
        st, sel, LEC_EV_FLUSH_RESP, lec_flush_resp_ind                                                                 \
    }
    LEC_CTL_ACTIVE(LEC_JOIN_COMPLETE, 0),
    LEC_CTL_ACTIVE(LEC_REGISTER_COMPLETE, -1),
    LEC_CTL_ACTIVE(LEC_BUS_FOUND, -1),
    LEC_CTL_ACTIVE(LEC_READY, -1),
#undef LEC_CTL_ACTIVE
    /* Bus reconnect with selective multicast: the BUS's LE_ARP answer leads back to Bus found */
    {LEC_BUS_RECONNECT, 1, LEC_EV_ARP_RESP, lec_arp_resp},
};
const int lec_ctl_rows = sizeof(lec_ctl_table) / sizeof(lec_ctl_table[0]);

int lec_ctl_event(int req_type, int opcode)
{
    // READY is recognised by opcode alone, before req_type is looked at.
    if (opcode == LE_READY)
        return LEC_EV_READY;
    // Both arrays are indexed by opcode 1 to 9, with index 0 as filler. Opcode 4 as a response
    // gives LEC_EV_REGISTER_RESP, but as a request -1, because a client does not serve
    // registrations.
    static const int req[] = {
        -1, -1, -1, -1, -1, -1, LEC_EV_ARP_REQ, LEC_EV_FLUSH_REQ, LEC_EV_NARP_REQ, LEC_EV_TOPOLOGY_REQ};
    static const int rsp[] = {-1, LEC_EV_CONFIG_RESP, LEC_EV_JOIN_RESP,  -1, LEC_EV_REGISTER_RESP,
                              -1, LEC_EV_ARP_RESP,    LEC_EV_FLUSH_RESP, -1, -1};
    if (opcode < 1 || opcode > 9)
        return -1;
    return req_type == LE_RESPONSE ? rsp[opcode] : req_type == LE_REQUEST ? req[opcode] : -1;
}

lec_ctl_fn lec_ctl_lookup(int state, int selective, int event)
{
    for (int i = 0; i < lec_ctl_rows; i++) {
        const lec_ctl_row &r = lec_ctl_table[i];
        // A negative sel matches either mode. LEC_JOIN_COMPLETE depends on it: with selective
        // multicast only the REGISTER response has a row there, without it the ordinary control
        // frames do. No match gives nullptr, and the caller drops the frame.
        if (r.state == state && r.event == event && (r.sel < 0 || r.sel == (selective != 0)))
            return r.fn;
    }
    return nullptr;
}

/* which kind of VCC may carry a frame: 1 configure-direct, 2 LES VCCs, 3 data and multicast */
static int vcc_allows(int vctype, int event)
{
    int kind = vctype == LEC_VC_CONF_DIRECT ? 1 : (vctype == LEC_VC_CTRL_DIRECT || vctype == LEC_VC_CTRL_DIST) ? 2 : 3;
    // A flush request travels on the data path it is meant to drain, while its response comes back
    // through the LES, so the two belong to different kinds.
    switch (event) {
    case LEC_EV_CONFIG_RESP:
        return kind == 1;
    case LEC_EV_READY:
    case LEC_EV_FLUSH_REQ:
        return kind == 3;
    default:
        return kind == 2;
    }
}

uint32_t lec_ctl_filtered[LANMUX_MAX_ADAPTERS]; /* control frames on a VCC that does not carry them */

void lec_control_pkt_rx(int adapter, int lec, uint32_t vci, mblk_t *mp)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    lec_mib_count(adapter, lec, LEC_MIB_CTL_IN);
    int len = static_cast<int>(msgdsize(mp));
    // Bytes 2 to 5 are read below before the full header length is known, so six bytes are the
    // minimum. This function owns mp and frees it on every path.
    if (len < 6) {
        sc->ierrors[lec]++;
        freemsg(mp);
        return;
    }
    // msgdsize counts all blocks of the message, but the handlers read the frame through one
    // pointer. A frame spread over several blocks is joined first, and b_rptr is read only
    // afterwards because pullupmsg can replace the buffer.
    if (MBLKL(mp) < len && !pullupmsg(mp, -1)) {
        freemsg(mp);
        return;
    }
    const uint8_t *p = mp->b_rptr;
    if (p[2] != 1 || p[3] != 1) {
        freemsg(mp);
        return;
    }
    int opcode = p[5];
    // READY frames are shorter than the control header and are exempt. Code that handles them may
    // not touch the fields of h; in the switch below they reach the default case, which looks at
    // p[4] and the opcode only.
    if (opcode != LE_READY && len < LE_CTL_HDR) {
        sc->ierrors[lec]++;
        freemsg(mp);
        return;
    }
    auto *h = reinterpret_cast<const le_control_pkt_t *>(p);
    int ev = lec_ctl_event(p[4], opcode);
    // Set for frames that are normal on a shared VCC but meant for another client, or that came
    // too early. They are dropped without a dump, whereas a frame that merely has no handler in
    // this state is dumped when tracing is on.
    int silent = 0;
    switch (ev) {
    case LEC_EV_ARP_REQ:
        // Narrower than the table, which has rows for this event in earlier states too: a request
        // is answered only when the LEC is ready and the address asked for is its own.
        silent = l->state != LEC_READY || memcmp(h->da.addr, l->mac_addr, 6) != 0;
        break;
    case LEC_EV_NARP_REQ:
    case LEC_EV_TOPOLOGY_REQ:
        silent = l->state != LEC_READY;
        break;
    case LEC_EV_ARP_RESP:
        // In a response the source fields still name the requester, so comparing them with the
        // client's own address shows whether it asked. JOIN, REGISTER and FLUSH responses are
        // checked the same way by ATM address.
        silent = memcmp(h->sa.addr, l->mac_addr, 6) != 0;
        break;
    case LEC_EV_JOIN_RESP:
    case LEC_EV_REGISTER_RESP:
        silent = atmcmp(h->src_atm_addr, l->atm_addr) != 0;
        break;
    case LEC_EV_FLUSH_REQ:
        silent = atmcmp(h->targ_atm_addr, l->atm_addr) != 0;
        break;
    case LEC_EV_FLUSH_RESP:
        silent = atmcmp(h->src_atm_addr, l->atm_addr) != 0;
        break;
    default:
        // Requests other clients send to the LES are dropped without a dump.
        silent = p[4] == LE_REQUEST && (opcode == LE_JOIN || opcode == LE_REGISTER);
        break;
    }
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    if (!silent && ev >= 0 && v && !vcc_allows(v->vcc_type, ev)) {
        lec_ctl_filtered[adapter]++;
        silent = 1;
    }
    if (silent) {
        freemsg(mp);
        return;
    }
    lec_ctl_fn fn =
        ev >= 0 ? lec_ctl_lookup(static_cast<int>(l->state), static_cast<int>(l->selective_mcast), ev) : nullptr;
    if (!fn) {
        if (l->trace_flags) {
            if (opcode == LE_READY)
                le_dump_ready_pkt(p, static_cast<size_t>(len), 1);
            else
                le_dump_control_pkt(p, static_cast<size_t>(len), 1);
        }
        freemsg(mp);
        return;
    }
    rx_frame f = {p, len, vci};
    fn(adapter, lec, f);
    freemsg(mp);
}

void lec_timer(void *arg)
{
    int adapter, lec;
    lec_t *l = lec_timer_enter(arg, &lec_t::ctl_timer_on, &adapter, &lec);
    // A null result is left without mutex_exit; every path below releases sc->lock exactly once.
    if (!l)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    l->ctl_timer_on = 0;
    // With the link down, or once the LEC is terminating, nothing is resent; it goes back to
    // LEC_ENABLED to wait for a new start.
    if ((l->state == LEC_ENABLED && !l->link_up) || l->state == LEC_TERMINATE) {
        l->state = LEC_ENABLED;
        mutex_exit(&sc->lock);
        return;
    }
    if (l->retries == 0) {
        lec_terminate(adapter, lec);
        mutex_exit(&sc->lock);
        return;
    }
    // The last try is reported here, while a count already at 0 terminates above without a
    // message.
    if (--l->retries == 0) {
        cmn_err(CE_NOTE, "LEC%d: Retry expired: %s", lec, le_lecstate(static_cast<int>(l->state)));
        lec_terminate(adapter, lec);
        mutex_exit(&sc->lock);
        return;
    }
    uint32_t st = l->state;
    // With no configuration server in use there is no CONFIGURE request to repeat, so the expiry
    // is treated as one waiting for JOIN. Only the local copy changes, not l->state.
    if (st == LEC_ENABLED && !l->use_lecs)
        st = LEC_CONFIG_COMPLETE;
    switch (st) {
    case LEC_ENABLED:
        lec_set_timer(adapter, lec, static_cast<int>(l->control_timeout));
        lec_config_req(adapter, lec);
        break;
    case LEC_CONFIG_COMPLETE:
        lec_set_timer(adapter, lec, static_cast<int>(l->control_timeout));
        lec_join_req(adapter, lec);
        break;
    case LEC_JOIN_COMPLETE:
        lec_set_timer(adapter, lec, static_cast<int>(l->control_timeout));
        // Repeats whichever request lec_join_resp left open. Only the own address is sent again;
        // the group addresses follow from its answer.
        if (l->selective_mcast)
            lec_register_req(adapter, lec, l->mac_addr);
        else
            lec_arp_req_req(adapter, lec, le_broadcast);
        break;
    case LEC_REGISTER_COMPLETE:
    case LEC_BUS_RECONNECT:
        lec_set_timer(adapter, lec, static_cast<int>(l->control_timeout));
        lec_arp_req_req(adapter, lec, le_broadcast);
        break;
    case LEC_READY:
        /* no multicast-forward call back within a minute (tenths of a second): the BUS again */
        if (l->mfwd_count == 0 && lec_now() - l->mfwd_lost_time > 599) {
            atm_vcc_t *v = atm_vcc_findhash(adapter, l->mcast_send_vci);
            uint32_t conn = v ? v->conn_id : 0;
            if (v)
                lec_vcc_close(adapter, v);
            l->mcast_send_vci = 0;
            lec_call_release(adapter,
                             le_suid_pack(static_cast<uint32_t>(lec_msend_vctype(l)), static_cast<uint32_t>(lec), 0),
                             conn, 31, 0);
            l->mfwd_lost_time = 0;
            // Set before the request so that the answer is matched by the reconnect row of the
            // table and taken as the BUS's address.
            l->state = LEC_BUS_RECONNECT;
            lec_ask(adapter, lec, LEC_ASK_BUS_ARP, LEC_TRIES_BUS_RECONNECT);
        }
        break;
    default:
        cmn_err(CE_WARN, "lec_timer%d: unexpected LEC state: %s", adapter, le_lecstate(static_cast<int>(st)));
        break;
    }
    mutex_exit(&sc->lock);
}
