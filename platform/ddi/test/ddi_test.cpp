// STREAMS primitives, locks, timeouts, kernel memory and the log of the kernel
// services, run in-process on the virtual clock.
#include "kddi_impl.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Panics of the death tests are logged under a temporary root of this run, not
// in the machine's /var/adm; the death-test children inherit it.
struct TempRoot : ::testing::Environment {
    std::string dir;
    void SetUp() override
    {
        // A root given from outside is kept. dir then stays empty, which tells TearDown to delete
        // nothing, so a death-test child that finds the variable set does not remove its parent's
        // directory.
        if (getenv("ATM_ROOT"))
            return;
        char tmpl[] = "/tmp/dditestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("ATM_ROOT", tmpl, 1);
        ddi_set_root(nullptr);
    }
    void TearDown() override
    {
        if (dir.empty())
            return;
        // The log is reset while its directory still exists, because the reset may still write
        // open counts.
        ddi_reset_log();
        (void)!system(("rm -rf " + dir).c_str());
    }
};
// Registered during static initialisation, before the tests run. googletest owns the object from
// then on and deletes it.
const auto *temp_root = ::testing::AddGlobalTestEnvironment(new TempRoot);

// Builds a message of one block without the terminating zero, so "abc" gives 3 bytes between
// b_rptr and b_wptr. The caller frees it or hands it to a queue.
mblk_t *msg(const char *s, unsigned char type = M_DATA)
{
    size_t n = strlen(s);
    mblk_t *mp = allocb(n, BPRI_MED);
    memcpy(mp->b_wptr, s, n);
    mp->b_wptr += n;
    mp->b_datap->db_type = type;
    return mp;
}
// Joins the unread bytes of the blocks along b_cont, so a chain of "abc" and "def" reads "abcdef".
// A null message gives an empty string.
std::string text(mblk_t *mp)
{
    std::string s;
    for (; mp; mp = mp->b_cont)
        s.append(reinterpret_cast<char *>(mp->b_rptr), size_t(MBLKL(mp)));
    return s;
}
} // namespace

TEST(Mblk, DupSharesAndCopyIsPrivate)
{
    mblk_t *a = msg("abc");
    linkb(a, msg("def"));
    // dupmsg makes new message blocks over the same data blocks, so the reference count is 2 while
    // both messages live and falls to 1 once a is freed.
    mblk_t *d = dupmsg(a);
    EXPECT_EQ(a->b_datap, d->b_datap);
    EXPECT_EQ(a->b_datap->db_ref, 2);
    mblk_t *c = copymsg(a);
    c->b_rptr[0] = 'X';
    EXPECT_EQ(text(a), "abcdef");
    EXPECT_EQ(text(c), "Xbcdef");
    freemsg(a);
    EXPECT_EQ(d->b_datap->db_ref, 1);
    EXPECT_EQ(text(d), "abcdef");
    freemsg(d);
    freemsg(c);
}

TEST(Mblk, SizesPullupAndAdjust)
{
    mblk_t *p = msg("hd", M_PROTO);
    linkb(p, msg("12"));
    linkb(p, msg("345"));
    // msgdsize counts only the data blocks, 2 + 3 = 5, while msgsize adds the 2 bytes of the
    // protocol block.
    EXPECT_EQ(msgdsize(p), 5u);
    EXPECT_EQ(msgsize(p), 7u);
    // pullupmsg joins only blocks of the first block's type.
    EXPECT_EQ(pullupmsg(p, 3), 0);
    // Splits off the protocol block, leaving "12" and "345" as a message of their own that can be
    // pulled up and has to be freed separately.
    mblk_t *d = unlinkb(p);
    // The first block must take "12" and the first two bytes of "345". The "5" stays in the chain,
    // so the text as a whole is unchanged.
    ASSERT_EQ(pullupmsg(d, 4), 1);
    EXPECT_EQ(MBLKL(d), 4);
    EXPECT_EQ(text(d), "12345");
    // A length of -1 asks for the whole message in one block. The result is a new message and d
    // stays valid, so both are freed below.
    mblk_t *m = msgpullup(d, -1);
    EXPECT_EQ(MBLKL(m), 5);
    EXPECT_EQ(m->b_cont, nullptr);
    // The cases run in order on the same message, each starting from what the last one left. 2
    // trims the front of "12345", -1 trims one byte off the tail, 5 is more than the 2 bytes left
    // and must change nothing, and -2 empties the message.
    struct {
        ssize_t len;
        int ok;
        const char *left;
    } cases[] = {{2, 1, "345"}, {-1, 1, "34"}, {5, 0, "34"}, {-2, 1, ""}};
    for (auto &c : cases) {
        EXPECT_EQ(adjmsg(m, c.len), c.ok) << c.len;
        EXPECT_EQ(text(m), c.left) << c.len;
    }
    freemsg(p);
    freemsg(d);
    freemsg(m);
}

