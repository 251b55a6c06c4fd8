/*
 * ELAN client table files: one client (ESI and selector) per line, read in
 * either case with the slash optional, written as "%02x...%02x/%02x". Paths
 * are system paths resolved under $ATM_ROOT; only regular files are read or
 * replaced, never through a link. No state.
 */
#ifndef ATM_ELANTBL_H
#define ATM_ELANTBL_H

#include <stdint.h>
#include <stdio.h>

#define ELANTBL_LINEMAX 127 /* characters of a line that count */
#define ELANTBL_TEXTLEN 16  /* a formatted client with its NUL */

/* One line: 1 a client (esisel filled), 0 a comment or an empty line, -1 malformed. */
int elantbl_parse(const char *line, uint8_t esisel[7]);
/* A client as "%02x%02x%02x%02x%02x%02x/%02x" into out (ELANTBL_TEXTLEN bytes). */
void elantbl_format(const uint8_t esisel[7], char *out);

/* The table file for reading, or null (missing, a link, not a regular file). */
FILE *elantbl_open(const char *path);
/* The next line of f without its newline, cut to ELANTBL_LINEMAX characters;
 * 0 at the end of the file. */
int elantbl_getline(FILE *f, char line[ELANTBL_LINEMAX + 1]);

/* Replaces the file with n clients, one per line, through a temporary file
 * beside it that takes its place only after a complete write (mode kept,
 * 0644 for a new file). 0, or -1 with the file unchanged. */
int elantbl_write(const char *path, const uint8_t (*clients)[7], int n);

/* 1 when two table paths name the same file (after resolution), else 0. */
int elantbl_same(const char *a, const char *b);

#endif
