// Writes the corpus of fuzz_mibagent from real requests against the target's
// own kernel host: a GetNext walk of every registered subtree, cut into Get
// and GetNext requests of the names it met; a Set of each column with the
// value the walk read; trap enables on and off; a static LE_ARP row created,
// read and destroyed.
//   fuzz_mib_seeds DIR   (DIR/fuzz_mibagent/gen-*)
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fuzz_mib.h"

namespace
{

// Set once by main, with the directory created, before the first write_seed.
std::filesystem::path out;

// req is an index into fm_reqs (0 Get, 1 GetNext, 2 Set), not an SNMP_MSG_ value. A second seed of
// the same name replaces the first file, so callers put the subtree, column or batch number in the
// name.
void write_seed(const std::string &name, int req, const std::vector<std::vector<uint8_t>> &records)
{
    std::vector<uint8_t> b{uint8_t(req)};
    for (const auto &r : records) {
        // The length goes low byte first, as fuzz_input::record reads it: 300 bytes are written as
        // 0x2C 0x01. A record has to stay below 65536 bytes to fit.
        b.push_back(uint8_t(r.size()));
        b.push_back(uint8_t(r.size() >> 8));
        b.insert(b.end(), r.begin(), r.end());
    }
    std::ofstream(out / ("gen-" + name), std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

/* the column of the table a walked name belongs to, or -1 */
int column_of(const mib_dir &d, const oid *name, size_t len)
{
    for (int i = 0; i < d.entries; i++) {
        const mib_var &vp = d.table[i];
        // The last nindex sub-identifiers of a table name are its index, so only the part before
        // them is compared and every row of a column matches.
        size_t base = static_cast<size_t>(vp.namelen - vp.nindex);
        if (len >= base && compare(name, base, vp.name, base) == 0)
            return i;
    }
    return -1;
}

/* the value of an answered binding as a Set record's value bytes */
std::vector<uint8_t> value_of(const SNMP_variable *v)
{
    if (v->type == ASN_OCTET_STR || v->type == ASN_IPADDRESS)
        return std::vector<uint8_t>(v->val.string, v->val.string + v->val_len);
    // Four bytes in host order, because fm_binding copies them back into an integer and
    // sign-extends from 32 bits. A null value pointer gives 0.
    int32_t i = v->val.integer ? static_cast<int32_t>(*v->val.integer) : 0;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&i);
    return std::vector<uint8_t>(b, b + 4);
}

// Each answer's name becomes the next question, until the handler reports an error or the name
// leaves the subtree's prefix.
void walk(int dir)
{
    const mib_dir &d = mib_directory[dir];
    std::vector<oid> name(d.prefix, d.prefix + d.prefix_len);
    std::vector<std::vector<uint8_t>> names;
    std::set<int> columns;
    int seeds = 0;
    // The bound ends the walk even if a handler keeps returning names under the prefix.
    for (int step = 0; step < 4000; step++) {
        SNMP_variable *v = snmp_variable_new(name.data(), name.size(), ASN_NULL, nullptr, 0, nullptr);
        int st = processreq(v, SNMP_MSG_GETNEXT);
        if (st != 0 || v->name_length < d.prefix_len || compare(v->name, d.prefix_len, d.prefix, d.prefix_len) != 0) {
            snmp_variable_free(v);
            break;
        }
        // processreq leaves the answer's name in v itself, so name, record and value are all taken
        // before v is freed.
        name.assign(v->name, v->name + v->name_length);
        names.push_back(fm_record(dir, v->name, v->name_length));
        int col = column_of(d, v->name, v->name_length);
        // insert reports true only for a column not met before, so a column of many rows gives one
        // Set seed, from its first row.
        if (col >= 0 && columns.insert(col).second) {
            std::vector<uint8_t> val = value_of(v);
            write_seed("set-" + std::to_string(dir) + "-" + std::to_string(col), 2,
                       {fm_record(dir, v->name, v->name_length, v->type, val.data(), val.size())});
        }
        snmp_variable_free(v);
        // Full batches of 8 stop after 48 seeds, that is 384 names. The walk still goes on, to
        // reach columns not yet met, and later names collect for the final seed.
        if (names.size() == 8 && seeds < 48) {
            std::string n = std::to_string(dir) + "-" + std::to_string(seeds++);
            write_seed("walk-" + n, 1, names);
            write_seed("get-" + n, 0, names);
            names.clear();
        }
    }
    if (!names.empty()) {
        std::string n = std::to_string(dir) + "-" + std::to_string(seeds);
        write_seed("walk-" + n, 1, names);
        write_seed("get-" + n, 0, names);
    }
    /* the walk's start: the subtree's own name */
    write_seed("walk-" + std::to_string(dir) + "-start", 1, {fm_record(dir, d.prefix, d.prefix_len)});
}

/* the subtree of a full name */
int dir_of(const std::vector<oid> &name)
{
    for (int i = 0; i < fm_ndirs; i++) {
        const mib_dir &d = mib_directory[i];
        if (name.size() >= d.prefix_len && compare(name.data(), d.prefix_len, d.prefix, d.prefix_len) == 0)
            return i;
    }
    return -1;
}

// The name must lie under a registered prefix, since fm_record uses dir_of's result as an index
// into mib_directory.
std::vector<uint8_t> rec(std::vector<oid> name, u_char t = 0, const void *v = nullptr, size_t n = 0)
{
    return fm_record(dir_of(name), name.data(), name.size(), t, v, n);
}

// These requests are only encoded and written here; unlike walk, nothing is sent to the handlers.
void sets()
{
    const std::vector<oid> trap = {1, 3, 6, 1, 4, 1, ATM_ENTERPRISE, 2, 2, 1};
    for (int on : {1, 2}) {
        std::vector<std::vector<uint8_t>> r;
        for (oid t = 1; t <= 5; t++) {
            std::vector<oid> n = trap;
            n.insert(n.end(), {t, 0});
            // An int32_t matches the four value bytes fm_binding reads for an integer type.
            int32_t v = on;
            r.push_back(rec(n, ASN_INTEGER, &v, 4));
        }
        write_seed(on == 1 ? "traps-on" : "traps-off", 2, r);
    }
    /* leArpTable (lecIndex 0, a MAC of nobody's): createAndGo, read, destroy */
    const std::vector<oid> learp = {1, 3, 6, 1, 4, 1, 353, 5, 3, 1, 1, 9, 1};
    // Column c, then the row's index: col(5) ends in 5.0.2.0.94.16.32.48.
    auto col = [&](oid c) {
        std::vector<oid> n = learp;
        n.insert(n.end(), {c, 0, 2, 0, 0x5e, 0x10, 0x20, 0x30});
        return n;
    };
    const uint8_t atm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 7, 2, 0, 0x5e, 0x10, 0x20, 0x30, 0};
    // Column 5 takes RowStatus values: 4 createAndGo, 5 createAndWait, 6 destroy, 1 active.
    int32_t go = 4, destroy = 6, type = 2, wait = 5, active = 1;
    write_seed("learp-create", 2, {rec(col(2), ASN_OCTET_STR, atm, 20), rec(col(5), ASN_INTEGER, &go, 4)});
    write_seed("learp-read", 0, {rec(col(2)), rec(col(3)), rec(col(4)), rec(col(5))});
    write_seed("learp-walk", 1, {rec(learp), rec(col(2)), rec(col(5))});
    write_seed("learp-destroy", 2, {rec(col(5), ASN_INTEGER, &destroy, 4)});
    // The order of bindings matters, as fm_request applies them one by one and stops a Set at its
    // first failure: the row is created waiting, given its address, then made active.
    write_seed("learp-wait-active", 2,
               {rec(col(4), ASN_INTEGER, &type, 4), rec(col(5), ASN_INTEGER, &wait, 4),
                rec(col(2), ASN_OCTET_STR, atm, 20), rec(col(5), ASN_INTEGER, &active, 4)});
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_mib_seeds DIR\n");
        return 2;
    }
    out = std::filesystem::path(argv[1]) / "fuzz_mibagent";
    std::filesystem::create_directories(out);
    fuzz_mib env;
    bool up = env.start();
    // From here on, anything the handlers print to stdout is discarded; this program's own
    // messages use stderr.
    FILE *trace = freopen("/dev/null", "w", stdout);
    if (up && trace) {
        for (int dir = 0; dir < fm_ndirs; dir++)
            walk(dir);
        sets();
    }
    // Needed even when start returned false, as the temporary root and perhaps a kernel process
    // exist by then.
    env.stop();
    if (!up)
        fprintf(stderr, "fuzz_mib_seeds: the kernel host did not start\n");
    return up ? 0 : 1;
}
