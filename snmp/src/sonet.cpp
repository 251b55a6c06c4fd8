/*
 * SONET MIB: the medium table and the current and interval counters of
 * section, line, far-end line, path and far-end path, as differences of the
 * adapters' SUNI statistics against a snapshot taken at each interval start.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mibagent.h"

namespace
{

// Capacity of each ring in intervals; init_sonet replaces this start value with what
// get_sonet_intervals returns before any ring is allocated.
int valid_intervals = 32;
int completed; /* intervals completed, up to valid_intervals */
// The ring slot the next finished interval goes into, shared by the adapters, so the latest
// finished interval sits one slot before it.
int write_index;
// Statistics at the start of the running interval. Current values are a fresh read minus this, so
// a word at 120 with a snapshot of 100 is reported as 20.
suni_stats_t snapshot[MAX_ADAPTERS];
uint32_t *ring[MAX_ADAPTERS]; /* valid_intervals x 20 words per adapter with a line */

/* ring word order: section 26-29, line 31-34, far-end line 39-42, path 45-48, far-end path 53-56 */
const int ring_words[20] = {26, 27, 28, 29, 31, 32, 33, 34, 39, 40, 41, 42, 45, 46, 47, 48, 53, 54, 55, 56};

// Reverse lookup from ifIndex to adapter. Map entries of 0 or below mean no interface, and the
// first test keeps them from matching an ifindex of 0 or -1.
int adapter_of(const int *map, int ifindex)
{
    for (int a = 0; a < MAX_ADAPTERS; a++)
        if (map[a] > 0 && map[a] == ifindex)
            return a;
    return -1;
}

// Hands the value out through the shared long_return, so the pointer is good until the next
// handler stores its own result there.
u_char *ret_long(long v, size_t *len)
{
    long_return = v;
    *len = sizeof(long);
    return reinterpret_cast<u_char *>(&long_return);
}

/* the adapter of the current-table instance the request names, or -1 */
int current_instance(mib_var *vp, oid *name, size_t *length, int exact, const int *map)
{
    // Ascending ifIndex order matters: for GetNext mib_instance accepts the first instance above
    // the requested name, so walking by adapter number could skip an interface whose ifIndex is
    // lower.
    for (int i = 1; i <= ifinterfaces; i++) {
        int a = adapter_of(map, i);
        if (a < 0)
            continue;
        oid idx = static_cast<oid>(i);
        if (mib_instance(vp, name, length, exact, &idx, 1))
            return a;
    }
    return -1;
}

/* the adapter and interval (1 latest) of an interval-table instance, or -1 */
int interval_instance(mib_var *vp, oid *name, size_t *length, int exact, const int *map, int *interval)
{
    for (int i = 1; i <= ifinterfaces; i++) {
        int a = adapter_of(map, i);
        if (a < 0)
            continue;
        // Intervals rise within one ifIndex, which matches identifier order. Before the first
        // interval is completed the loop does not run and the table is empty.
        for (int n = 1; n <= completed; n++) {
            oid idx[2] = {static_cast<oid>(i), static_cast<oid>(n)};
            if (mib_instance(vp, name, length, exact, idx, 2)) {
                *interval = n;
                return a;
            }
        }
    }
    return -1;
}

/* fresh statistics minus the snapshot for word w; genErr when the read fails */
bool current(int a, suni_stats_t *st)
{
    // The null a handler returns after this failure would read as "no such instance"; gen_err
    // makes processreq answer genErr instead.
    if (get_sonet_stat(a, st) < 0) {
        printf("get_sonet_stats failed \n");
        gen_err = 1;
        return false;
    }
    return true;
}

u_char *current_counter(int a, int word, size_t *len)
{
    suni_stats_t st;
    if (!current(a, &st))
        return nullptr;
    return ret_long(static_cast<long>(st.w[word] - snapshot[a].w[word]), len);
}

/* status: 1 none, else bit values of the set words */
long status_of(const suni_stats_t &st, int w2, int w4)
{
    // The defect words are taken as read, without subtracting the snapshot. Both clear gives 1, w2
    // alone 2, w4 alone 4, and both set 6.
    if (!st.w[w2] && !st.w[w4])
        return 1;
    return (st.w[w2] ? 2 : 0) + (st.w[w4] ? 4 : 0);
}

