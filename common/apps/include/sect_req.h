/*
 * Request data built from one configuration section: LEC_INIT from a LEC
 * section, LES_ENABLE from a LES section, the LECS record from the LECS
 * section, CLIP_INIT from the Classical IP section. Keys are read with the
 * types the vocabulary gives them; where the loaders read different keys,
 * a parameter says which. No state.
 */
#ifndef ATM_SECT_REQ_H
#define ATM_SECT_REQ_H

#include "cfgfile.h"
#include "dai_proto.h"
#include "vrconf_vocab.h"

/* The keys of an adapter subsection ("LEC", "IP1577", ...); the adapter's own with null. */
const VocabKey *vocab_keys(const char *sub);
/* Reads key with the type and length the table gives it; 0 when read (with a value or empty). */
int vocab_read(SectHandle *h, const VocabKey *keys, const char *key, void *dst);

/* the rate and multicast keys of a LEC section: vrconf's (L3Mtu, Default_PCR as both
 * default rates) or the lec tool's (DfltUbrPcr, Default_ABR_PCR, SelectiveMulticast) */
enum LecKeySet { LEC_KEYS_VRCONF, LEC_KEYS_TOOL };
/* LEC_INIT data, cleared first */
void lec_req_read(SectHandle *h, lecReqStruct *r, LecKeySet keys);

/* LES_ENABLE data over what r holds; the groups in keep (set from options) are not read */
enum { LES_KEEP_NAME = 1, LES_KEEP_MFS = 2, LES_KEEP_TYPE = 4 };
void les_req_read(SectHandle *h, lesReqStruct *r, unsigned keep);

/* the LECS address, ELAN type and default frame sizes over what r holds; the Unit key
 * into *unit when unit is given (the lecs tool's ELAN), *unit untouched without the key */
void lecs_req_read(SectHandle *h, lecs_req_t *r, int32_t *unit = nullptr);

/* CLIP_INIT data, cleared first, the three addresses in host order. An address key whose
 * text is no dotted address stops the reading: its name is returned (null when all read),
 * after "PROG: KEY TEXT is not an IP address: skipped" when skip_prog is given. texts, when
 * given, get the server, mask and own address texts ("0.0.0.0" for a missing key). */
const char *clip_req_read(SectHandle *h, ip1577ReqStruct *r, const char *skip_prog, char (*texts)[20] = nullptr);

#endif
