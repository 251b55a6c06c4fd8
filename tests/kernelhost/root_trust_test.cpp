// The programs that act under a system root trust it only when it and its
// directories belong to root or their user and no one else can change them;
// clients send nothing to a server of another user; a second host on a live
// root stops; nothing follows a link planted where the programs write.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "../support/test_proc.h"
#include "sysroot.h"
#include "ustr_wire.h"

namespace
{

std::string slurp(const std::string &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Root {
    std::string dir;
    Root() : dir(test_tmproot("trust")) {}
    ~Root()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(const char *rel) const { return dir + rel; }
    void mkdirs(const char *rel, mode_t mode) const
    {
        std::filesystem::create_directories(at(rel));
        chmod(at(rel).c_str(), mode);
    }
};

TEST(RootTrust, ProgramsRefuseARootOthersCanChange)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    struct item {
        const char *what, *prog;
        std::function<void(const Root &)> spoil;
        const char *why;
    } items[] = {
        {"root 0777", "atmkernel", [](const Root &r) { chmod(r.dir.c_str(), 0777); }, "is writable by others"},
        {"var/run 0777", "atmkernel", [](const Root &r) { r.mkdirs("/var/run", 0777); },
         "/var/run is writable by others"},
        {"var/adm 0757", "atmkernel", [](const Root &r) { r.mkdirs("/var/adm", 0757); },
         "/var/adm is writable by others"},
        {"dev 0777", "atmkernel", [](const Root &r) { r.mkdirs("/dev", 0777); }, "/dev is writable by others"},
        {"dev 0775", "atmkernel", [](const Root &r) { r.mkdirs("/dev", 0775); }, "/dev is writable by its group"},
        {"dev a link", "atmkernel",
         [](const Root &r) {
             r.mkdirs("/elsewhere", 0755);
             symlink((r.dir + "/elsewhere").c_str(), r.at("/dev").c_str());
         },
         "/dev is not a directory"},
        {"switch root 0777", "atmswitch", [](const Root &r) { chmod(r.dir.c_str(), 0777); }, "is writable by others"},
        {"vrinit etc/atm 0777", "vrinit", [](const Root &r) { r.mkdirs("/etc/atm", 0777); },
         "/etc/atm is writable by others"},
    };
    for (const item &it : items) {
        Root r;
        ASSERT_FALSE(r.dir.empty());
        it.spoil(r);
        std::vector<std::string> argv = {"timeout", "20", test_bin(it.prog)};
        if (std::string(it.prog) == "atmkernel")
            argv.insert(argv.end(), {"-f", "-r", r.dir});
        else if (std::string(it.prog) == "atmswitch")
            argv.insert(argv.end(), {"-f", "--no-calls"});
        else
            argv.insert(argv.end(), {"-d"});
        setenv("ATM_ROOT", r.dir.c_str(), 1);
        std::string out;
        EXPECT_EQ(test_run(argv, &out, true), 1) << it.what << ": " << out;
        EXPECT_NE(out.find(std::string(it.prog) + ": unsafe system root: "), std::string::npos)
            << it.what << ": " << out;
        EXPECT_NE(out.find(it.why), std::string::npos) << it.what << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(r.at("/var/run/atmkernel.pid"))) << it.what;
    }
    unsetenv("ATM_ROOT");
}

TEST(RootTrust, DevOwnedByAnotherUserIsRefused)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give dev/ to another user";
    Root r;
    r.mkdirs("/dev", 0755);
    ASSERT_EQ(chown(r.at("/dev").c_str(), 65534, 65534), 0);
    std::string out;
    EXPECT_EQ(test_run({"timeout", "20", test_bin("atmkernel"), "-f", "-r", r.dir}, &out, true), 1) << out;
    EXPECT_NE(out.find("/dev is owned by uid 65534, not by root or uid 0"), std::string::npos) << out;
}

/* Every program that acts under a root as root refuses one whose root or
 * dev/, var/run, var/adm or etc/atm another user owns: its owner could swap in
 * sockets, configuration and pid files of its own. */
