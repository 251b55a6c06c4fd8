/*
 * The system root: every absolute system path is resolved under $ATM_ROOT
 * (unset or empty: "/"), so several hosts run side by side unprivileged.
 */
#ifndef ATM_SYSROOT_H
#define ATM_SYSROOT_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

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
 * of the kernel host); -1 with errno, ENOENT when nothing serves it, EPERM
 * (after a line on standard error) when the root is not trusted (see
 * atm_root_trusted; checked once per root) or the server is neither root nor
 * the running user. */
int atm_connect_node(const char *abs);
/* 0 when the peer of the connected Unix socket fd runs as root or the running
 * user; else -1 after "prog: PATH is served by uid N, not by root or uid M". */
int atm_peer_trusted(int fd, const char *path);
/* The pid of the process listening on the SOCK_SEQPACKET socket at resolved
 * (-1 when it cannot be told), or 0 when nothing listens there. */
pid_t atm_socket_listener(const char *resolved);

/* Trust of the root for a program that acts under it: the root and its dev/,
 * var, var/run, var/adm, var/agentx, etc and etc/atm (those that exist) must
 * belong to root or the running user and be writable by no one else. With
 * ATM_TRUST_DEV the program also serves sockets in dev/: it is created when
 * missing and must be owned by the running user and writable by no one else.
 * 0, or -1 after a line "prog: unsafe system root: ..." on standard error. */
#define ATM_TRUST_DEV 1
int atm_root_trusted(const char *prog, int flags);
/* dir (a resolved path, created with mode 0755 when missing) is a directory,
 * not a link, owned by the running user and writable by no one else: 0, or -1
 * with errno (EPERM when it is not). */
int atm_dir_private(const char *dir);
/* open() of a resolved path that refuses a symbolic link as its last
 * component (ELOOP); close-on-exec. */
int atm_open_nofollow(const char *resolved, int flags, mode_t mode);
/* fopen() the same way; mode "r", "w", "a", with an optional "b". */
FILE *atm_fopen_nofollow(const char *resolved, const char *mode);
/* Writes "pid\n" to a new file beside resolved and renames it into place
 * (mode 0644): a planted link is replaced, never followed. 0 or -1 with errno. */
int atm_write_pidfile(const char *resolved, pid_t pid);

#ifdef __cplusplus
}
#include <string>
std::string atm_path(const std::string &abs);
#endif
#endif