TEST(Mblk, FailHookAndCopyKeepsHeadRoom)
{
    // Both allocators draw on the same count: allocb uses up the first failure, kmem_alloc the
    // second, and the third allocation succeeds.
    ddi_fail_allocs(2);
    EXPECT_EQ(allocb(10, BPRI_MED), nullptr);
    EXPECT_EQ(kmem_alloc(10, KM_NOSLEEP), nullptr);
    mblk_t *a = allocb(32, BPRI_MED);
    ASSERT_NE(a, nullptr);
    // Moving both pointers keeps the message empty but leaves 12 bytes free in front, which copyb
    // has to preserve in the copy.
    a->b_rptr = a->b_wptr = a->b_datap->db_base + 12;
    *a->b_wptr++ = 'z';
    mblk_t *c = copyb(a);
    EXPECT_EQ(MBLKHEAD(c), 12);
    freemsg(a);
    freemsg(c);
}

// Three queues in a row on one stream record: up -> mid -> down, where only up
// and down have service procedures.
namespace
{
int ran_up, ran_down;
// The service procedures only count their runs and leave the messages queued, so each test decides
// itself when a queue drains.
int srv_up(queue_t *) { return ++ran_up; }
int srv_down(queue_t *q) { return ++ran_down; }
// The last two numbers are the high and low water marks in bytes, 10 and 4. The message lengths in
// the flow-control tests are chosen against them.
module_info mi = {1, "t", 0, 1024, 10, 4};
qinit with_srv_up = {nullptr, srv_up, nullptr, nullptr, nullptr, &mi, nullptr};
qinit no_srv = {nullptr, nullptr, nullptr, nullptr, nullptr, &mi, nullptr};
qinit with_srv_down = {nullptr, srv_down, nullptr, nullptr, nullptr, &mi, nullptr};

struct Chain : ::testing::Test {
    kstream_queues s;
    queue_t *up, *mid, *down;
    void SetUp() override
    {
        ran_up = ran_down = 0;
        ddi_stream_queues_init(&s, &no_srv, &with_srv_up, &no_srv, &with_srv_down);
        up = &s.q[KSQ_HEAD_W];
        down = &s.q[KSQ_DRV_W];
        mid = &s.q[KSQ_HEAD_R]; // used as a plain write-side queue in between
        mid->q_flag &= ~QREADR;
        // These links replace the ones made by the init call, so a flow-control check from up has
        // to pass mid before it reaches down.
        up->q_next = mid;
        mid->q_next = down;
    }
    void TearDown() override
    {
        // The queues live inside the fixture. They must be emptied and taken off the run list
        // before it is destroyed, or the list would keep pointers to dead queues.
        for (queue_t &q : s.q) {
            flushq(&q, FLUSHALL);
            ddi_queue_unschedule(&q);
        }
        ddi_reset_queues();
    }
};
} // namespace

