/*
 * The subagent's shared state and its registration helpers: group switches,
 * the tick clock, the agent and subtree records, de-registration and the
 * enterprise traps sent to every trap host.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "mibagent.h"
#include "mibconf.h"

// Registration, withdrawal and traps all work on the records defined here. mib_register hands one
// subtree record to SSARegSubtree and reports the outcome; deRegisterSubtree goes through it again
// after switching the records to removal, so one call serves both directions. send_trap takes its
// time stamp from mib_ticks and init_time and its receivers from _trapHosts, which must be filled
// first, since an empty list sends nothing.
int sonet_flag, ifstack_flag, atom_flag, lec_flag, trapon_flag = 2;
uint32_t mib_ticks, init_time, lastrectime;
oid enterprise_oid[] = {1, 3, 6, 1, 4, 1, ATM_ENTERPRISE};
size_t enterprise_len = 7;

Agent myAgent;
Subtree sonetSubTree, ifStackSubTree, atomSubTree, trapSubTree, lecSubTree;

bool mib_register(Subtree *s, const char *ok, const char *fail)
{
    int r = SSARegSubtree(s);
    printf("%s", r ? ok : fail);
    fflush(stdout);
    return r != 0;
}

// Takes 1 trap, 2 ifStack, 3 AToM, 4 SONET or 5 LEC. Another number returns 0 without a
// registration call, but all five records are marked for removal by then.
int deRegisterSubtree(int number)
{
    for (Subtree *s : {&sonetSubTree, &ifStackSubTree, &atomSubTree, &trapSubTree, &lecSubTree})
        s->status = SSA_SUBTREE_REMOVE;
    static const struct {
        Subtree *s;
        const char *ok, *fail;
    } rows[] = {
        {&trapSubTree, "trap subtree de-registered \n", "SSARegSubtree failed to de-register trap subtree\n"},
        {&ifStackSubTree, "ifstack subtree de-registered \n", "SSARegSubtree failed to de-register ifstack subtree\n"},
        {&atomSubTree, "Atom subtree de-registered \n", "SSARegSubtree failed to de-register atom subtree\n"},
        {&sonetSubTree, "Sonet subtree de-registered \n", "SSARegSubTree failed to de-register sonet subtree\n"},
        {&lecSubTree, "Lec subtree de-registered \n", "SSARegSubtree failed to d-register lec subtree\n"},
    };
    if (number < 1 || number > 5)
        return 0;
    return mib_register(rows[number - 1].s, rows[number - 1].ok, rows[number - 1].fail) ? 1 : 0;
}

int send_trap(SNMP_variable *list, int specific)
{
    // A tick is one second and trap time stamps count hundredths, so 90 ticks after init_time give
    // 9000.
    uint32_t ts = (mib_ticks - init_time) * 100;
    struct in_addr me;
    get_my_ip_address(&me, error_label);
    if (trace_level == 4) {
        SNMP_pdu *p = snmp_pdu_new(error_label);
        if (p) {
            p->variables = list ? snmp_clone_varbind(list) : nullptr;
            trace_snmp_pdu(p);
            snmp_free_pdu(p);
        }
    }
    oid ent[MAX_OID_LEN];
    memcpy(ent, enterprise_oid, enterprise_len * sizeof(oid));
    // ent becomes 1.3.6.1.4.1.278.2, built in a copy so that the shared enterprise_oid keeps its
    // seven components.
    ent[enterprise_len] = 2;
    for (int i = 0; i < _trapHosts.count; i++) {
        struct hostent *h = gethostbyname(_trapHosts.name[i]);
        if (!h || h->h_addrtype != AF_INET) {
            printf("host %s unknown \n", _trapHosts.name[i]);
            continue;
        }
        struct in_addr dst;
        memcpy(&dst, h->h_addr_list[0], 4);
        printf("sent trap to %s.%d\n", _trapHosts.name[i], 162);
        // Cleared for each host, so that a message left by one send is not printed again for the
        // next.
        error_label[0] = 0;
        trap_send_with_more_para(&dst, me, nullptr, 0, ent, enterprise_len + 1, 6, specific, 162, ts, list,
                                 error_label);
        if (error_label[0])
            printf("error_label from trap_send_with_more_para = %s\n", error_label);
    }
    fflush(stdout);
    return 0;
}
