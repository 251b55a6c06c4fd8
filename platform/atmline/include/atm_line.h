/*
 * The physical line between a simulated adapter and a port of the simulated
 * switch: one SOCK_SEQPACKET connection per adapter, one record per message.
 * Both sides include this header; all fields are little-endian.
 *
 * The adapter connects to the switch's socket and sends LINE_HELLO naming the
 * port it wants; the switch answers LINE_HELLO_ACK (status 0, the port) and the
 * line is up until LINE_STATE says otherwise or the connection closes.
 * LINE_FRAME carries one AAL5 SDU (no cell padding or trailer) in either direction.
 *
 * Packing: an adapter that sets ATM_LINE_F_PACK in its hello's header flags
 * takes several records back to back in one message; the switch answers with
 * the same flag in the ack's header when it does too, and from then on both
 * sides may pack. A packed message is at most ATM_LINE_MAX_MSG bytes, as one
 * record is; a record never straddles two messages.
 */
#ifndef ATM_LINE_H
#define ATM_LINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATM_LINE_MAGIC   0x41544d4cu /* "ATML" */
#define ATM_LINE_VERSION 1
#define ATM_LINE_MAX_SDU 65535
#define ATM_LINE_F_PACK  0x0001u /* atm_line_hdr.flags of the hello and its ack */

#ifdef __cplusplus
#define ATM_LINE_ASSERT(c, m) static_assert(c, m)
#else
#define ATM_LINE_ASSERT(c, m) _Static_assert(c, m)
#endif

enum atm_line_type {
    LINE_HELLO = 1,     /* adapter -> switch: atm_line_hello */
    LINE_HELLO_ACK = 2, /* switch -> adapter: atm_line_hello_ack */
    LINE_FRAME = 3,     /* both ways: atm_line_frame + payload */
    LINE_STATE = 4,     /* switch -> adapter: atm_line_state */
};

typedef struct atm_line_hdr {
    uint16_t type;
    uint16_t flags; /* hello and hello ack: ATM_LINE_F_*; 0 elsewhere */
} atm_line_hdr;

typedef struct atm_line_hello {
    atm_line_hdr h;
    uint32_t magic;
    uint32_t version;
    int32_t port;   /* wanted port, -1: any free port */
    uint8_t mac[6]; /* adapter MAC, for the switch's logs */
    uint16_t reserved;
    char name[32]; /* e.g. "hostA/0" */
} atm_line_hello;

typedef struct atm_line_hello_ack {
    atm_line_hdr h;
    int32_t status; /* 0 ok, else an errno */
    int32_t port;
} atm_line_hello_ack;

typedef struct atm_line_frame {
    atm_line_hdr h;
    uint16_t vpi;
    uint16_t vci;
    uint16_t flags; /* bit 0 CLP, bit 1 congestion seen */
    uint16_t len;   /* payload bytes that follow */
} atm_line_frame;

typedef struct atm_line_state {
    atm_line_hdr h;
    uint32_t up; /* 1 line up, 0 line down (loss of signal) */
} atm_line_state;

ATM_LINE_ASSERT(sizeof(atm_line_hello) == 56, "hello layout");
ATM_LINE_ASSERT(sizeof(atm_line_hello_ack) == 12, "hello ack layout");
ATM_LINE_ASSERT(sizeof(atm_line_frame) == 12, "frame layout");
ATM_LINE_ASSERT(sizeof(atm_line_state) == 8, "state layout");

#define ATM_LINE_MAX_MSG (sizeof(atm_line_frame) + ATM_LINE_MAX_SDU) /* one message, packed or not */

/* Bytes of the record at p with n bytes left in its message; 0 when the record
 * is cut short or of a kind that is never packed (hello). */
static inline size_t atm_line_rec_len(const uint8_t *p, size_t n)
{
    atm_line_hdr h;
    size_t len;
    if (n < sizeof(h))
        return 0;
    __builtin_memcpy(&h, p, sizeof(h));
    switch (h.type) {
    case LINE_HELLO_ACK:
        len = sizeof(atm_line_hello_ack);
        break;
    case LINE_STATE:
        len = sizeof(atm_line_state);
        break;
    case LINE_FRAME: {
        atm_line_frame f;
        if (n < sizeof(f))
            return 0;
        __builtin_memcpy(&f, p, sizeof(f));
        len = sizeof(f) + f.len;
        break;
    }
    default:
        return 0;
    }
    return len <= n ? len : 0;
}

#ifdef __cplusplus
}
#endif
#endif