TEST_F(Chain, HighPriorityGoesAheadAndRunsFromTheRunList)
{
    // With noenable set, ordinary messages do not schedule down, so the QENAB seen later can only
    // come from the high-priority ones.
    noenable(down);
    putq(down, msg("a"));
    putq(down, msg("b"));
    EXPECT_FALSE(down->q_flag & QENAB);
    putq(down, msg("P", M_PCPROTO));
    putq(down, msg("Q", M_PCPROTO));
    EXPECT_TRUE(down->q_flag & QENAB); // high priority enables despite noenable
    EXPECT_EQ(ran_down, 0);            // not run recursively
    // Two high-priority messages still give a single run, since a queue already marked QENAB is
    // not scheduled twice.
    EXPECT_EQ(ddi_run_queues(), 1);
    EXPECT_EQ(ran_down, 1);
    std::string order;
    // High-priority messages come out first, and within each class the order of arrival holds.
    while (mblk_t *m = getq(down)) {
        order += text(m);
        freemsg(m);
    }
    EXPECT_EQ(order, "PQab");
}

TEST_F(Chain, FullQueueBackEnablesNearestServiceUpstream)
{
    noenable(down);
    EXPECT_TRUE(canputnext(up));
    putq(down, msg("0123456789")); // 10 bytes = hiwat
    EXPECT_TRUE(down->q_flag & QFULL);
    EXPECT_FALSE(canputnext(up)); // mid has no service: down decides
    // The refused canputnext leaves this mark to say that someone upstream is waiting. It is what
    // makes the later getq enable up.
    EXPECT_TRUE(down->q_flag & QWANTW);
    putq(down, msg("xy"));
    freemsg(getq(down)); // 2 bytes left: below the low-water mark of 4
    EXPECT_FALSE(down->q_flag & QFULL);
    ddi_run_queues();
    EXPECT_EQ(ran_up, 1); // skipped mid, enabled up
    EXPECT_FALSE(down->q_flag & QWANTW);
}

TEST_F(Chain, NoBackEnableWhileAboveLowWater)
{
    noenable(down);
    putq(down, msg("0123456789"));
    putq(down, msg("abcdef"));
    // Besides reporting the full queue, the refused call leaves the mark that a writer is waiting,
    // without which the last getq would enable nobody.
    EXPECT_FALSE(canput(down));
    freemsg(getq(down)); // 6 bytes left: not full, above lowat
    EXPECT_TRUE(canput(down));
    ddi_run_queues();
    EXPECT_EQ(ran_up, 0);
    // The count falls from 6 to 0, through the low-water mark, and only now is up enabled.
    freemsg(getq(down));
    ddi_run_queues();
    EXPECT_EQ(ran_up, 1);
}

TEST_F(Chain, InsqKeepsPriorityAndFlushKeepsControl)
{
    noenable(down);
    mblk_t *a = msg("a"), *p = msg("P", M_PCPROTO);
    putq(down, a);
    EXPECT_EQ(insq(down, a, msg("b")), 1); // before a
    mblk_t *r = msg("R", M_PCPROTO);
    // A null position means the end of the queue. A refused message is not taken over, so the test
    // still owns r and frees it.
    EXPECT_EQ(insq(down, nullptr, r), 0); // would stand behind ordinary messages
    freemsg(r);
    putq(down, p);
    putq(down, msg("c", M_CTL));
    // FLUSHDATA drops data and protocol messages, here b, a and P, while the M_CTL message stays.
    // The pointers a and p are dead from here on.
    flushq(down, FLUSHDATA);
    std::string left;
    while (mblk_t *m = getq(down)) {
        left += text(m);
        freemsg(m);
    }
    EXPECT_EQ(left, "c");
}

