/*
 * mibagentd: start-up, registration with the master agent, the request loop,
 * the one-second tick (SONET roll-over every 900, LEC follower every 60, trap
 * poll) and the SIGHUP shutdown. The tick runs in the main loop; SIGHUP only
 * sets a flag.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "mibagent.h"
#include "mibconf.h"
#include "sysroot.h"

namespace
{

// -1 while no socket is open; agent_end tests for it before closing.
int sd = -1;
// volatile sig_atomic_t is the type a signal handler can set portably. The main loop reads it and
// does the actual shutdown, since printf and the deregistration calls do not belong in a handler.
volatile sig_atomic_t hup;

void usage()
{
    printf("\nUSAGE: %s [ -i -a -d (1..4) -l -t -s T (time_out value) ] \n", "mibagentd");
    printf("\t-d n -  n ranges from 1...4 \n");
    printf("\t-i - Ifstack mib            \n");
    printf("\t-l - LEC MIB                \n");
    printf("\t-s - SONET MIB\t\t\t    \n");
    printf("\t-a - AToM MIB               \n");
    printf("\t-t - enable trap MIB        \n");
    printf("\t-T n -Agent timeout value   \n\n");
}

void on_hup(int) { hup = 1; }

void fill_subtree(Subtree *s, int index, std::initializer_list<oid> name)
{
    // Copies agent_id, so it must run after SSASubagentOpen has supplied one.
    s->index = index;
    s->agent_id = myAgent.agent_id;
    s->name_len = 0;
    for (oid o : name)
        s->name[s->name_len++] = o;
    s->status = SSA_OPER_ACTIVE;
    s->agent = &myAgent;
}

void agent_init()
{
    // Both times start at the current tick count, not at the wall clock.
    init_time = lastrectime = mib_ticks;
    if (create_interface() < 0) {
        sonet_flag = 0;
        atom_flag = 0;
    }
    // Clearing the flag also stops the 900-tick SONET work in agent_loop.
    if (sonet_flag && init_sonet() < 0) {
        if (trace_level > 0)
            printf("%s\n", "initialisation of the sonet mib failed ");
        deRegisterSubtree(4);
        sonet_flag = 0;
    }
    if (init_trap() < 0)
        printf("initialisation of the trap failed ");
    if (atom_flag && init_atm() < 0) {
        if (trace_level > 0)
            printf("%s\n", "initialisation of the atm mib failed ");
        deRegisterSubtree(3);
        atom_flag = 0;
    }
    // Comes last because init_ifstack tests sonet_flag and atom_flag, which the steps above may
    // have cleared.
    if (ifstack_flag && init_ifstack() < 0) {
        if (trace_level > 0)
            printf("%s\n", "initialisation of the init_ifstack failed ");
        deRegisterSubtree(2);
        ifstack_flag = 0;
    }
}

void agent_loop()
{
    static int sonet_ticks, lec_ticks;
    mib_ticks++;
    // 900 ticks are 15 minutes at the default of 1000 ms a tick. The counter moves only while the
    // flag is set.
    if (sonet_flag && ++sonet_ticks >= 900) {
        lastrectime = mib_ticks;
        sonet_Timefunc();
        sonet_ticks = 0;
    }
    if (lec_flag && ++lec_ticks >= 60) {
        lec_Timefunc();
        lec_ticks = 0;
    }
    for (int t : trap_status)
        if (t == 1) {
            // One call serves however many traps are enabled, hence the break.
            trap_Timefunc();
            break;
        }
    fflush(stdout);
}

void agent_end()
{
    if (sonet_flag)
        deRegisterSubtree(4);
    if (atom_flag)
        deRegisterSubtree(3);
    if (lec_flag)
        deRegisterSubtree(5);
    if (ifstack_flag)
        deRegisterSubtree(2);
    deRegisterSubtree(1);
    // The agent is removed after its subtrees, and its socket is closed after that.
    myAgent.agent_status = SSA_OPER_REMOVE;
    SSARegSubagent(&myAgent);
    if (sd >= 0)
        close(sd);
    // Keeps a repeated call from closing a descriptor number that has since been reused.
    sd = -1;
    fflush(stdout);
}

/* one request: every binding of a Get or GetNext answers on its own (the
 * master forms SNMPv1's error status and index from the first without a
 * value); a genErr, and any failure of a Set, stops at that binding */
void process(SNMP_pdu *pdu)
{
    int type = pdu->command, i = 0;
    pdu->errstat = 0;
    pdu->errindex = 0;
    for (SNMP_variable *v = pdu->variables; v; v = v->next_variable) {
        // SNMP counts bindings from 1. If the second of three bindings fails for good, errindex is
        // 2 and the third is not processed.
        i++;
        int st = processreq(v, type);
        if (st == 0)
            continue;
        if (type != SNMP_MSG_SET && st == SNMP_ERR_NOSUCHNAME) {
            // For a Get or GetNext a missing instance concerns this binding alone, so the others
            // are still answered.
            ssa_no_value(v, type);
            continue;
        }
        pdu->errstat = st;
        pdu->errindex = i;
        break;
    }
}