TEST(RootTrust, DirectoriesOwnedByAnotherUserAreRefused)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to another user";
    struct prog {
        const char *name;
        std::vector<std::string> args;
    } progs[] = {
        {"atmkernel", {"-f"}},    {"atmswitch", {"-f", "--no-calls"}},
        {"uninetd", {"-D", "a"}}, {"mibagentd", {"-d", "1"}},
        {"snmpmaster", {}},       {"sigsetup", {"-s"}},
        {"vrinit", {"-d"}},       {"emudump", {"-p"}},
    };
    for (const char *sub : {"", "/dev", "/var/run", "/var/adm", "/etc/atm"})
        for (const prog &p : progs) {
            if (*sub && std::string(p.name) != "atmkernel" && std::string(p.name) != "sigsetup")
                continue; /* the root itself for every program, each directory for a server and a client */
            SCOPED_TRACE(std::string(p.name) + " " + (*sub ? sub : "root"));
            Root r;
            r.mkdirs("/dev", 0755);
            r.mkdirs("/etc/snmp/conf", 0755);
            std::ofstream(r.at("/etc/snmp/conf/mibagentd.conf")) << "read-community public\n";
            if (*sub)
                r.mkdirs(sub, 0755);
            ASSERT_EQ(chown(r.at(sub).c_str(), 65534, 65534), 0);
            std::vector<std::string> argv = {"timeout", "20", test_bin(p.name)};
            argv.insert(argv.end(), p.args.begin(), p.args.end());
            setenv("ATM_ROOT", r.dir.c_str(), 1);
            std::string out;
            int rc = test_run(argv, &out, true);
            if (std::string(p.name) != "sigsetup") /* its status says nothing of a failed open */
                EXPECT_NE(rc, 0) << out;
            EXPECT_NE(out.find(std::string(p.name) + ": unsafe system root: " + r.at(sub) +
                               " is owned by uid 65534, not by root or uid 0\n"),
                      std::string::npos)
                << out;
            EXPECT_FALSE(std::filesystem::exists(r.at("/var/run/atmkernel.pid")));
        }
    unsetenv("ATM_ROOT");
}

/* A client checks who serves a device before it sends anything: a socket
 * another user listens on (here bound by root in a private dev/, then
 * listening as uid 65534) receives nothing. */
