/*
 * mibagentd: the SNMP subagent of the adapters. Variable tables and request
 * processing, the DAI request layer, and the MIB groups (ifStack, SONET,
 * AToM, the trap-enable group and traps, the LEC MIB and its follower).
 * One thread: the request loop and the one-second tick share this state.
 */
#ifndef ATM_MIBAGENT_H
#define ATM_MIBAGENT_H

#include <stddef.h>
#include <stdint.h>

#include "ssagent.h"

/* The maker's enterprise subtree: 1.3.6.1.4.1 followed by this number. */
#define ATM_ENTERPRISE 278

#define MIB_NAMEMAX  64
#define MAX_ADAPTERS 8
#define MAX_PPA      256

/* served values are ASN_INTEGER (0x02), ASN_OCTET_STR (0x04), ASN_IPADDRESS (0x40), ASN_COUNTER (0x41) */

#define ACC_NA 0
#define ACC_RO 1
#define ACC_RW 2

typedef int WriteMethod(SNMP_variable *binding);

struct mib_var;
typedef u_char *FindVarMethod(mib_var *vp, oid *name, size_t *length, int exact, size_t *var_len,
                              WriteMethod **write_method);

/* One served column: its identifier followed by one placeholder per index component. */
struct mib_var {
    oid name[MIB_NAMEMAX];
    u_char namelen;
    u_char type;
    uint32_t magic; /* the column number */
    uint32_t acl;
    FindVarMethod *findVar;
    u_char nindex; /* placeholders at the end of name */
};

struct mib_dir {
    oid prefix[16];
    size_t prefix_len;
    mib_var *table;
    int entries;
};
extern mib_dir mib_directory[5];

int compare(const oid *name1, size_t len1, const oid *name2, size_t len2);
u_char *getStatPtr(oid *name, size_t *namelen, u_char *type, size_t *len, uint32_t *acl, int reqtype,
                   WriteMethod **write_method);
int processreq(SNMP_variable *binding, int reqtype);
void mib_tables_init(void);

/* Handler helper: the instance (column prefix of vp, then idx) matches the
 * request (exact: equal; else first greater, whose name is then written back). */
bool mib_instance(mib_var *vp, oid *name, size_t *length, int exact, const oid *idx, size_t nidx);
/* Static answer buffers of the handlers. */
extern long long_return;
extern u_char return_buf[256];
extern int gen_err;

/* ---- group switches, trace, clock ---- */
extern int sonet_flag, ifstack_flag, atom_flag, lec_flag, trapon_flag;
extern uint32_t mib_ticks;              /* one-second ticks since start: the subagent's clock */
extern uint32_t init_time, lastrectime; /* in ticks */
extern oid enterprise_oid[];            /* E */
extern size_t enterprise_len;
int send_trap(SNMP_variable *list, int specific);
extern Agent myAgent;
extern Subtree sonetSubTree, ifStackSubTree, atomSubTree, trapSubTree, lecSubTree;
/* SSARegSubtree with the success or failure line; true on success */
bool mib_register(Subtree *s, const char *ok, const char *fail);
int deRegisterSubtree(int number);

/* ---- DAI layer ---- */
struct suni_stats_t {
    uint32_t w[59];
};
int make_dai_req(void *buf, int prim, int type, int link, int unit, int size, int szio, int nrow);
int get_numInterfaces(void);
int get_brds_mask(void);
int get_sonet_stat(int adapter, suni_stats_t *st);
int get_rfred_cer_stat(int adapter, uint32_t *vci4096);
int get_rfred_pte_stat(int adapter, uint32_t *vci4096);
int get_rfred_ofl_stat(int adapter, uint32_t *vci4096);
int get_cardProperties(int count);
extern uint32_t cardProperties[MAX_ADAPTERS][5];
int get_errstats(int adapter, int32_t *words6);
extern int errstats_calls;
int get_atmconfig_table(int adapter, uint8_t *rec92);
uint8_t *Bpvc_table(int adapter, int unit, int *rows);
uint8_t *Rpvc_table(int adapter, int *rows);
int get_sonet_intervals(int count);
int get_lec_configmode(int ppa);
int get_lec_lantype(int ppa, int type);
int get_lec_maxdatafrsz(int ppa, int type);
int get_lec_state(int ppa, int type);
int get_lec_rowstatus(int ppa);
int get_lastfailure_respcode(int ppa);
int get_topo_chng(int ppa);
int get_lec_proxyclient(int ppa);
int get_lec_int(int ppa, int type, int width, long *value);
int get_lec_string(int ppa, int type, char *text49);
int get_atm_address(int ppa, int type, uint8_t *addr20);
int get_mac_address(int ppa, uint8_t *mac6);
/* status (when given): the module's answer, 0 or its error status (125: an entry without a binding) */
int get_learp_entry(int *ppa, uint8_t *mac, int next, uint8_t *atm20, uint32_t *etype, int *status = nullptr);
int get_learpRD_entry(int *ppa, uint32_t *words, int next, uint8_t *atm20, uint32_t *etype);
int set_learp_entry(int ppa, const uint8_t *mac, const uint8_t *atm, int op);
int lec_modify_status(int ppa, int op);
int trap_enable_dai(int trap, int op, uint32_t *linkwords8);
int trap_event_dai(uint8_t *info2088);

/* ---- interface indexes and ifStack ---- */
extern int ifinterfaces;
extern int atmindex[MAX_ADAPTERS], sonetpathindex[MAX_ADAPTERS], sonetlineindex[MAX_ADAPTERS];
extern int active_atm_interfaces, active_sonetpath_interfaces, active_sonetline_interfaces;
extern int lecMapping[MAX_PPA], laststatus[MAX_PPA], active_lec_interfaces;
int create_interface(void);
int get_link_ifindex_map(int sublayer, int *map, int *count);
int Lec2ifIndex(void);
int init_ifstack(void);
int get_ifadminstatus(int *status256);
FindVarMethod var_ifstack;

/* ---- SONET ---- */
int init_sonet(void);
void sonet_Timefunc(void);
FindVarMethod var_SonetMedium, var_SonetSectionCurrent, var_SonetSectionInterval, var_SonetLineCurrent,
    var_SonetLineInterval, var_SonetFarEndLineCurrent, var_SonetFarEndLineInterval, var_SonetPathCurrent,
    var_SonetPathInterval, var_SonetFarEndPathCurrent, var_SonetFarEndPathInterval;

/* ---- AToM ---- */
int init_atm(void);
int get_aal5_vcc_stats(int vci, int adapter, uint32_t *words3);
FindVarMethod var_AtmConfig, var_AtmTcSublayer, var_AtmVclTbl, var_AtmAal5VccTbl;

/* ---- trap-enable group and traps ---- */
extern int trap_status[5];
int init_trap(void);
void trap_Timefunc(void);
FindVarMethod var_trapenable;

/* ---- LEC MIB and follower ---- */
void lec_Timefunc(void);
FindVarMethod var_lecConfig, var_lecStatus, var_lecMapping, var_lecStatistics, var_lecServervcc, var_lecAtmaddr,
    var_lecMacaddr, var_lecRD, var_lecArptbl, var_lecArpRDtbl;

#endif
