/*
 * The switch's shared state: ports, connections with their output queues,
 * the per-port fault state and the entry points between the files.
 * Everything runs on the one event-loop thread; no locks.
 */
#ifndef SW_CORE_H
#define SW_CORE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "atmswitch_ctl.h"
#include "sw_module.h"

#define SW_OUTQ_MAX       4096 /* records queued on one connection before dropping */
#define SW_HOLD_MARK      16   /* messages queued on a line: the switch stops reading lines */
#define SW_HOLD_MS        1000 /* ... unless that line took nothing for this long (a reader that is gone) */
#define SW_FAULT_HELD_MAX 64

enum sw_conn_kind { SW_CONN_LINE, SW_CONN_CTL };

struct sw_tap_ent {
    int port;
    uint16_t vci;
    uint16_t dirs;
};

struct sw_conn {
    int fd = -1;
    sw_conn_kind kind = SW_CONN_LINE;
    int port = -1; /* line: the port after a good hello */
    bool dead = false;
    std::deque<std::vector<uint8_t>> outq;
    uint64_t dropped = 0;
    bool pack = false;            /* line: the adapter takes several records in one message */
    std::vector<uint8_t> packbuf; /* records gathered for one message, sent by sw_conn_flush_pack */
    uint64_t out_ms = 0;          /* last time the socket took a message while outq was not empty */
    std::vector<sw_tap_ent> taps; /* control connections only */
};

struct sw_held {
    uint16_t vci;
    uint16_t flags;
    std::vector<uint8_t> data;
    uint64_t due_ms; /* release at the latest then */
    int after;       /* reorder: release after this many more frames; -1 delay */
};

struct sw_fault_state {
    swc_fault cfg{};
    bool on = false;
    uint64_t rng = 0;
    std::deque<sw_held> held;
};

struct sw_port {
    int index = 0;
    sw_conn *line = nullptr;
    bool admin_up = true;
    bool hold = false;
    char name[32] = {};
    uint8_t mac[6] = {};
    swc_port_info c{};       /* counters; the state fields are filled on listing */
    sw_fault_state fault[2]; /* [0] from host, [1] to host */
    std::unordered_map<uint16_t, sw_claim> claims;
};

extern std::vector<sw_port> sw_ports;
extern int sw_verbose;
extern int sw_no_calls; /* --no-calls: the signalling channel without the network side */

uint64_t sw_now_ms(void);
void sw_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A fault a peer caused (source: its connection or port): repeats of one kind
 * within a second are counted and summarised instead of written. */
void sw_warn(const void *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* A port carries frames while an adapter holds it and its line is not down. */
bool sw_port_up(const sw_port *p);
sw_port *sw_port_get(int port);

/* Connections (sw_main.cpp): queue a record, send what the socket takes. */
void sw_conn_send(sw_conn *c, const void *a, size_t alen, const void *b, size_t blen);
/* The same for a record that may share a message with others (lines that pack);
 * sw_conn_flush_pack sends what was gathered, the loop does it every round. */
void sw_conn_send_packed(sw_conn *c, const void *a, size_t alen, const void *b, size_t blen);
void sw_conn_flush_pack(sw_conn *c);
/* A line's reader is behind: the switch reads no line until it catches up. */
bool sw_lines_held(uint64_t now);
extern std::vector<sw_conn *> sw_conns;

/* Line side (sw_line.cpp). */
void sw_line_init(void);
void sw_line_input(sw_conn *c);
/* One message of n bytes received on a line connection (n may exceed the
 * largest message: it was cut); a line that packs may carry several records. */
void sw_line_message(sw_conn *c, const uint8_t *buf, size_t n);
/* One record of n bytes. */
void sw_line_record(sw_conn *c, const uint8_t *buf, size_t n);
void sw_line_closed(sw_conn *c);
int sw_port_set_admin(int port, bool up);
int sw_port_set_hold(int port, bool hold);
/* The switch takes in / puts out one frame on a port: capture, faults, taps. */
void sw_port_ingress(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);
int sw_port_egress(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);

/* Faults (sw_fault.cpp). dir index 0 from host, 1 to host. */
typedef void (*sw_deliver_fn)(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);
void sw_fault_init(sw_deliver_fn from_host, sw_deliver_fn to_host);
int sw_fault_set(const swc_fault *f);
void sw_fault_pass(int port, int d, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);
void sw_fault_timer(uint64_t now);
uint64_t sw_fault_next_due(void);

/* Dispatcher (sw_dispatch.cpp). */
int sw_modules_init(int nports);
void sw_dispatch_rx(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);
void sw_dispatch_port(int port, int up);
void sw_dispatch_tick(uint64_t now);
uint8_t sw_traffic(int port, uint16_t vci);

/* Capture (sw_pcap.cpp). */
int sw_pcap_open(const char *path);
void sw_pcap_write(int dir, uint8_t traffic, uint16_t vci, const uint8_t *data, size_t len);
void sw_pcap_flush(void);
void sw_pcap_close(void);

/* Control (sw_control.cpp). */
void sw_ctl_input(sw_conn *c);
void sw_tap_notify(int port, int dir, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);

/* Signalling channel (sw_sig.cpp): a port's variant and timers, its listing fields. */
int sw_sig_set(const swc_sig_set *s);
void sw_sig_info(int port, swc_port_info *i);

/* Network side of the UNI (sw_uni.cpp): the control commands and configuration. */
int sw_uni_fault(const swc_uni_fault *f);
int sw_uni_restart(int port);
int sw_uni_addr(int port, const uint8_t addr[SWC_ADDR_LEN], bool on);
int sw_uni_prefix(int port, const uint8_t prefix[13]);
int sw_uni_get_prefix(int port, uint8_t prefix[13]);
int sw_uni_init(int nports);
/* frees every call and the ports' links without a word to the peers (a process ending with leak checks) */
void sw_uni_fini(void);
void sw_uni_calls(std::vector<swc_call_info> *out);

/* ILMI (sw_ilmi.cpp): bridges, relayed control requests, the listing. */
int sw_ilmi_bridge(int port, int udpPort);
/* 0 when sent on; the reply follows with the host's answer. */
int sw_ilmi_request(sw_conn *c, uint32_t seq, int port, const uint8_t *data, size_t len);
void sw_ilmi_conn_closed(sw_conn *c);
void sw_ilmi_info(std::vector<swc_ilmi_info> *out);
int sw_ilmi_set(int port, uint32_t op);
/* A statement of the configuration or the control socket, split in words:
 * "ilmi PORT WORD [ARGS]" or "srvcreg ...". 0, or an errno value and why. */
int sw_ilmi_statement(int n, char *const *tok, std::string *why);
/* The bridge sockets to poll, and their input. */
void sw_ilmi_fds(std::vector<int> *fds);
void sw_ilmi_readable(int fd);

/* Cross-connects (sw_pvc.cpp). */
int sw_pvc_add(int pa, uint16_t va, int pb, uint16_t vb, uint8_t traffic);
int sw_pvc_del(int port, uint16_t vci);
int sw_config_load(const char *path);

#endif