TEST(RootTrust, ClientsSendNothingToAServerOfAnotherUser)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    Root r;
    r.mkdirs("/dev", 0755);
    std::string path = r.at("/dev/lanmux");
    int ready[2], got[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(got), 0);
    pid_t server = fork();
    if (server == 0) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strcpy(sa.sun_path, path.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0 || listen(fd, 4) != 0)
            _exit(2);
        (void)!write(ready[1], "R", 1);
        long total = -1;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 20000) == 1) {
            int c = accept(fd, nullptr, nullptr);
            ustr_rec h{};
            h.kind = USTR_OPENED; /* lure the client into sending its requests */
            h.ctllen = h.datalen = -1;
            (void)!send(c, &h, sizeof h, MSG_NOSIGNAL);
            total = 0;
            char buf[4096];
            pollfd pc{c, POLLIN, 0};
            while (poll(&pc, 1, 3000) == 1) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                total += n;
            }
        }
        (void)!write(got[1], &total, sizeof total);
        _exit(0);
    }
    close(ready[1]);
    close(got[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    setenv("ATM_ROOT", r.dir.c_str(), 1);
    std::string out;
    test_run({"timeout", "20", test_bin("sigsetup"), "-s"}, &out, true);
    unsetenv("ATM_ROOT");
    EXPECT_NE(out.find("sigsetup: " + path + " is served by uid 65534, not by root or uid 0\n"), std::string::npos)
        << out;
    long total = -2;
    EXPECT_EQ(read(got[0], &total, sizeof total), ssize_t(sizeof total));
    EXPECT_EQ(total, 0) << "bytes the client sent";
    int st;
    waitpid(server, &st, 0);
    close(ready[0]);
    close(got[0]);
}

/* A second host on a live root stops at once and leaves the first one's
 * sockets and pid file; a host whose predecessor died replaces its stale
 * sockets; a host removes only the files that are its own. */
TEST(RootTrust, ASecondHostOnALiveRootIsRefused)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    Root r;
    pid_t first = -1;
    std::string got;
    ASSERT_TRUE(test_start(&first, test_bin("atmkernel"), {"atmkernel", "-f", "-r", r.dir}, "atmkernel: ready\n",
                           nullptr, false, &got))
        << got;
    struct stat before, after;
    ASSERT_EQ(stat(r.at("/dev/lanmux").c_str(), &before), 0);
    for (bool detached : {false, true}) {
        std::vector<std::string> argv = {"timeout", "20", test_bin("atmkernel"), "-r", r.dir};
        if (!detached)
            argv.insert(argv.begin() + 3, "-f");
        std::string out;
        EXPECT_EQ(test_run(argv, &out, true), 1) << out;
        EXPECT_NE(out.find("atmkernel: " + r.dir + " is served by pid " + std::to_string(first) + "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
    }
    ASSERT_EQ(stat(r.at("/dev/lanmux").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket was replaced";
    EXPECT_EQ(slurp(r.at("/var/run/atmkernel.pid")), std::to_string(first) + "\n");
    EXPECT_EQ(atm_socket_listener(r.at("/dev/lanmux").c_str()), first) << "the first host still serves";

    /* the first host dies without cleaning up: its sockets are stale, a new host takes them */
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    first = -1;
    pid_t second = -1;
    ASSERT_TRUE(test_start(&second, test_bin("atmkernel"), {"atmkernel", "-f", "-r", r.dir}, "atmkernel: ready\n",
                           nullptr, false, &got))
        << got;
    EXPECT_EQ(slurp(r.at("/var/run/atmkernel.pid")), std::to_string(second) + "\n");
    /* files that are no longer its own stay when it stops */
    ASSERT_EQ(rename(r.at("/dev/kstat").c_str(), r.at("/dev/kstat.moved").c_str()), 0);
    std::ofstream(r.at("/dev/kstat")) << "someone else's\n";
    std::ofstream(r.at("/var/run/atmkernel.pid")) << "1\n";
    test_stop(&second);
    EXPECT_EQ(slurp(r.at("/dev/kstat")), "someone else's\n");
    EXPECT_EQ(slurp(r.at("/var/run/atmkernel.pid")), "1\n");
    EXPECT_FALSE(std::filesystem::exists(r.at("/dev/lanmux"))) << "its own sockets are removed";
}

/* Links planted at the pid file, the log and the adapter's refusal file lead
 * outside the root: the host starts, and nothing outside changes. */
TEST(RootTrust, PlantedLinksAreNeverFollowed)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    Root r, outside;
    ASSERT_FALSE(r.dir.empty());
    r.mkdirs("/var/run", 0755);
    r.mkdirs("/var/adm", 0755);
    const char *victims[] = {"/pid", "/log", "/refuse"};
    for (const char *v : victims)
        std::ofstream(outside.at(v)) << "0 8 -1 5\n"; /* also a valid refusal line */
    ASSERT_EQ(symlink(outside.at("/pid").c_str(), r.at("/var/run/atmkernel.pid").c_str()), 0);
    ASSERT_EQ(symlink(outside.at("/log").c_str(), r.at("/var/adm/messages").c_str()), 0);
    ASSERT_EQ(symlink(outside.at("/refuse").c_str(), r.at("/var/run/atmsim.refuse").c_str()), 0);
    pid_t pid = -1;
    std::string got;
    std::string run = "exec " + test_bin("atmkernel") + " -f -r " + r.dir + " 2>&1"; /* its stderr too */
    ASSERT_TRUE(test_start(&pid, "/bin/sh", {"sh", "-c", run}, "atmkernel: ready\n", nullptr, false, &got)) << got;
    for (const char *v : victims)
        EXPECT_EQ(slurp(outside.at(v)), "0 8 -1 5\n") << v;
    EXPECT_NE(got.find("atmkernel: cannot open the module log " + r.at("/var/adm/messages") + ": "), std::string::npos)
        << "a log that cannot be opened is said at start: " << got;
    struct stat st;
    ASSERT_EQ(lstat(r.at("/var/run/atmkernel.pid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the pid file replaced the link";
    EXPECT_EQ(slurp(r.at("/var/run/atmkernel.pid")), std::to_string(pid) + "\n");
    test_stop(&pid);
    for (const char *v : victims)
        EXPECT_EQ(slurp(outside.at(v)), "0 8 -1 5\n") << v;
}

} // namespace