// Serves the five interval tables from the ring. group picks four consecutive words of a 20-word
// row, and columns 2 to 5 pick one of them.
u_char *interval_value(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, const int *map, int group)
{
    if (vp->magic < 2)
        return nullptr; /* column 1, the interval number, has no value */
    int n;
    int a = interval_instance(vp, name, length, exact, map, &n);
    if (a < 0 || !ring[a])
        return nullptr;
    // Interval 1 is the slot before write_index. A negative slot arises only once the ring has
    // wrapped, when completed equals its capacity: with 32 slots, write_index 0 and n 1, -1
    // becomes 31. Until then completed equals write_index and n cannot exceed it.
    int slot = write_index - n;
    if (slot < 0)
        slot += completed;
    // Group 1, column 3 gives offset 5 in the row, which ring_words maps to statistics word 32.
    return ret_long(static_cast<long>(ring[a][slot * 20 + group * 4 + static_cast<int>(vp->magic) - 2]), len);
}

} // namespace

// Prepares the interface maps, then the rings and first snapshots, in that order because the later
// loops allocate by sonetlineindex. Returns 1 when the group can be served and -1 otherwise.
int init_sonet(void)
{
    if (get_link_ifindex_map(2, sonetlineindex, &active_sonetline_interfaces) < 0) {
        printf("cannot obtain sonetline mapping\n");
        return -1;
    }
    if (get_link_ifindex_map(1, sonetpathindex, &active_sonetpath_interfaces) < 0) {
        printf("cannot obtain sonetpath mapping\n");
        return -1;
    }
    printf("number of sonetline interfaces = %d\n", active_sonetline_interfaces);
    printf("number of sonetpath interfaces = %d\n", active_sonetpath_interfaces);
    if (active_sonetline_interfaces == 0 && active_sonetpath_interfaces == 0)
        return -1;
    for (int a = 0; a < MAX_ADAPTERS; a++) {
        if (sonetlineindex[a] <= 0)
            continue;
        // Card word 4 at 0 is taken as properties not yet read, so they are fetched before the
        // adapter type is tested.
        if (cardProperties[a][4] == 0)
            get_cardProperties(MAX_ADAPTERS);
        if (cardProperties[a][4] == 5) { /* a 25.6 Mbit/s adapter has no SONET */
            // With -1 in both maps adapter_of cannot find the adapter, and the ring and snapshot
            // loops pass it by.
            sonetlineindex[a] = -1;
            sonetpathindex[a] = -1;
        }
    }
    int n = get_numInterfaces();
    if (n < 0) {
        printf("cannot obtain sonet valid intervals\n");
        return -1;
    }
    valid_intervals = get_sonet_intervals(n);
    // Both restart together, since the slot arithmetic in interval_value relies on them being
    // equal until the ring first wraps.
    completed = 0;
    write_index = 0;
    bool ok = true;
    for (int a = 0; a < MAX_ADAPTERS && ok; a++) {
        if (sonetlineindex[a] <= 0)
            continue;
        // A repeated init releases the earlier ring here; on the first run the pointer is null and
        // free does nothing.
        free(ring[a]);
        ring[a] = static_cast<uint32_t *>(calloc(static_cast<size_t>(valid_intervals) * 20, sizeof(uint32_t)));
        if (!ring[a]) {
            printf("malloc failure \n");
            ok = false;
        } else if (get_sonet_stat(a, &snapshot[a]) < 0) {
            printf("get_sonet_stats() failed\n");
            ok = false;
        }
    }
    if (!ok) {
        printf("err on init interval entries\n");
        printf("cannot support interval queries\n");
        return -1;
    }
    return 1;
}

// Closes the running interval: stores each adapter's differences as one row, makes the fresh read
// the new snapshot, then advances the shared slot. It must be called once per interval length.
void sonet_Timefunc(void)
{
    // Medium column 2 reports the ticks elapsed since this moment.
    lastrectime = mib_ticks;
    for (int a = 0; a < MAX_ADAPTERS; a++) {
        if (sonetlineindex[a] <= 0 || !ring[a])
            continue;
        suni_stats_t st;
        if (get_sonet_stat(a, &st) < 0) {
            printf("get_sonet_stats failed\n");
            printf("warning: cannot  update sonet interval stats\n");
            return;
        }
        // Packs 20 scattered statistics words into a dense row; i = 4, for example, stores the
        // difference of word 31.
        for (int i = 0; i < 20; i++)
            ring[a][write_index * 20 + i] = st.w[ring_words[i]] - snapshot[a].w[ring_words[i]];
        // Must follow the subtraction above, which still needs the old snapshot.
        snapshot[a] = st;
    }
    // Moved after the adapter loop, because all adapters write the same slot for one interval.
    if (++write_index >= valid_intervals)
        write_index = 0;
    // Once the ring is full the count stays at capacity and each new row replaces the oldest one.
    if (completed < valid_intervals)
        completed++;
    else
        printf("num of intervals = %d\n", completed);
}

