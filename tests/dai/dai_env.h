// A running atmkernel in a temporary root for the DAI tests, with request
// helpers and a fake signalling daemon on its own /dev/lanmux stream.
#ifndef DAI_ENV_H
#define DAI_ENV_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "dai_api.h"
#include "drvrmsg.h"

class DaiHost : public ::testing::Test
{
protected:
    char root_[64] = {};
    pid_t pid_ = -1;

    /* starts atmkernel with these extra arguments */
    void start(const std::vector<std::string> &args);
    void TearDown() override;
    std::string log() const;
    std::string path(const char *abs) const { return std::string(root_) + abs; }
    /* lanmux_softc word of an adapter at byte offset off, through kernel memory */
    uint32_t softc_word(int adapter, size_t off);
    /* open streams of the module, through kernel memory */
    int stream_count();
    /* waits (bounded) until cond() holds; false when it never did */
    template <typename F> static bool wait_for(F cond)
    {
        for (int i = 0; i < 500; i++) {
            if (cond())
                return true;
            usleep(10000);
        }
        return cond();
    }
    /* scripts one refusal of the simulated adapter: "adapter cmd sub errno" */
    void refuse(int adapter, int cmd, int sub, int err);
};

/* A request buffer: header preset as clients do. */
std::vector<uint8_t> dai_buf(int prim, int type, int link, int size, int szio = 0);
req_param_t *hdr(std::vector<uint8_t> &b);
/* DAIIOC_REQ on fd with count bytes (default: the buffer); returns 0 answered,
 * else the errno of the refusal. */
int dai_ioctl(int fd, std::vector<uint8_t> &b, int count = -1);
uint32_t word(const std::vector<uint8_t> &b, size_t off);

/* The fake daemon. */
struct FakeDaemon {
    int fd = -1;
    int reg(uint32_t *count); /* ATMIOC_SIGREG: 0 or errno */
    /* next driver message within the safety bound; false when none came */
    bool next(DRVRMSG *h, std::vector<uint8_t> *body, int wait_ms = 5000);
    int send(uint32_t type, const void *body, size_t len);
    /* an ioctl on the daemon's own stream: everything it wrote before has been read */
    void sync();
    ~FakeDaemon();
};

#endif
