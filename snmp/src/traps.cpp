/*
 * Trap-enable group (E.2.2.1.n.0) and the five enterprise traps: LEC
 * connection success (1) and failure (2), adapter error thresholds (3), link
 * loss (5, then 4). The poll runs on the one-second tick while any is enabled.
 */
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dai_api.h"
#include "mibagent.h"

// Indexed by trap number minus 1. A set stores 1 for enabled or 2 for disabled, and the poll acts
// on 1.
int trap_status[5];

namespace
{

int trap_adapters;
// ATM ifIndex by adapter, filled in init_trap and sent as the first adapter binding.
int trap_atmindex[MAX_ADAPTERS], trap_atm_count;
// Event block of this poll and the one before. Two counts at 0 and 4 are followed by 32 success
// records of 32 bytes from 8, 32 failure records from 1032, and eight link words from 2056, which
// ends at 2088.
uint8_t cur[2088], prev[2088];

// Copies the word out, so an offset need not be aligned for a 32-bit read; the byte order is the
// host's.
int32_t s32(const uint8_t *b, size_t off)
{
    int32_t v;
    memcpy(&v, b + off, 4);
    return v;
}

// Builds E.2.a.b.c, so 2, 4, 1 names E.2.2.4.1. The caller's array must hold enterprise_len + 4
// components.
oid *bind_name(oid *n, size_t *len, int a, int b, int c)
{
    memcpy(n, enterprise_oid, enterprise_len * sizeof(oid));
    size_t k = enterprise_len;
    n[k++] = 2;
    n[k++] = static_cast<oid>(a);
    n[k++] = static_cast<oid>(b);
    n[k++] = static_cast<oid>(c);
    *len = k;
    return n;
}

void append(SNMP_variable **head, int a, int b, int c, u_char type, const void *val, size_t vlen)
{
    oid n[MAX_OID_LEN];
    size_t len;
    bind_name(n, &len, a, b, c);
    SNMP_variable *v = snmp_variable_new(n, len, type, val, vlen, error_label);
    if (!v)
        return;
    // Walks to the tail so that bindings are sent in the order they were appended. The list owns
    // the new variable, and the caller frees the whole list.
    SNMP_variable **p = head;
    while (*p)
        p = &(*p)->next_variable;
    *p = v;
}

void append_int(SNMP_variable **head, int a, int b, int c, long v)
{
    append(head, a, b, c, ASN_INTEGER, &v, sizeof(v));
}

/* E.2.2.4.1-7: the adapter's ATM ifIndex, card words 0-3, the package release, card word 4 */
void adapter_bindings(SNMP_variable **l, int adapter)
{
    append_int(l, 2, 4, 1, trap_atmindex[adapter]);
    for (int i = 0; i < 4; i++)
        append_int(l, 2, 4, 2 + i, cardProperties[adapter][i]);
    uint8_t buf[56] = {};
    make_dai_req(buf, DAI_BRD_INFO, GET_PACKAGE_REV, adapter, 0, 56, DAI_HDR_SIZE, 0);
    // The text lies behind the request header; its length stops at a zero byte or at 32 bytes,
    // whichever comes first.
    const char *rel = reinterpret_cast<const char *>(buf + DAI_HDR_SIZE);
    append(l, 2, 4, 6, ASN_OCTET_STR, rel, strnlen(rel, 32));
    append_int(l, 2, 4, 7, cardProperties[adapter][4]);
}

// Write method for E.2.2.1.n.0. var_trapenable hands it out after an exact name match, so here the
// column and value remain to be checked.
int set_trapenable(SNMP_variable *b)
{
    size_t base = enterprise_len + 3; /* E.2.2.1 */
    if (b->type != ASN_INTEGER || !b->val.integer || b->name_length != base + 2 ||
        (*b->val.integer != 1 && *b->val.integer != 2))
        return SNMP_ERR_NOSUCHNAME;
    int col = static_cast<int>(b->name[base]);
    if (col < 1 || col > 5)
        return SNMP_ERR_NOSUCHNAME;
    int v = static_cast<int>(*b->val.integer);
    // Setting the present value again succeeds without calling the module.
    if (trap_status[col - 1] == v)
        return 0;
    uint32_t words[8];
    // Comes before trap_status changes, so a refused request leaves the reported state as it was.
    if (trap_enable_dai(col, v, words) < 0)
        return SNMP_ERR_GENERR;
    // The link words returned on enabling become the baseline, so the next poll compares with the
    // state at that moment and not with words from an older poll.
    if (v == 1 && (col == 4 || col == 5))
        memcpy(prev + 2056, words, sizeof(words));
    if (v == 1 && col == 3)
        errstats_calls = 899; /* the next error read resets the counters */
    trap_status[col - 1] = v;
    return 0;
}

} // namespace

