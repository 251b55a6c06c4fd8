/*
 * Interface indexes of the adapters' sublayers (bx<n>: adapter n / 32, 0 ATM,
 * 1 SONET path, 2 SONET line) and of the LAN Emulation clients (lanmux<PPA>),
 * taken from the kernel's interface list, and ifStackTable over them.
 */
#include <ctype.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <algorithm>
#include <vector>

#include "mibagent.h"

// Highest kernel index seen by the last iflist call, not a count of interfaces. It is the upper
// bound of the index loops in var_ifstack and var_lecMapping.
int ifinterfaces;
// Indexed by adapter number. A 0 means the adapter has no such interface; kernel indexes start at
// 1, so 0 cannot clash with a real one.
int atmindex[MAX_ADAPTERS], sonetpathindex[MAX_ADAPTERS], sonetlineindex[MAX_ADAPTERS];
int active_atm_interfaces, active_sonetpath_interfaces, active_sonetline_interfaces;
// Indexed by PPA. Once Lec2ifIndex has run, lecMapping holds -1 where there is no interface, and
// laststatus uses 1 for up and 2 for down. active_lec_interfaces is the highest PPA plus one, so
// loops below it must still skip the holes.
int lecMapping[MAX_PPA], laststatus[MAX_PPA], active_lec_interfaces;

namespace
{

struct ifent {
    int index;
    std::string name;
    int up;
};

/* every interface of the namespace with its kernel index; -1 when the list cannot be read */
int iflist(std::vector<ifent> &out)
{
    out.clear();
    struct if_nameindex *ni = if_nameindex();
    if (!ni) {
        perror("ioctl");
        return -1;
    }
    // The socket carries no traffic; SIOCGIFFLAGS just needs a descriptor to be issued on.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        perror("socket");
        if_freenameindex(ni);
        return -1;
    }
    int rc = 0;
    ifinterfaces = 0;
    // if_nameindex ends its array with an entry whose index is 0.
    for (struct if_nameindex *i = ni; i->if_index; i++) {
        struct ifreq ifr = {};
        snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", i->if_name);
        int up = 0;
        // When the flags cannot be read the interface is still listed, as down, and the result
        // becomes -1. A caller can therefore get -1 together with a filled list.
        if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0)
            up = (ifr.ifr_flags & IFF_UP) != 0;
        else
            rc = -1;
        out.push_back({static_cast<int>(i->if_index), i->if_name, up});
        if (static_cast<int>(i->if_index) > ifinterfaces)
            ifinterfaces = static_cast<int>(i->if_index);
    }
    close(s);
    if_freenameindex(ni);
    if (rc)
        perror("ioctl");
    return rc;
}

/* the number after prefix when the rest is 1-3 digits, else -1 */
int suffix_num(const std::string &name, const char *prefix, size_t maxdigits)
{
    // The digit limit also keeps atoi in range. With prefix bx, "bx33" gives 33, while "bx",
    // "bx1234" and "bx3a" give -1.
    size_t p = strlen(prefix);
    if (name.compare(0, p, prefix) != 0 || name.size() == p || name.size() - p > maxdigits)
        return -1;
    for (size_t i = p; i < name.size(); i++)
        if (!isdigit(static_cast<unsigned char>(name[i])))
            return -1;
    return atoi(name.c_str() + p);
}

/* a LEC PPA when name is lanmux + 1-3 digits of adapter < 8 and unit < 16 */
int lec_ppa(const std::string &name)
{
    // A PPA is adapter * 32 + unit. lanmux35 is adapter 1, unit 3; lanmux20 is refused because its
    // unit would be 20.
    int ppa = suffix_num(name, "lanmux", 3);
    if (ppa < 0 || ppa / 32 >= MAX_ADAPTERS || ppa % 32 >= 16)
        return -1;
    return ppa;
}

int run(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The pointers refer to the child's own copy of args, which lives until exec replaces the
        // process. No shell is involved, so the arguments are passed on unsplit.
        std::vector<char *> av;
        for (const auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp(av[0], av.data());
        // Reached when exec fails. _exit leaves the stdio buffers inherited from the parent
        // unflushed, so pending output is not written twice; the parent sees 127 as a failure.
        _exit(127);
    }
    int st;
    if (waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return -1;
    return 0;
}

std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const auto &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

} // namespace

int create_interface(void)
{
    // A failed ip command is reported on stderr and does not change the result. -1 means that the
    // board mask or the interface count could not be had, and agent_init then turns the SONET and
    // ATM parts off.
    int mask = get_brds_mask();
    if (mask < 0 || get_numInterfaces() < 0)
        return -1;
    for (int a = 0; a < MAX_ADAPTERS; a++) {
        if (!(mask & (1 << a)))
            continue;
        for (int s = 0; s < 3; s++) {
            int n = a * 32 + s;
            std::string dev = "bx" + std::to_string(n);
            std::vector<std::string> plumb = {"ip", "tuntap", "add", "dev", dev, "mode", "tap"};
            if (run(plumb) != 0) {
                fprintf(stderr, "ifconfig of SONET PATH interface failed for: %s \n", joined(plumb).c_str());
                continue;
            }
            std::vector<std::string> addr = {"ip", "addr", "add", "0.0.0." + std::to_string(n + 1) + "/24", "dev", dev};
            if (run(addr) != 0)
                fprintf(stderr, "ifconfig for: %s failed\n", joined(addr).c_str());
        }
    }
    return 1;
}

