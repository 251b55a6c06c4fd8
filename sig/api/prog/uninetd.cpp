/*
 * uninetd: the signalling daemon's entry point: banner, options, detaching
 * and the hand-off to the start-up sequence.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "sigd.h"
#include "sysroot.h"

// Brings the daemon up in a fixed order: banner, options and the atm_root_trusted check run before
// any fork, so their failures still set the exit status the caller sees.
static void mkDaemon(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "SIGNALD error when forking\n: %s\n", strerror(errno));
        exit(1);
    }
    // The parent leaves, so the child leads no process group and setsid can succeed.
    if (pid > 0)
        exit(0);
    setsid();
    setpgid(0, 0);
}

int main(int argc, char **argv)
{
    char t[160];
    snprintf(t, sizeof t, "%s\n\n", SigRelId);
    SPrint(t);
    DebugMode = 0;
    if (parseArgs(0, argc, argv) == 0xFFFF)
        SError(31610, 0);
    if (atm_root_trusted("uninetd", 0) != 0)
        exit(1);
    if (!DebugMode)
        mkDaemon();
    if (StartSig() != ROK) {
        SPrint("Signalling Handoff failed\n");
        SError(31611, 0);
    }
    return 0;
}
