/*
 * Sectioned configuration files: one section of a file is opened at a time
 * through a SectHandle; its keys are read and written as typed values. A handle
 * is owned by one thread; the library's only global state is the trace switch dV.
 */
#ifndef ATM_CFGFILE_H
#define ATM_CFGFILE_H

#include <stdint.h>
#include <stdio.h>

/* Value types of ReadKey and WriteKey */
#define T_CHAR   1 /* int8_t, decimal */
#define T_SHORT  2 /* int16_t, decimal */
#define T_INT    3 /* int32_t, decimal */
#define T_LONG   4 /* int32_t, decimal */
#define T_HEX    5 /* len bytes as 2*len lower-case hex digits */
#define T_ASCII  6 /* string of at most len - 1 characters (len at most 256) */
#define T_IPADDR 7 /* 4 bytes in network order, dotted decimal */

/* Open modes */
#define SECT_READ   1 /* read only */
#define SECT_RDWR   2 /* read and write, creating the section when missing */
#define SECT_CREATE 4 /* create a new section */

#define SECT_COOKIE  0xDEADBEEFu
#define SECT_FREED   0x21524110u
#define SECT_CREATED 0x10u /* in rflg: the handle created its section */

#define SECT_PATHMAX 128  /* section path with its NUL */
#define SECT_LINEMAX 256  /* one line read, with its NUL */
#define SECT_DATAMAX 3428 /* section data with its NUL */
#define SECT_FILEMAX 256  /* resolved file name with its NUL */

struct SectHandle {
    uint32_t cookie;
    FILE *rfp;     /* the file */
    FILE *wfp;     /* the temporary copy (modes 2 and 4) */
    uint32_t rflg; /* open mode, | SECT_CREATED */
    uint32_t wflg; /* changes made; 0: nothing is written back */
    int32_t nest;  /* depth of the current section, 0 = top level */
    int32_t line;  /* lines read so far */
    char rfn[SECT_FILEMAX];
    char wfn[SECT_FILEMAX];
    char sect[SECT_PATHMAX];
    char lbuf[SECT_LINEMAX];
    char sdata[SECT_DATAMAX];
    int32_t hline;  /* line number of the current section's header */
    int32_t hoff;   /* offset of its '[' in that line */
    uint32_t fmode; /* permission bits of the file, kept by the copy */
};

extern int dV; /* non-zero: trace every step on standard output */

SectHandle *OpenSection(const char *file, const char *path, int mode);
SectHandle *OpenNextSection(SectHandle *h);
/* Writes back what changed and releases the handle; 0, or -1 when the write-back failed
 * (the file is then unchanged) or the handle is invalid. */
int CloseSection(SectHandle *h);
/* Removes the section and everything nested in it; non-NULL on success (the
 * handle is then released), NULL on failure (the handle stays open, and
 * closing it leaves the file unchanged). */
SectHandle *DeleteSection(SectHandle *h);
/* 0 read, 1 present with an empty value, -1 invalid handle, missing key or bad type */
int ReadKey(SectHandle *h, const char *key, void *dst, int type, int len);
/* 0 written into the section data, -1 otherwise */
int WriteKey(SectHandle *h, const char *key, const void *src, int type, int len);
/* Pairs of hex digits into bytes, at most len; returns the number of bytes. */
int atox(const char *text, void *buf, int len);

#endif