u_char *var_SonetMedium(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // Done before the column is looked at, because on GetNext this call also moves name on to the
    // instance being answered.
    if (current_instance(vp, name, length, exact, sonetlineindex) < 0)
        return nullptr;
    switch (vp->magic) {
    case 1:
        return ret_long(1, len);
    case 2:
        return ret_long(static_cast<long>(mib_ticks - lastrectime), len);
    case 3:
        return ret_long(completed, len);
    case 4:
    case 5:
        return ret_long(4, len);
    case 6:
        // A single blank with length 1; the length, not a terminator, ends the string.
        return_buf[0] = ' ';
        *len = 1;
        return return_buf;
    }
    return nullptr;
}

namespace
{

/* a section or line current-table value: column 1 the status of two defect words, the
 * others counters from the first counter word */
u_char *status_or_counter(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, int w2, int w4, int first)
{
    // Column 2 maps to the word first, so with first = 26 columns 2 to 5 read words 26 to 29.
    int a = current_instance(vp, name, length, exact, sonetlineindex);
    if (a < 0)
        return nullptr;
    if (vp->magic == 1) {
        suni_stats_t st;
        if (!current(a, &st))
            return nullptr;
        return ret_long(status_of(st, w2, w4), len);
    }
    return current_counter(a, first + static_cast<int>(vp->magic) - 2, len);
}

} // namespace

u_char *var_SonetSectionCurrent(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // Word 5 contributes status bit 2 and word 4 contributes 4; the argument order decides this.
    return status_or_counter(vp, name, length, exact, len, 5, 4, 26);
}

u_char *var_SonetLineCurrent(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    return status_or_counter(vp, name, length, exact, len, 9, 8, 31);
}

u_char *var_SonetFarEndLineCurrent(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int a = current_instance(vp, name, length, exact, sonetlineindex);
    if (a < 0)
        return nullptr;
    // There is no status column here, so column 1 is already a counter: columns 1 to 4 read words
    // 39 to 42.
    return current_counter(a, 39 + static_cast<int>(vp->magic) - 1, len);
}

u_char *var_SonetPathCurrent(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // Path tables go through sonetpathindex, whose ifIndex values are mapped separately from those
    // of the line.
    int a = current_instance(vp, name, length, exact, sonetpathindex);
    if (a < 0)
        return nullptr;
    if (vp->magic == 1)
        return ret_long(2, len);
    if (vp->magic == 2) {
        suni_stats_t st;
        if (!current(a, &st))
            return nullptr;
        return ret_long(status_of(st, 12, 13), len);
    }
    // Two columns precede the counters, so column 3 reads word 45 and column 6 word 48.
    return current_counter(a, 45 + static_cast<int>(vp->magic) - 3, len);
}

u_char *var_SonetFarEndPathCurrent(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int a = current_instance(vp, name, length, exact, sonetpathindex);
    if (a < 0)
        return nullptr;
    return current_counter(a, 53 + static_cast<int>(vp->magic) - 1, len);
}

u_char *var_SonetSectionInterval(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // The last argument of these five handlers is the group's position in ring_words: 0 starts at
    // word 26, 1 at 31, 2 at 39, 3 at 45 and 4 at 53.
    return interval_value(vp, name, length, exact, len, sonetlineindex, 0);
}
u_char *var_SonetLineInterval(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    return interval_value(vp, name, length, exact, len, sonetlineindex, 1);
}
u_char *var_SonetFarEndLineInterval(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    return interval_value(vp, name, length, exact, len, sonetlineindex, 2);
}
u_char *var_SonetPathInterval(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    return interval_value(vp, name, length, exact, len, sonetpathindex, 3);
}
u_char *var_SonetFarEndPathInterval(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    return interval_value(vp, name, length, exact, len, sonetpathindex, 4);
}
