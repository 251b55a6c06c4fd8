/*
 * Client helpers for tests and tools: the switch's control protocol
 * (atmswitch_ctl.h) and a stand-in adapter speaking the line protocol
 * (atm_line.h). Blocking calls with a timeout; one thread per handle.
 */
#ifndef ATMSWITCH_CLIENT_H
#define ATMSWITCH_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "atmswitch_ctl.h"

struct swc_rx_frame {
    int port;
    uint16_t vci;
    uint16_t dir;
    uint16_t flags;
    std::vector<uint8_t> data;
};

struct swc_client {
    int fd = -1;
    uint32_t seq = 0;
    int timeout_ms = 5000;
    std::deque<swc_rx_frame> frames; /* tap frames that arrived while waiting for a reply */
};

/* 0, or -1 with errno. */
int swc_connect(swc_client *c, const std::string &path);
void swc_close(swc_client *c);
/* Each returns the switch's status (0 or an errno value), or -1 when the switch did not answer. */
int swc_pvc_add(swc_client *c, int port_a, uint16_t vci_a, int port_b, uint16_t vci_b,
                uint16_t traffic = SWC_TRAFFIC_RAW);
int swc_pvc_del(swc_client *c, int port, uint16_t vci);
int swc_port_line(swc_client *c, int port, bool up);
int swc_port_hold(swc_client *c, int port, bool hold);
int swc_port_list(swc_client *c, std::vector<swc_port_info> *out);
int swc_inject(swc_client *c, int port, uint16_t vci, uint16_t dir, const void *data, size_t len, uint16_t flags = 0);
int swc_tap_set(swc_client *c, int port, uint16_t vci, uint16_t dirs, bool on = true);
int swc_fault_set(swc_client *c, const swc_fault *f); /* h is filled in */
/* The port's signalling link: variant and timers (s->h is filled in). */
int swc_sig_set_port(swc_client *c, const swc_sig_set *s);
/* Sends a signalling message from the port's link, as its signalling layer would. */
int swc_sig_send(swc_client *c, int port, const void *msg, size_t len);
/*
 * Reads the settings of a signalling statement or command into out (port
 * left as it is): uni30 | uni31 and cc= poll= noresponse= keepalive= idle=
 * in tenths of a second. Null, or what is wrong.
 */
const char *swc_sig_parse(int n, char *const *args, swc_sig_set *out);
/* The network side: SETUP faults of a port, RESTART, address registration, the call list. */
int swc_uni_fault_set(swc_client *c, int port, uint8_t mode, uint32_t count = 0, uint8_t cause = 0);
int swc_uni_restart(swc_client *c, int port);
int swc_uni_addr_set(swc_client *c, int port, const uint8_t addr[SWC_ADDR_LEN], bool on = true);
int swc_uni_calls(swc_client *c, std::vector<swc_call_info> *out);
/* ILMI: each port's prefix, registrations and PDU counters; one SNMP message
 * relayed to a port's host and its answer (status 0 with *answer; -1 when the
 * host did not answer within timeout_ms). */
int swc_ilmi_list(swc_client *c, std::vector<swc_ilmi_info> *out);
int swc_ilmi_request(swc_client *c, int port, const void *msg, size_t len, std::vector<uint8_t> *answer);
int swc_ilmi_set_port(swc_client *c, int port, uint32_t op); /* swc_ilmi_op */
/* An ilmi or srvcreg statement ("ilmi 2 refuse 5", "srvcreg all lecs 1 ADDRESS");
 * a refusal's reason in *why. */
int swc_ilmi_command(swc_client *c, const std::string &line, std::string *why = nullptr);
/* Reads an ATM address of n bytes written in hex, dots allowed between digit pairs. */
bool swc_parse_addr(const char *s, uint8_t *out, size_t n);
/* Reads up to max bytes written in hex, dots allowed between digit pairs; *n the count. */
bool swc_parse_hex(const char *s, uint8_t *out, size_t max, size_t *n);
/* The next tapped frame: 0, or -1 when none arrived within timeout_ms. */
int swc_next_frame(swc_client *c, swc_rx_frame *out, int timeout_ms);

/* A stand-in adapter on the line socket. */
struct swl_adapter {
    int fd = -1;
    int port = -1;
};

struct swl_msg {
    uint16_t type; /* LINE_FRAME or LINE_STATE */
    uint16_t vci;
    uint16_t flags;
    uint32_t up; /* LINE_STATE */
    std::vector<uint8_t> data;
};

/* Connects and says hello; returns the hello ack's status (0 with a->port set), or -1. */
/* mac: the adapter's MAC (the end system identifier of its port's address), or null for zeros. */
int swl_connect(swl_adapter *a, const std::string &path, int want_port, const char *name, const uint8_t *mac = nullptr);
void swl_close(swl_adapter *a);
int swl_send_frame(swl_adapter *a, uint16_t vci, const void *data, size_t len, uint16_t flags = 0);
/* Sends raw bytes as one record (for malformed-record tests). */
int swl_send_raw(swl_adapter *a, const void *rec, size_t len);
/* The next record: 0; 1 when the switch closed the line; -1 on timeout or error. */
int swl_recv(swl_adapter *a, swl_msg *out, int timeout_ms);

#endif
