/*
 * The control and test protocol of the simulated switch: one SOCK_SEQPACKET
 * connection per client on the switch's control socket, one record per message,
 * host byte order (both ends run on one machine).
 *
 * Every request starts with swc_hdr {cmd, seq} and is answered by one swc_reply
 * carrying the same seq and a status (0, or an errno value); SWC_PORT_LIST's
 * reply is followed by `count` swc_port_info records in the same message.
 * A client that has tapped a (port, VCI) also receives SWC_TAP_FRAME records
 * (seq 0) at any time, between replies.
 *
 * Directions are seen from the host: FROM_HOST is a frame that an adapter sent
 * to the switch, TO_HOST one that the switch sends (or would send) to a port.
 */
#ifndef ATMSWITCH_CTL_H
#define ATMSWITCH_CTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define SWC_ASSERT(c, m) static_assert(c, m)
#else
#define SWC_ASSERT(c, m) _Static_assert(c, m)
#endif

enum swc_cmd {
    SWC_PVC_ADD = 1,      /* swc_pvc: cross-connect (port_a, vci_a) <-> (port_b, vci_b) */
    SWC_PVC_DEL = 2,      /* swc_pvc: remove the cross-connect that holds (port_a, vci_a) */
    SWC_PORT_SET = 3,     /* swc_port_set: take a port's line down (0) or up (1) */
    SWC_PORT_LIST = 4,    /* swc_hdr: reply count = ports, swc_port_info[count] follow */
    SWC_INJECT = 5,       /* swc_frame + payload: TO_HOST sends it out of the port,
                             FROM_HOST feeds it in as if the port's adapter sent it */
    SWC_TAP = 6,          /* swc_tap: copy frames of (port, vci, dirs) to this client */
    SWC_FAULT = 7,        /* swc_fault: fault injection on a port; releases held frames */
    SWC_PORT_HOLD = 8,    /* swc_port_set: stop (1) or resume (0) reading from the adapter */
    SWC_SIG_SET = 9,      /* swc_sig_set: SSCOP variant and timers of a port's signalling link */
    SWC_SIG_SEND = 10,    /* swc_frame + payload: a signalling message sent by the port's link */
    SWC_UNI_FAULT = 11,   /* swc_uni_fault: refuse or swallow the SETUPs a port's host sends */
    SWC_UNI_RESTART = 12, /* swc_port_set (on ignored): RESTART every VC of a port */
    SWC_UNI_ADDR = 13,    /* swc_uni_addr: register (on 1) or deregister an address for a port */
    SWC_UNI_CALLS = 14,   /* swc_hdr: reply count = branches, swc_call_info[count] follow */
    SWC_ILMI_LIST = 15,   /* swc_hdr: reply count = ports, swc_ilmi_info[count] follow */
    SWC_ILMI_REQ = 16,    /* swc_ilmi_req + an SNMP message to the port's host; the reply
                             (count = length, the host's response behind it) comes when
                             the host answers; nothing comes when it does not */
    SWC_ILMI_SET = 17,    /* swc_ilmi_set: a port's ILMI trigger or fault */
    SWC_ILMI_CMD = 18,    /* swc_hdr + text: an ilmi or srvcreg statement, words separated by
                             spaces (at most SWC_ILMI_CMD_MAX bytes); a refusal's reply
                             carries the reason's text */
    SWC_REPLY = 0x80,     /* switch -> client: swc_reply */
    SWC_TAP_FRAME = 0x81, /* switch -> client: swc_frame + payload */
};

enum swc_dir {
    SWC_DIR_FROM_HOST = 1,
    SWC_DIR_TO_HOST = 2,
};

/* Traffic type of a circuit; the values are those of the capture's pseudo-header. */
enum swc_traffic {
    SWC_TRAFFIC_RAW = 0,
    SWC_TRAFFIC_LANE = 1,
    SWC_TRAFFIC_LLC = 2, /* LLC multiplexed (LLC/SNAP) */
    SWC_TRAFFIC_ILMI = 5,
    SWC_TRAFFIC_SIG = 6, /* Q.2931 over the signalling AAL */
};

/* SSCOP state of a port's signalling link, as listed; SWC_SSCOP_NONE: no link. */
enum swc_sscop_state {
    SWC_SSCOP_IDLE,
    SWC_SSCOP_OUT_CONN_PEND,
    SWC_SSCOP_IN_CONN_PEND,
    SWC_SSCOP_OUT_DISC_PEND,
    SWC_SSCOP_OUT_RESYNC_PEND,
    SWC_SSCOP_IN_RESYNC_PEND,
    SWC_SSCOP_OUT_REC_PEND,
    SWC_SSCOP_REC_RESP_PEND,
    SWC_SSCOP_IN_REC_PEND,
    SWC_SSCOP_READY,
    SWC_SSCOP_NONE = 0xff,
};