TEST(Locks, ReportedFaultsAbort)
{
    // The threadsafe style starts the test program afresh for each expected death, which matters
    // in a process that also creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            kmutex_t m{};
            mutex_init(&m, "t", MUTEX_DRIVER, nullptr);
            mutex_enter(&m);
            mutex_enter(&m);
        },
        "recursive enter");
    // The mutex is held, but by a different thread than the one that exits it, so the check has to
    // compare owners and not just look for a held lock.
    EXPECT_DEATH(
        {
            kmutex_t m{};
            mutex_init(&m, "t", MUTEX_DRIVER, nullptr);
            mutex_enter(&m);
            std::thread t([&] { mutex_exit(&m); });
            t.join();
        },
        "not held by the caller");
    EXPECT_DEATH(
        {
            kmutex_t m{};
            mutex_init(&m, "t", MUTEX_DRIVER, nullptr);
            mutex_enter(&m);
            mutex_destroy(&m);
        },
        "is held");
    // A reader that asks for the write lock would wait for itself forever, so this has to be
    // reported instead of blocking.
    EXPECT_DEATH(
        {
            krwlock_t l{};
            rw_init(&l, "t", RW_DRIVER, nullptr);
            rw_enter(&l, RW_READER);
            rw_enter(&l, RW_WRITER);
        },
        "recursive enter");
    EXPECT_DEATH(
        {
            krwlock_t l{};
            rw_init(&l, "t", RW_DRIVER, nullptr);
            rw_exit(&l);
        },
        "not held");
}

TEST(Locks, OwnershipAndTry)
{
    kmutex_t m{};
    mutex_init(&m, "t", MUTEX_DRIVER, nullptr);
    EXPECT_NE(m.km_handle, 0u);
    EXPECT_FALSE(mutex_owned(&m));
    mutex_enter(&m);
    EXPECT_TRUE(mutex_owned(&m));
    int other = -1;
    // The attempt comes from a second thread, where the mutex is held by someone else. Starting at
    // -1 shows that the 0 was really stored by the call.
    std::thread([&] { other = mutex_tryenter(&m); }).join();
    EXPECT_EQ(other, 0);
    mutex_exit(&m);
    mutex_destroy(&m);
    krwlock_t l{};
    rw_init(&l, "t", RW_DRIVER, nullptr);
    rw_enter(&l, RW_READER);
    int r = -1, w = -1;
    // Readers share the lock, so the first attempt succeeds. It is released at once, so that the
    // writer's attempt fails only because of the main thread's read lock.
    std::thread([&] {
        r = rw_tryenter(&l, RW_READER);
        if (r)
            rw_exit(&l);
        w = rw_tryenter(&l, RW_WRITER);
    }).join();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(w, 0);
    rw_exit(&l);
    rw_destroy(&l);
}

namespace
{
// Each callback appends its letter, so the string records both which timeouts fired and in what
// order.
std::string fired;
void fire(void *arg) { fired += static_cast<const char *>(arg); }
} // namespace

TEST(Timeouts, VirtualClockOrderAndCancel)
{
    // Sets lbolt to 0, so the tick counts given below are also the absolute due ticks.
    ddi_clock_init(1);
    fired.clear();
    timeout_id_t a = timeout(fire, (void *)"a", 5);
    timeout_id_t b = timeout(fire, (void *)"b", 2);
    timeout_id_t c = timeout(fire, (void *)"c", 9);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    ddi_clock_advance(3, nullptr);
    EXPECT_EQ(fired, "b");
    EXPECT_EQ(lbolt, 3);
    EXPECT_EQ(untimeout(b), -1); // already fired
    EXPECT_EQ(untimeout(c), 6);  // remaining ticks
    // Moves the clock from 3 to 13, past the due ticks of both a and c, but c was cancelled and
    // must not fire.
    ddi_clock_advance(10, nullptr);
    EXPECT_EQ(fired, "ba");
    EXPECT_EQ(untimeout(0), -1);
    struct {
        clock_t_k usec, ticks;
    } conv[] = {{0, 0}, {1, 1}, {10000, 1}, {10001, 2}, {1000000, 100}};
    for (auto &cv : conv)
        EXPECT_EQ(drv_usectohz(cv.usec), cv.ticks) << cv.usec;
    ddi_reset_timers();
}