uint32_t ms_per_tick()
{
    const char *e = getenv("MIBAGENTD_TICK_MS");
    long v = e ? atol(e) : 1000;
    // Unset gives 1000. The value is held to 1 to 60000, so "250" gives 250, while "0" or text
    // without a number gives 1. A shorter tick speeds up the whole schedule: at 250 ms the 900
    // ticks take 225 seconds.
    return v < 1 ? 1 : v > 60000 ? 60000 : static_cast<uint32_t>(v);
}

uint64_t now_ms()
{
    struct timespec ts;
    // The monotonic clock does not jump when the system time is set, so ticks are neither lost nor
    // bunched up.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

} // namespace

int main(int argc, char **argv)
{
    if (getuid() != 0) {
        fprintf(stderr, "Not a supersuper,can't execute %s\n", argv[0]);
        return 1;
    }
    int c, any = 0;
    // Silences getopt's own message; the default case prints the usage text instead.
    opterr = 0;
    while ((c = getopt(argc, argv, "iltsad:T:")) != -1) {
        switch (c) {
        case 'i':
            ifstack_flag = 2;
            any = 1;
            break;
        case 'l':
            lec_flag = 5;
            any = 1;
            break;
        case 's':
            sonet_flag = 4;
            any = 1;
            break;
        case 'a':
            atom_flag = 3;
            any = 1;
            break;
        case 't':
            // Does not set any, so -t given alone still enables the four MIBs.
            trapon_flag = 1;
            break;
        case 'd':
            trace_level = atoi(optarg);
            if (trace_level < 0 || trace_level > 4) {
                usage();
                return 1;
            }
            break;
        case 'T':
            myAgent.timeout = atol(optarg);
            break;
        default:
            usage();
            return 1;
        }
    }
    if (optind != argc) {
        usage();
        return 1;
    }
    // Without a MIB option all four are served.
    if (!any) {
        ifstack_flag = 2;
        lec_flag = 5;
        sonet_flag = 4;
        atom_flag = 3;
    }
    // Also applies when -T was given 0 or text without a number, since atol returns 0 for both.
    if (!myAgent.timeout)
        myAgent.timeout = 9000000;
    if (atm_root_trusted("mibagentd", 0) != 0)
        return 1;
    // Read before the fork below, so that a failure still reaches the terminal and the exit
    // status.
    if (readConf(MIBCONF_FILE) != 0) {
        printf("cannot open file %s\n", MIBCONF_FILE);
        return 1;
    }
    mib_tables_init();

    // Level 0 runs as a daemon; levels 1 to 4 stay in the foreground with their output visible.
    if (trace_level == 0) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            return 1;
        }
        if (pid > 0)
            return 0;
        /* descriptors 0 and 1 go to /dev/null, never to a socket or device opened later */
        int n = open("/dev/null", O_RDWR);
        if (n >= 0) {
            dup2(n, 0);
            dup2(n, 1);
            // If a standard descriptor was closed at start, open may have returned 0, 1 or 2, and
            // closing that would undo the redirection.
            if (n > 2)
                close(n);
        }
        // Must come before the socket is created, or it would be closed here as well.
        for (int fd = 3; fd < 60; fd++)
            close(fd);
        // Works because the child of a fork does not lead a process group. The daemon then has no
        // controlling terminal whose hang-up would send it SIGHUP.
        setsid();
    }

    sd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sd < 0) {
        perror("socket");
        return 1;
    }
    struct sockaddr_in me = {};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ml = sizeof(me);
    // The port is left at 0, so the kernel picks a free one; getsockname reads it back for the
    // registration below.
    if (bind(sd, reinterpret_cast<sockaddr *>(&me), sizeof(me)) != 0) {
        perror("bind");
        return 1;
    }
    if (getsockname(sd, reinterpret_cast<sockaddr *>(&me), &ml) != 0)
        perror("getsockname");

    struct in_addr local;
    local.s_addr = htonl(INADDR_LOOPBACK);
    struct timeval one = {1, 0};
    // Waits without limit until the master agent answers on port 161, so the daemon can be started
    // before it.
    while (!SSAAgentIsAlive(&local, 161, nullptr, &one))
        ;
    myAgent.agent_id = SSASubagentOpen(3, "BRV_SSA");
    if (myAgent.agent_id == 0) {
        printf("SSASubagentOpen for BRV_AGENT returned ERROR\n");
        if (trace_level > 0)
            printf("\n");
        return -1;
    }
    if (trace_level > 3)
        printf("SSASubagentOpen successful");
    myAgent.agent_status = SSA_OPER_ACTIVE;
    myAgent.executable = "mibagentd";
    myAgent.name = "BRV_SSA";
    myAgent.watch_dog_time = 15;
    myAgent.address.sin_family = AF_INET;
    // Already in network byte order, as getsockname returned it, so it is copied unchanged.
    myAgent.address.sin_port = me.sin_port;
    if (get_my_ip_address(&myAgent.address.sin_addr, error_label) != 0) {
        printf("get_my_ip_address() failed while populating Agent structure\n");
        return 1;
    }
    myAgent.first_manager_area = &sonetSubTree;
    if (SSARegSubagent(&myAgent) == 0) {
        printf("error while registering BRV_SSA");
        if (trace_level > 0)
            printf("\n");
        return 1;
    }
    // Until now SIGHUP had its default action and would simply end the process. From here on it
    // asks for an orderly shutdown.
    struct sigaction sa = {};
    sa.sa_handler = on_hup;
    sigaction(SIGHUP, &sa, nullptr);

    // Filled in after the agent is open and active, because each subtree takes over its agent_id.
    fill_subtree(&sonetSubTree, 1, {1, 3, 6, 1, 2, 1, 10, 39});
    fill_subtree(&ifStackSubTree, 2, {1, 3, 6, 1, 2, 1, 31, 1});
    fill_subtree(&atomSubTree, 3, {1, 3, 6, 1, 2, 1, 37});
    fill_subtree(&trapSubTree, 4, {1, 3, 6, 1, 4, 1, ATM_ENTERPRISE});
    fill_subtree(&lecSubTree, 5, {1, 3, 6, 1, 4, 1, 353});
    if (sonet_flag)
        mib_register(&sonetSubTree, "Sonet subtree registered \n", "SSARegsonetSubTree returned error\n");
    if (ifstack_flag)
        mib_register(&ifStackSubTree, "ifStack subtree registered \n", "ifStack subtree returned error\n");
    if (atom_flag)
        mib_register(&atomSubTree, "Atom subtree registered \n", "SSARegatomSubTree returned error\n");
    // Registered whatever the options are, unlike the other four.
    mib_register(&trapSubTree, "trap subtree registered \n", "SSARegtrapSubTree returned error\n");
    if (lec_flag)
        mib_register(&lecSubTree, "Lec subtree registered \n", "SSAReglecSubTree returned error\n");

    // Runs after registration, which is why a failed step in it calls deRegisterSubtree.
    agent_init();
    // init_ifstack maps the LECs too, but it is skipped when ifstack_flag is off. The LEC handlers
    // and lec_Timefunc need the mapping in either case.
    if (lec_flag && Lec2ifIndex() < 0) {
        deRegisterSubtree(5);
        lec_flag = 0;
    }
    fflush(stdout);

    uint32_t tick = ms_per_tick();
    uint64_t next = now_ms() + tick;
    for (;;) {
        // Checked on every pass, ahead of the tick and the wait.
        if (hup) {
            agent_end();
            return 0;
        }
        uint64_t now = now_ms();
        if (now >= next) {
            agent_loop();
            // Adding to the old deadline keeps the rate from drifting. With a tick of 1000 and
            // next at 5000, running at 5200 gives 6000. At 7500 the sum 6000 is already past, so
            // next becomes 8500 and the missed ticks are dropped.
            next += tick;
            if (next < now)
                next = now + tick;
            continue;
        }
        // next is later than now at this point and at most one tick away, so the timeout is
        // positive and fits an int.
        int r = ssa_wait(static_cast<int>(next - now));
        // The session with the master agent is gone, so the process ends without the
        // deregistration in agent_end.
        if (r < 0) {
            printf("error_label from snmp_pdu_recv = %s\n", "master agent closed the session");
            fflush(stdout);
            return 1;
        }
        if (r == 0)
            continue;
        struct sockaddr_in from;
        SNMP_pdu *pdu = snmp_pdu_receive(sd, &from, error_label);
        // A message that cannot be received or parsed gets no reply, and the loop carries on.
        if (!pdu) {
            printf("error_label from snmp_pdu_recv = %s\n", error_label);
            continue;
        }
        if (trace_level == 4)
            trace_snmp_pdu(pdu);
        // Writes the answers into the same PDU, which is then sent back to the address it came
        // from. That is why it is traced once before and once after.
        process(pdu);
        if (trace_level == 4)
            trace_snmp_pdu(pdu);
        if (snmp_pdu_send(sd, &from, pdu, error_label) != 0)
            printf("error_label from snmp_pdu_send = %s\n", error_label);
        fflush(stdout);
    }
}
