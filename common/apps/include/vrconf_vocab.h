/*
 * Vocabulary of the main configuration file: the tree of sections with every
 * key, its factory default, its description and the type its readers use.
 * Constant data shared by the generator and the readers; no lock.
 */
#ifndef ATM_VRCONF_VOCAB_H
#define ATM_VRCONF_VOCAB_H

#define VRCONF_FILE "/etc/atm/vrconf"

struct VocabKey {
    const char *key;  /* null ends a key table */
    const char *dflt; /* factory default as text */
    const char *desc; /* description shown beside the key */
    int type;         /* T_* of the readers; 0: written only, read by none */
    int len;          /* byte length for T_HEX and T_ASCII */
    bool written;     /* false: read when present, never generated */
};

struct VocabSect {
    const char *name; /* null ends a section table */
    int max;          /* most instances under one parent */
    const VocabKey *keys;
    const VocabSect *sub; /* nested sections, or null */
};

/* Top level: Vorantis, GlobalSigParams, Adapter (with its subsections). */
extern const VocabSect vr_sects[];

#endif
