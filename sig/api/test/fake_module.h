// A stand-in module for the daemon's driver channel: a device socket under
// a temporary root that answers the registration and exchanges records as
// the module does. Header only; the test's thread and one peer thread.
#ifndef FAKE_MODULE_H
#define FAKE_MODULE_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sigapi.h"
#include "ustr_wire.h"

class FakeModule
{
public:
    int lfd = -1, cfd = -1;
    std::string root;

    bool start()
    {
        char tmpl[] = "/tmp/drvchnlXXXXXX";
        root = mkdtemp(tmpl);
        setenv("ATM_ROOT", root.c_str(), 1);
        mkdir((root + "/dev").c_str(), 0755);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/lanmux", root.c_str());
        lfd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        return bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(lfd, 1) == 0;
    }
    void send(uint32_t kind, uint32_t id, int32_t cmd, const void *data, int len)
    {
        ustr_rec h{};
        h.kind = kind;
        h.id = id;
        h.cmd = cmd;
        h.ctllen = -1;
        h.datalen = len;
        h.token = 1;
        std::vector<char> rec(sizeof h + size_t(len > 0 ? len : 0));
        memcpy(rec.data(), &h, sizeof h);
        if (len > 0)
            memcpy(rec.data() + sizeof h, data, size_t(len));
        ::send(cfd, rec.data(), rec.size(), 0);
    }
    // One driver message up the daemon's stream.
    void up(uint32_t type, const void *body, uint32_t len, int32_t hdrLen = -1)
    {
        std::vector<uint8_t> m(8 + len);
        uint32_t hl = hdrLen < 0 ? len : uint32_t(hdrLen);
        memcpy(m.data(), &hl, 4);
        memcpy(m.data() + 4, &type, 4);
        if (len)
            memcpy(m.data() + 8, body, len);
        send(USTR_MSG, 0, 0, m.data(), int(m.size()));
    }
    // Next record written by the daemon; returns its data part.
    std::vector<uint8_t> recvRec(ustr_rec *hp)
    {
        std::vector<uint8_t> buf(70000);
        ssize_t n = recv(cfd, buf.data(), buf.size(), 0);
        if (n < ssize_t(sizeof(ustr_rec)))
            return {};
        memcpy(hp, buf.data(), sizeof *hp);
        int cl = hp->ctllen > 0 ? hp->ctllen : 0;
        return std::vector<uint8_t>(buf.begin() + long(sizeof(ustr_rec)) + cl, buf.begin() + n);
    }
};

/* Registers the daemon's channel through the stand-in with `ready` adapters,
 * the daemon side running open (CfgIO, or a start-up that calls it); the
 * registration request in *sent. */
inline bool fake_register(
    FakeModule &mod, uint16_t ready, std::vector<uint8_t> *sent,
    const std::function<bool()> &open = [] { return CfgIO() == ROK; })
{
    std::thread peer([&] {
        mod.cfd = accept(mod.lfd, nullptr, nullptr);
        mod.send(USTR_OPENED, 0, 0, nullptr, -1);
        ustr_rec h;
        *sent = mod.recvRec(&h);
        std::vector<uint8_t> ans = *sent;
        memcpy(ans.data(), &ready, 2);
        mod.send(USTR_IOCACK, h.id, 0, ans.data(), int(ans.size()));
    });
    bool ok = open();
    peer.join();
    return ok;
}

#endif
