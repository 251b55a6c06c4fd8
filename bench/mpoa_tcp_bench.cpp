// mpoa_tcp_bench: TCP from nsA to nsB through mps_peer's router (its MPS
// answering every resolution with a negative code, so the flow stays on
// LANE) against the same transfer over the MPOA shortcut between the two
// clients. Real switch, hosts, daemons and TAP bridges; prints MB/s of each
// and their ratio. Needs what the MPOA end-to-end tests need (root, netns).
#include <stdio.h>

#include "mps_env.h"

namespace
{

/* seconds for bytes from A's namespace to B's listener, from the first byte
 * sent to B's acknowledgement that it read the last; < 0 on failure */
double transfer(LecHost &from, LecHost &to, size_t bytes)
{
    std::string srv = "import socket\n"
                      "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                      "s.bind(('" +
                      to.ip +
                      "',5002));s.listen(1);s.settimeout(60)\n"
                      "c,_=s.accept();c.settimeout(60);n=0\n"
                      "while n<" +
                      std::to_string(bytes) +
                      ":\n d=c.recv(1<<20)\n if not d: break\n n+=len(d)\n"
                      "c.sendall(b'k');c.close()\n";
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> a = {"ip", "netns", "exec", to.netns, "python3", "-c", srv};
        test_exec("ip", a, true);
    }
    usleep(500000);
    std::string snd = "import socket,time\n"
                      "d=b'x'*" +
                      std::to_string(bytes) +
                      "\n"
                      "for k in range(50):\n"
                      " try:\n  c=socket.create_connection(('" +
                      to.ip +
                      "',5002),timeout=5);break\n"
                      " except OSError: time.sleep(0.2)\n"
                      "c.settimeout(60);t=time.time();c.sendall(d);c.recv(1);print(time.time()-t)\n";
    std::string out;
    int rc = from.nsrun({"python3", "-c", snd}, &out);
    int st = 0;
    waitpid(pid, &st, 0);
    return rc == 0 ? atof(out.c_str()) : -1;
}

TEST_F(MpoaE2e, Bench)
{
    const size_t bytes = 32u << 20;
    const int runs = 3;
    ASSERT_TRUE(p_.script(MPS_SCRIPT(res_mode), MPS_RES_NAK));
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    double routed = 0, shortcut = 0;
    for (int i = 0; i < runs; i++) {
        double t = transfer(a_, b_, bytes);
        ASSERT_GT(t, 0);
        routed = std::max(routed, bytes / t / 1e6);
    }
    ASSERT_EQ(ice(a_, "10.10.2.2").sc, 0) << "the routed runs stayed on LANE";
    /* the MPS answers now: the entries from the negative replies go with an LE_NARP, the flows resolve again */
    ASSERT_TRUE(p_.script(MPS_SCRIPT(res_mode), MPS_RES_ANSWER));
    ASSERT_TRUE(p_.op(MPS_OP_NARP));
    ASSERT_TRUE(tenv_wait([&] { return !ice(a_, "10.10.2.2").found; }, 5000, 50));
    ASSERT_TRUE(resolve());
    for (int i = 0; i < runs; i++) {
        double t = transfer(a_, b_, bytes);
        ASSERT_GT(t, 0);
        shortcut = std::max(shortcut, bytes / t / 1e6);
    }
    IceRow r = ice(a_, "10.10.2.2");
    printf("mpoa_tcp_bench: %zu MB, best of %d: routed through the peer %.1f MB/s, shortcut %.1f MB/s, "
           "ratio %.2f (%ld frames on the shortcut, %ld on LANE)\n",
           bytes >> 20, runs, routed, shortcut, shortcut / routed, r.sc, r.lane);
}

} // namespace

int main(int argc, char **argv)
{
    test_default_bin();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