TEST(Kmem, RegistryBoundsWhatTheReaderMayReach)
{
    char *p = static_cast<char *>(kmem_zalloc(64, KM_SLEEP));
    static char region[32];
    // Registering the name also makes these 32 bytes reachable for the address checks below,
    // although they are not from kmem_alloc.
    ksym_register("test_sym", region, sizeof region);
    uintptr_t a;
    size_t l;
    ASSERT_EQ(ddi_ksym_lookup("test_sym", &a, &l), 0);
    EXPECT_EQ(a, uintptr_t(region));
    EXPECT_EQ(ddi_ksym_lookup("nothing", &a, &l), -1);
    // The whole range has to lie inside one known area. One byte at offset 63 of the 64 fits, two
    // bytes run over the end, and a range starting one byte early fails as well. A stack variable
    // and address 0 belong to no area.
    struct {
        uintptr_t addr;
        size_t len;
        int ok;
    } cases[] = {
        {uintptr_t(p), 64, 1},      {uintptr_t(p) + 63, 1, 1},      {uintptr_t(p) + 63, 2, 0}, {uintptr_t(p) - 1, 2, 0},
        {uintptr_t(region), 32, 1}, {uintptr_t(region) + 1, 32, 0}, {uintptr_t(&a), 4, 0},     {0, 4, 0}};
    for (auto &c : cases)
        EXPECT_EQ(ddi_mem_reachable(c.addr, c.len), c.ok) << c.addr - uintptr_t(p) << "+" << c.len;
    kmem_free(p, 64);
    // Only the address is used here, not the freed memory: a freed block must leave the registry.
    EXPECT_EQ(ddi_mem_reachable(uintptr_t(p), 1), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The size passed to kmem_free has to match the allocation, so freeing 8 bytes as 9 panics.
    EXPECT_DEATH(kmem_free(kmem_alloc(8, KM_SLEEP), 9), "bad free");
    ddi_reset_kmem();
}

TEST(Log, PrefixesAndPrivilege)
{
    char tmpl[] = "/tmp/ddilogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ddi_set_root(tmpl);
    // The leading '!' or '^' does not reach the file, and a missing newline is added but an
    // existing one is not doubled. CE_CONT text gets neither prefix nor newline, so the last two
    // calls form one line.
    cmn_err(CE_NOTE, "!note %d", 1);
    cmn_err(CE_WARN, "^warn\n");
    cmn_err(CE_CONT, "raw");
    cmn_err(CE_CONT, " more\n");
    std::ifstream f(std::string(tmpl) + "/var/adm/messages");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "NOTICE: note 1\nWARNING: warn\nraw more\n");
    // A zeroed credential has uid 0. The other one is set off by one from the uid of this process,
    // so it matches neither root nor the caller.
    cred_t root{}, other{};
    other.cr_uid = getuid() + 1;
    cred_t me{};
    me.cr_uid = getuid();
    EXPECT_EQ(drv_priv(&root), 0);
    EXPECT_EQ(drv_priv(&me), 0);
    EXPECT_EQ(drv_priv(&other), EPERM);
    ddi_reset_log();
    ddi_set_root(nullptr);
    std::string cmd = std::string("rm -rf ") + tmpl;
    (void)!system(cmd.c_str());
}

// The lines of the log under root, and how many of them hold a text.
std::vector<std::string> log_lines(const char *root)
{
    // A log that cannot be opened gives an empty list, on which lines.at(0) throws and fails the
    // test.
    std::ifstream f(std::string(root) + "/var/adm/messages");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        lines.push_back(l);
    return lines;
}

long count_with(const std::vector<std::string> &lines, const char *s)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(s) != l.npos; });
}