/* The SSCOP variant of a port's signalling link. */
enum swc_sig_variant {
    SWC_SIG_UNI30 = 0,   /* UNI 3.0 SSCOP */
    SWC_SIG_UNI31 = 1,   /* UNI 3.1 (Q.2110), the default */
    SWC_SIG_KEEP = 0xff, /* in swc_sig_set: leave it */
};

#define SWC_VCI_ANY   0 /* in swc_tap: every VCI of the port */
#define SWC_MAX_PORTS 256
#define SWC_MAX_SDU   65535

typedef struct swc_hdr {
    uint16_t cmd;
    uint16_t reserved;
    uint32_t seq;
} swc_hdr;

typedef struct swc_reply {
    swc_hdr h;
    int32_t status; /* 0 ok, else an errno value */
    uint32_t count;
} swc_reply;

typedef struct swc_pvc {
    swc_hdr h;
    int32_t port_a;
    uint16_t vci_a;
    uint16_t traffic; /* swc_traffic, for the capture */
    int32_t port_b;
    uint16_t vci_b;
    uint16_t reserved;
} swc_pvc;

typedef struct swc_port_set {
    swc_hdr h;
    int32_t port;
    uint32_t on;
} swc_port_set;

typedef struct swc_port_info {
    int32_t port;
    uint8_t connected; /* an adapter holds the port */
    uint8_t admin_up;  /* the line is not taken down */
    uint8_t up;        /* connected and admin_up */
    uint8_t hold;      /* the switch does not read from the adapter */
    uint8_t mac[6];
    uint8_t sscop_state;  /* swc_sscop_state of the signalling link */
    uint8_t sig_variant;  /* swc_sig_variant of the signalling link */
    char name[32];        /* from the adapter's hello */
    uint64_t rx_frames;   /* frames received from the adapter */
    uint64_t tx_frames;   /* frames sent to the adapter */
    uint64_t rx_unrouted; /* received on a VCI that nothing holds */
    uint64_t drop_down;   /* dropped because the port was down or unconnected */
    uint64_t drop_fault;  /* dropped by fault injection */
    uint64_t drop_queue;  /* dropped because the adapter's queue was full */
    uint64_t rx_sig;      /* received on the signalling channel (VCI 5) */
    uint64_t rx_ilmi;     /* received on the ILMI channel (VCI 16) */
    uint64_t sig_rx_msgs; /* signalling messages the link delivered */
    uint64_t sig_tx_msgs; /* signalling messages the link took to send */
    uint32_t sig_ups;     /* times the signalling link came up */
    uint32_t sig_errors;  /* MAA-ERROR reports of the link */
} swc_port_info;

typedef struct swc_frame {
    swc_hdr h;
    int32_t port;
    uint16_t vci;   /* VPI is always 0 */
    uint16_t dir;   /* swc_dir */
    uint16_t flags; /* as in atm_line_frame */
    uint16_t len;   /* payload bytes that follow */
} swc_frame;

typedef struct swc_tap {
    swc_hdr h;
    int32_t port;
    uint16_t vci;  /* SWC_VCI_ANY: all */
    uint16_t dirs; /* mask of swc_dir */
    uint32_t on;   /* 1 add, 0 remove */
} swc_tap;

/*
 * Per port and direction (dirs). Each frame draws from a generator seeded
 * with `seed`: with drop_pm per mille it is dropped, else with delay_pm it is
 * held delay_ms milliseconds, else with reorder_pm it is held until 1 to
 * reorder_gap later frames have passed (at most hold_ms, 0: 1000 ms). At most
 * 64 frames are held per port and direction. All zero switches faults off.
 */
typedef struct swc_fault {
    swc_hdr h;
    int32_t port;
    uint16_t dirs;
    uint16_t reorder_gap;
    uint32_t seed;
    uint16_t drop_pm;
    uint16_t delay_pm;
    uint16_t reorder_pm;
    uint16_t delay_ms;
    uint32_t hold_ms;
} swc_fault;

/*
 * The port's signalling link: its SSCOP variant and timers (tenths of a
 * second; 0 leaves a timer as it is). A link that exists is restarted with
 * the new setting; the peer sees it go away and re-establishes.
 */
typedef struct swc_sig_set {
    swc_hdr h;
    int32_t port;
    uint8_t variant; /* swc_sig_variant */
    uint8_t reserved[3];
    uint16_t tmr_cc;
    uint16_t tmr_poll;
    uint16_t tmr_noresp;
    uint16_t tmr_keepalive;
    uint16_t tmr_idle;
    uint16_t reserved2;
} swc_sig_set;

/* What the network side does with the next `count` SETUPs from a port's host (0: every one). */
enum swc_uni_mode {
    SWC_UNI_NORMAL = 0,  /* route them */
    SWC_UNI_REFUSE = 1,  /* answer RELEASE COMPLETE with `cause` */
    SWC_UNI_SILENT = 2,  /* no answer at all: the host's T303 runs out */
    SWC_UNI_PROCEED = 3, /* CALL PROCEEDING, then nothing: the host's T310 runs out */
};

