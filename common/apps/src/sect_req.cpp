/*
 * Request data from configuration sections, shared by vrconf, the tools and
 * the console. No state.
 */
#include "sect_req.h"

#include <arpa/inet.h>
#include <string.h>

#include "ip_key.h"

// Turns the keys of an open section into the fields of a request. Each reader looks up its key
// table in vr_sects once and keeps it in a static, and vocab_read takes type and length from that
// table. A key missing from the section leaves its field alone: lec_req_read and clip_req_read
// clear the structure first, while les_req_read and lecs_req_read keep what the caller put there.
const VocabKey *vocab_keys(const char *sub)
{
    for (const VocabSect *s = vr_sects; s->name; s++) {
        if (strcmp(s->name, "Adapter") != 0)
            continue;
        if (!sub)
            return s->keys;
        for (const VocabSect *a = s->sub; a && a->name; a++)
            if (strcmp(a->name, sub) == 0)
                return a->keys;
    }
    return nullptr;
}

int vocab_read(SectHandle *h, const VocabKey *keys, const char *key, void *dst)
{
    // A key with type 0 is treated like an unknown one and gives -1. The 4 is only a filler, since
    // ReadKey uses the length for hex and text alone.
    for (const VocabKey *k = keys; k && k->key; k++)
        if (strcmp(k->key, key) == 0 && k->type)
            return ReadKey(h, key, dst, k->type, k->type == T_HEX || k->type == T_ASCII ? k->len : 4) >= 0 ? 0 : -1;
    return -1;
}

void lec_req_read(SectHandle *h, lecReqStruct *r, LecKeySet keys)
{
    static const VocabKey *lk = vocab_keys("LEC");
    memset(r, 0, sizeof *r);
    vocab_read(h, lk, "Lecs", &r->lecs);
    vocab_read(h, lk, "AtmPrefix", r->atm);
    // The prefix takes bytes 0 to 12 and this key goes on at 13; together they form one 20-byte
    // ATM address.
    vocab_read(h, lk, "AtmEsiSel", r->atm + 13);
    vocab_read(h, lk, "Mfs", &r->mfs);
    vocab_read(h, lk, "ElanName", r->lan_name);
    vocab_read(h, lk, "ElanType", &r->tr);
    vocab_read(h, lk, "Config", &r->config);
    if (keys == LEC_KEYS_VRCONF) {
        int32_t pcr = 0;
        vocab_read(h, lk, "L3Mtu", &r->l3_mtu);
        // One key sets both rates; without it both stay at the 0 from memset.
        if (vocab_read(h, lk, "Default_PCR", &pcr) == 0)
            r->dflt_ubr_pcr = r->dflt_abr_pcr = pcr;
    } else {
        vocab_read(h, lk, "DfltUbrPcr", &r->dflt_ubr_pcr);
        vocab_read(h, lk, "Default_ABR_PCR", &r->dflt_abr_pcr);
        vocab_read(h, lk, "SelectiveMulticast", &r->selective_mcast);
    }
    vocab_read(h, lk, "V2_Capable", &r->v2_capable);
    vocab_read(h, lk, "LLCMUXATMprefix", r->llc_mux_addr);
    vocab_read(h, lk, "LLCMUXATMEsiSel", r->llc_mux_addr + 13);
    vocab_read(h, lk, "Layer3AddrLen", &r->l3_addr_len);
    vocab_read(h, lk, "Layer3AddrValue", r->l3_addr);
}

void les_req_read(SectHandle *h, lesReqStruct *r, unsigned keep)
{
    static const VocabKey *sk = vocab_keys("LES");
    // The name and its strict flag are skipped together, so a name given as an option is not
    // paired with the file's flag.
    if (!(keep & LES_KEEP_NAME)) {
        vocab_read(h, sk, "ElanName", r->elan_name);
        vocab_read(h, sk, "ElanNameStrict", &r->name_strict);
    }
    if (!(keep & LES_KEEP_MFS)) {
        vocab_read(h, sk, "Mfs", &r->mfs);
        vocab_read(h, sk, "MfsStrict", &r->mfs_strict);
    }
    if (!(keep & LES_KEEP_TYPE))
        vocab_read(h, sk, "ElanType", &r->lan_type);
    vocab_read(h, sk, "Topology", &r->topology);
}

void lecs_req_read(SectHandle *h, lecs_req_t *r, int32_t *unit)
{
    static const VocabKey *ck = vocab_keys("LECS");
    if (unit)
        vocab_read(h, ck, "Unit", unit);
    vocab_read(h, ck, "AtmPrefix", r->atm_addr);
    vocab_read(h, ck, "AtmEsiSel", r->atm_addr + 13);
    vocab_read(h, ck, "ElanType", &r->lan_type);
    vocab_read(h, ck, "EtherMfs", &r->mfs_8023);
    vocab_read(h, ck, "TRMfs", &r->mfs_8025);
}

const char *clip_req_read(SectHandle *h, ip1577ReqStruct *r, const char *skip_prog, char (*texts)[20])
{
    static const VocabKey *ik = vocab_keys("IP1577");
    memset(r, 0, sizeof *r);
    const struct {
        const char *key;
        uint32_t *v;
    } ips[] = {{"ServerIPAddress", &r->srv_ip}, {"ServerIPMask", &r->srv_mask}, {"IPAddress", &r->own_ip}};
    for (int i = 0; i < 3; i++) {
        // read_ip_key accepts a null text, and sizeof texts[0] is 20 even then because it is not
        // evaluated.
        char *text = texts ? texts[i] : nullptr;
        if (text)
            strcpy(text, "0.0.0.0");
        /* missing or empty: the field stays 0 */
        int rc = skip_prog ? read_ip_key_or_skip(skip_prog, h, ips[i].key, ips[i].v)
                           : read_ip_key(h, ips[i].key, ips[i].v, text, sizeof texts[0]);
        // Addresses read so far are still in network order here, so the caller must not use r
        // after a non-null return.
        if (rc == IPKEY_BAD)
            return ips[i].key;
    }
    for (const auto &k : ips)
        *k.v = ntohl(*k.v);
    vocab_read(h, ik, "AtmPrefix", r->srv_atm_addr);
    vocab_read(h, ik, "AtmEsiSel", r->srv_atm_addr + 13);
    vocab_read(h, ik, "Config", &r->config);
    return nullptr;
}
