/*
 * The system root: every absolute system path is resolved under $ATM_ROOT
 * (unset or empty: "/"), so several hosts run side by side unprivileged.
 */
#ifndef ATM_SYSROOT_H
#define ATM_SYSROOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The root without a trailing slash ("" for "/"). */
const char *atm_root(void);
/* Writes root + abs into out; returns out, or NULL when it does not fit. */
char *atm_path(char *out, size_t outlen, const char *abs);
/* Creates the directories leading to a resolved path (mode 0755). 0 or -1. */
int atm_mkparents(const char *resolved);
/* A SOCK_SEQPACKET socket connected to the node at system path abs (a device
 * of the kernel host); -1 with errno, ENOENT when nothing serves it. */
int atm_connect_node(const char *abs);

#ifdef __cplusplus
}
#include <string>
std::string atm_path(const std::string &abs);
#endif
#endif