int init_trap(void)
{
    trap_adapters = get_numInterfaces();
    if (trap_adapters < 0) {
        printf("cannot get number of interfaces\n");
        return -1;
    }
    if (get_link_ifindex_map(0, trap_atmindex, &trap_atm_count) < 0)
        return -1;
    // One trap that cannot be set makes the result -1, but the loop still goes through the others.
    int rc = 1;
    for (int t = 1; t <= 5; t++) {
        trap_status[t - 1] = trapon_flag;
        uint32_t words[8];
        if (trap_enable_dai(t, trapon_flag, words) < 0)
            rc = -1;
        else if (trapon_flag == 1 && (t == 4 || t == 5))
            memcpy(prev + 2056, words, sizeof(words));
    }
    if (trapon_flag == 1)
        errstats_calls = 899;
    if (get_cardProperties(trap_adapters) < 0) {
        printf("cannot get cardproperties\n");
        return -1;
    }
    return rc;
}

u_char *var_trapenable(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **wm)
{
    // Each enable flag is a scalar, so its one instance is 0. The write method is assigned after
    // the match, and processreq answers noSuchName to a set when none was assigned.
    oid idx = 0;
    if (!mib_instance(vp, name, length, exact, &idx, 1))
        return nullptr;
    *wm = set_trapenable;
    long_return = trap_status[vp->magic - 1];
    *len = sizeof(long);
    return reinterpret_cast<u_char *>(&long_return);
}

// Error thresholds are checked first from their own counters; the connection and link traps then
// share one event read.
void trap_Timefunc(void)
{
    int mask = get_brds_mask();
    if (trap_status[2] == 1) {
        for (int a = 0; a < MAX_ADAPTERS; a++) {
            // Bit a of the mask stands for adapter a; a negative mask, a failed read, passes over
            // every adapter.
            if (mask < 0 || !(mask & (1 << a)))
                continue;
            int32_t w[6];
            if (get_errstats(a, w) < 0)
                continue;
            // The limits are exclusive: 50 in w[1] sends nothing, 51 does. Word 0 is neither
            // tested nor sent, and words 1 to 5 go out as E.2.2.2.8 to 12.
            if (w[1] > 50 || w[2] > 50 || w[3] > 100 || w[4] > 100 || w[5] > 100) {
                printf("TRAP occurred threshold exceeded\n");
                SNMP_variable *l = nullptr;
                adapter_bindings(&l, a);
                for (int i = 1; i <= 5; i++)
                    append_int(&l, 2, 2, 7 + i, w[i]);
                send_trap(l, 3);
                snmp_variable_free(l);
            }
        }
    }
    if (trap_status[0] != 1 && trap_status[1] != 1 && trap_status[3] != 1 && trap_status[4] != 1)
        return;
    if (trap_event_dai(cur) < 0) {
        printf("poll_trapevents failed\n");
        return;
    }
    int succ = s32(cur, 0), fail = s32(cur, 4);
    // Both counts are held to 0..32 because each record area has room for 32; a count of 40 would
    // run the success loop into the failure records.
    succ = succ < 0 ? 0 : succ > 32 ? 32 : succ;
    fail = fail < 0 ? 0 : fail > 32 ? 32 : fail;
    if (trap_status[0] == 1 && succ >= 1) {
        printf("trap occured: lec connection success\n");
        printf("no of conn_succ = %d\n", succ);
        for (int i = 0; i < succ; i++) {
            const uint8_t *r = cur + 8 + i * 32;
            SNMP_variable *l = nullptr;
            append_int(&l, 2, 3, 1, s32(r, 0));
            append_int(&l, 2, 3, 2, s32(r, 4));
            append(&l, 2, 3, 3, ASN_OCTET_STR, r + 8, 20);
            send_trap(l, 1);
            snmp_variable_free(l);
        }
    }
    if (trap_status[1] == 1 && fail >= 1) {
        printf("trap occured: lec connection failure\n");
        for (int i = 0; i < fail; i++) {
            // The word at 28 directly follows the 20 bytes at 8. It takes binding 3 here, which
            // moves the byte string to 4.
            const uint8_t *r = cur + 1032 + i * 32;
            SNMP_variable *l = nullptr;
            append_int(&l, 2, 3, 1, s32(r, 0));
            append_int(&l, 2, 3, 2, s32(r, 4));
            append_int(&l, 2, 3, 3, s32(r, 28));
            append(&l, 2, 3, 4, ASN_OCTET_STR, r + 8, 20);
            send_trap(l, 2);
            snmp_variable_free(l);
        }
    }
    /* a link word falling from non-zero to 0 is a loss: the module keeps it non-zero while a LEC's link is up */
    for (int t : {5, 4}) {
        if (trap_status[t - 1] != 1)
            continue;
        for (int a = 0; a < MAX_ADAPTERS; a++) {
            if (mask < 0 || !(mask & (1 << a)))
                continue;
            // A word going from 1 to 0 sends one trap; on the next poll prev is 0 as well, so the
            // same loss is not reported again.
            if (s32(cur, 2056 + a * 4) == 0 && s32(prev, 2056 + a * 4) != 0) {
                printf("trap occured: link down occured\n");
                if (t == 5)
                    printf("sending link down trap\n");
                SNMP_variable *l = nullptr;
                adapter_bindings(&l, a);
                send_trap(l, t);
                snmp_variable_free(l);
            }
        }
    }
    // Left until both link traps have been checked, since each compares with the same previous
    // words.
    memcpy(prev, cur, sizeof(prev));
}