// Lines about a peer's input at any level, CE_CONT too, are limited per
// source and shape: a peer varying the numbers (hex with letters too) is one
// kind; another source and the module's own CE_CONT lines are not silenced.
TEST(Log, APeersContinuationLinesAreLimited)
{
    char tmpl[] = "/tmp/ddicontXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ddi_set_root(tmpl);
    // Only the addresses of these two serve, as the identity of the source; their values are never
    // read.
    int port0, port1;
    for (int i = 0; i < 3000; ++i)
        ddi_log_from(&port0, CE_CONT, "clip_pkt_rx: (vci=%d type=0x%2x) bad SNAP dsap=0x%2x\n", i, i & 0xff,
                     (i * 7) & 0xff);
    ddi_log_from(&port1, CE_CONT, "clip_pkt_rx: (vci=%d type=0x%2x) bad SNAP dsap=0x%2x\n", 9, 0xab, 0xcd);
    for (int i = 0; i < 3; ++i)
        cmn_err(CE_CONT, "own line %d\n", i);
    // Has to come before the file is read, because counts still open are written only now.
    ddi_reset_log();
    std::vector<std::string> lines = log_lines(tmpl);
    auto count = [&](const char *s) { return count_with(lines, s); };
    // The first line of a kind is written unchanged. %2x pads a single digit with a space, hence
    // "0x 0".
    EXPECT_EQ(lines.at(0), "clip_pkt_rx: (vci=0 type=0x 0) bad SNAP dsap=0x 0");
    // Two lines per window leave room for a slow loop that touches four windows.
    EXPECT_LE(count("bad SNAP"), 8) << "a line and a count per window";
    EXPECT_GE(count("more like this within 1000 ms]"), 1);
    EXPECT_EQ(count("clip_pkt_rx: (vci=9 type=0xab) bad SNAP dsap=0xcd"), 1) << "another port";
    EXPECT_EQ(count("own line"), 3);
    ddi_set_root(nullptr);
    std::string cmd = std::string("rm -rf ") + tmpl;
    (void)!system(cmd.c_str());
}

// A flood of one warning (any numbers) costs a few lines and a count; other
// warnings and a peer's own faults are counted apart, and texts keep their words.
TEST(Log, RepeatedWarningsAreCountedNotWritten)
{
    char tmpl[] = "/tmp/ddifloodXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ddi_set_root(tmpl);
    int peer_a, peer_b;
    // The two floods alternate, so comparing a line with the one just before it would not be
    // enough: each kind needs its own count.
    for (int i = 0; i < 5000; ++i) {
        cmn_err(CE_WARN, "lanmux: bad message type %d, length %d", i, i * 3);
        ddi_warn_from(&peer_a, "host: lanmux: short record from pid %d", 7);
    }
    // Same shape as the flood from peer_a, but from a source not seen before, so it has to be
    // written at once.
    ddi_warn_from(&peer_b, "host: lanmux: short record from pid %d", 8);
    cmn_err(CE_NOTE, "something else");
    ddi_reset_log(); // writes the counts still open
    std::vector<std::string> lines = log_lines(tmpl);
    auto count = [&](const char *s) { return count_with(lines, s); };
    // (a slow run may cross into a second window: a line and a count more)
    EXPECT_LE(lines.size(), 24u);
    EXPECT_EQ(lines.at(0), "WARNING: lanmux: bad message type 0, length 0");
    EXPECT_EQ(lines.at(1), "WARNING: host: lanmux: short record from pid 7");
    EXPECT_LE(count("WARNING: host: lanmux: short record from pid 7"), 4);
    // The count line repeats the text and goes on with a bracket, which tells it apart from the
    // first, plain line.
    EXPECT_GE(count("WARNING: host: lanmux: short record from pid 7 ["), 1) << "its count";
    EXPECT_EQ(count("WARNING: host: lanmux: short record from pid 8"), 1) << "another peer is not silenced";
    EXPECT_EQ(count("NOTICE: something else"), 1);
    // At least one count for each of the two floods.
    EXPECT_GE(count("more like this within 1000 ms]"), 2);
    ddi_set_root(nullptr);
    std::string cmd = std::string("rm -rf ") + tmpl;
    (void)!system(cmd.c_str());
}
