/*
 * The capture file: every frame that crosses a port's line, link type SUNATM
 * (123). Pseudo-header: flags (0x80: host (DTE) to switch (DCE), clear: switch
 * to host; low bits the circuit's traffic type), VPI, VCI big-endian.
 * Event-loop thread only.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include "sw_core.h"
#include "sysroot.h"

#define SW_PCAP_LINKTYPE_SUNATM 123
#define SW_PCAP_DIR_DTE_TO_DCE  0x80

struct sw_pcap_global {
    uint32_t magic;
    uint16_t major, minor;
    int32_t thiszone;
    uint32_t sigfigs, snaplen, linktype;
};
struct sw_pcap_rec {
    uint32_t ts_sec, ts_usec, incl_len, orig_len;
};
static_assert(sizeof(sw_pcap_global) == 24, "pcap global header");
static_assert(sizeof(sw_pcap_rec) == 16, "pcap record header");

static FILE *sw_pcap;

int sw_pcap_open(const char *path)
{
    /* every frame of every host: readable by the switch's user only, like its log */
    int fd = atm_open_nofollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0 && (fchmod(fd, 0600) != 0 || !(sw_pcap = fdopen(fd, "wb"))))
        close(fd);
    if (!sw_pcap) {
        sw_log("cannot create capture %s: %s", path, strerror(errno));
        return -1;
    }
    sw_pcap_global g = {0xa1b2c3d4u, 2, 4, 0, 0, 4 + SWC_MAX_SDU, SW_PCAP_LINKTYPE_SUNATM};
    fwrite(&g, sizeof g, 1, sw_pcap);
    fflush(sw_pcap);
    return 0;
}

void sw_pcap_write(int dir, uint8_t traffic, uint16_t vci, const uint8_t *data, size_t len)
{
    if (!sw_pcap)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint8_t ph[4] = {(uint8_t)((dir == SWC_DIR_FROM_HOST ? SW_PCAP_DIR_DTE_TO_DCE : 0) | (traffic & 0x0f)), 0,
                     (uint8_t)(vci >> 8), (uint8_t)vci};
    sw_pcap_rec r = {(uint32_t)tv.tv_sec, (uint32_t)tv.tv_usec, (uint32_t)(len + 4), (uint32_t)(len + 4)};
    fwrite(&r, sizeof r, 1, sw_pcap);
    fwrite(ph, sizeof ph, 1, sw_pcap);
    if (len)
        fwrite(data, 1, len, sw_pcap);
}

void sw_pcap_flush(void)
{
    if (sw_pcap)
        fflush(sw_pcap);
}

void sw_pcap_close(void)
{
    if (sw_pcap)
        fclose(sw_pcap);
    sw_pcap = nullptr;
}