typedef struct swc_uni_fault {
    swc_hdr h;
    int32_t port;
    uint8_t mode;  /* swc_uni_mode */
    uint8_t cause; /* SWC_UNI_REFUSE: 1 to 127 */
    uint16_t reserved;
    uint32_t count;
} swc_uni_fault;

#define SWC_ADDR_LEN 20

typedef struct swc_uni_addr {
    swc_hdr h;
    int32_t port;
    uint32_t on;
    uint8_t addr[SWC_ADDR_LEN]; /* ATM end system address; any selector matches */
} swc_uni_addr;

/* One branch of a switched call: the calling side and one called port. */
typedef struct swc_call_info {
    uint32_t call;  /* the switch's number of the call */
    int32_t port_a; /* calling side */
    uint16_t vci_a;
    uint8_t state_a; /* call state element value on port_a */
    uint8_t p2mp;    /* 1: point-to-multipoint, port_b is a leaf */
    int32_t port_b;
    uint16_t vci_b;
    uint8_t state_b;
    uint8_t spare;
    uint16_t parties; /* point-to-multipoint: parties on this leaf (up to the switch's 1024) */
} swc_call_info;

/* ILMI of a port: prefix, whether the host took it, registered addresses, PDUs. */
#define SWC_ILMI_ADDRS     8
#define SWC_ILMI_PDU_TYPES 6 /* get, getnext, response, set, trap, relayed/other */
typedef struct swc_ilmi_info {
    uint16_t port;
    uint8_t taken;
    uint8_t naddrs;
    uint8_t prefix[13];
    uint8_t off;      /* ILMI switched off */
    uint8_t noprefix; /* no prefix written */
    uint8_t reserved;
    uint8_t addrs[SWC_ILMI_ADDRS][SWC_ADDR_LEN];
    uint64_t in[SWC_ILMI_PDU_TYPES];
    uint64_t out[SWC_ILMI_PDU_TYPES];
    uint64_t bad; /* malformed or refused PDUs from the host or a client */
} swc_ilmi_info;

typedef struct swc_ilmi_req {
    swc_hdr h;
    int32_t port;
    uint32_t len; /* message bytes that follow */
} swc_ilmi_req;

enum swc_ilmi_op {
    SWC_ILMI_OFF = 1,       /* nothing is answered or sent on the port's ILMI channel */
    SWC_ILMI_ON = 2,        /* back to normal */
    SWC_ILMI_COLDSTART = 3, /* a coldStart trap to the host */
    SWC_ILMI_FORGET = 4,    /* drop the port's registrations silently */
    SWC_ILMI_NOPREFIX = 5,  /* write no prefix after the host's coldStart traps */
    SWC_ILMI_PREFIX = 6,    /* write the prefix again after them */
};

#define SWC_ILMI_CMD_MAX 512

typedef struct swc_ilmi_set {
    swc_hdr h;
    int32_t port;
    uint32_t op; /* swc_ilmi_op */
} swc_ilmi_set;

SWC_ASSERT(sizeof(swc_ilmi_info) == 288, "ilmi info layout");
SWC_ASSERT(sizeof(swc_ilmi_set) == 16, "ilmi set layout");
SWC_ASSERT(sizeof(swc_ilmi_req) == 16, "ilmi req layout");
SWC_ASSERT(sizeof(swc_hdr) == 8, "hdr layout");
SWC_ASSERT(sizeof(swc_reply) == 16, "reply layout");
SWC_ASSERT(sizeof(swc_pvc) == 24, "pvc layout");
SWC_ASSERT(sizeof(swc_port_set) == 16, "port set layout");
SWC_ASSERT(sizeof(swc_port_info) == 136, "port info layout");
SWC_ASSERT(offsetof(swc_port_info, sscop_state) == 14, "port info layout");
SWC_ASSERT(offsetof(swc_port_info, sig_rx_msgs) == 112, "port info layout");
SWC_ASSERT(sizeof(swc_frame) == 20, "frame layout");
SWC_ASSERT(sizeof(swc_tap) == 20, "tap layout");
SWC_ASSERT(sizeof(swc_fault) == 32, "fault layout");
SWC_ASSERT(sizeof(swc_sig_set) == 28, "sig set layout");
SWC_ASSERT(offsetof(swc_sig_set, tmr_cc) == 16, "sig set layout");
SWC_ASSERT(sizeof(swc_uni_fault) == 20, "uni fault layout");
SWC_ASSERT(sizeof(swc_uni_addr) == 36, "uni addr layout");
SWC_ASSERT(sizeof(swc_call_info) == 24, "call info layout");
SWC_ASSERT(offsetof(swc_call_info, parties) == 20, "call info layout");
SWC_ASSERT(offsetof(swc_call_info, port_b) == 12, "call info layout");

#ifdef __cplusplus
}
#endif
#endif