int get_link_ifindex_map(int sublayer, int *map, int *count)
{
    for (int i = 0; i < MAX_ADAPTERS; i++)
        map[i] = 0;
    *count = 0;
    std::vector<ifent> l;
    // A list that merely lacks some flags is good enough, since the map uses names and indexes
    // alone.
    if (iflist(l) != 0 && l.empty())
        return -1;
    for (const ifent &e : l) {
        int n = suffix_num(e.name, "bx", 3);
        if (n < 0 || n % 32 != sublayer || n / 32 >= MAX_ADAPTERS)
            continue;
        // For sublayer 1, bx33 has 33 % 32 = 1 and its index goes to map[1].
        map[n / 32] = e.index;
        (*count)++;
    }
    return 1;
}

int Lec2ifIndex(void)
{
    // Cleared before the list is read, so that a failure leaves no stale mapping behind.
    for (int i = 0; i < MAX_PPA; i++)
        lecMapping[i] = -1;
    active_lec_interfaces = 0;
    std::vector<ifent> l;
    if (iflist(l) != 0)
        return -1;
    for (const ifent &e : l) {
        int ppa = lec_ppa(e.name);
        if (ppa < 0)
            continue;
        // With lanmux35 as the sole client this becomes 36, so that loops from 0 reach PPA 35.
        if (ppa >= active_lec_interfaces)
            active_lec_interfaces = ppa + 1;
        laststatus[ppa] = e.up ? 1 : 2;
        lecMapping[ppa] = e.index;
    }
    return 1;
}

int get_ifadminstatus(int *status)
{
    // 0 marks a PPA without an interface. lec_Timefunc acts on 1 and 2, so such a PPA causes no
    // change there.
    for (int i = 0; i < MAX_PPA; i++)
        status[i] = 0;
    std::vector<ifent> l;
    int rc = iflist(l);
    for (const ifent &e : l) {
        int ppa = lec_ppa(e.name);
        if (ppa < 0)
            continue;
        status[ppa] = e.up ? 1 : 2;
        printf("ifAdminstatus= %d \n", status[ppa]);
    }
    if (rc != 0)
        printf("cannot get ifadmin status\n");
    return rc == 0 ? 1 : -1;
}

int init_ifstack(void)
{
    // agent_init calls this after the SONET and ATM initialisation, which may have cleared their
    // flags; the maps of a part that is off are then filled here, because lower_of needs them.
    if (!sonet_flag) {
        if (get_link_ifindex_map(2, sonetlineindex, &active_sonetline_interfaces) < 0) {
            printf("cannot obtain sonetlineindexindex mapping\n");
            return -1;
        }
        if (get_link_ifindex_map(1, sonetpathindex, &active_sonetpath_interfaces) < 0) {
            printf("cannot obtain sonetpathindex mapping\n");
            return -1;
        }
    }
    if (!atom_flag && get_link_ifindex_map(0, atmindex, &active_atm_interfaces) < 0)
        return -1;
    return Lec2ifIndex();
}

namespace
{

/* the lower layer of interface h, -1 when h is no stacked interface */
int lower_of(int h)
{
    // Say adapter 0 has bx0 = 10, bx1 = 11 and bx2 = 12. Then 10 gives 11, 11 gives 12, 12 gives 0
    // (nothing below), and a lanmux3 interface gives 10. If the layer below is missing the result
    // is -1 and var_ifstack leaves the row out. The h > 0 tests keep an empty map slot from
    // matching.
    for (int a = 0; a < MAX_ADAPTERS; a++) {
        if (h == atmindex[a] && h > 0)
            return sonetpathindex[a] > 0 ? sonetpathindex[a] : -1;
        if (h == sonetpathindex[a] && h > 0)
            return sonetlineindex[a] > 0 ? sonetlineindex[a] : -1;
        if (h == sonetlineindex[a] && h > 0)
            return 0;
        for (int u = 0; u < 16; u++)
            if (lecMapping[a * 32 + u] == h)
                return atmindex[a] > 0 ? atmindex[a] : -1;
    }
    return -1;
}

} // namespace

u_char *var_ifstack(mib_var *vp, oid *name, size_t *length, int exact, size_t *var_len, WriteMethod **)
{
    if (vp->magic != 3) /* only ifStackStatus has a value */
        return nullptr;
    /* higher layer 0: every LEC interface, in ascending ifIndex */
    std::vector<int> lecs;
    for (int p = 0; p < MAX_PPA; p++)
        if (lecMapping[p] > 0)
            lecs.push_back(lecMapping[p]);
    // lecMapping is ordered by PPA, which need not follow ifIndex. A GetNext takes the first row
    // that mib_instance accepts, so candidates must be offered in ascending order.
    std::sort(lecs.begin(), lecs.end());
    for (int l : lecs) {
        oid idx[2] = {0, static_cast<oid>(l)};
        if (mib_instance(vp, name, length, exact, idx, 2))
            goto found;
    }
    // These rows follow the ones with higher layer 0, since their first index starts at 1.
    for (int h = 1; h <= ifinterfaces; h++) {
        int lo = lower_of(h);
        if (lo < 0)
            continue;
        oid idx[2] = {static_cast<oid>(h), static_cast<oid>(lo)};
        if (mib_instance(vp, name, length, exact, idx, 2))
            goto found;
    }
    return nullptr;
found:
    // 1 is the RowStatus value active. The value sits in a shared variable and lasts until the
    // next handler overwrites it.
    long_return = 1;
    *var_len = sizeof(long);
    return reinterpret_cast<u_char *>(&long_return);
}
