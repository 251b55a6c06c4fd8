/*
 * PVC files and ELAN client tables: the text of one section, the routed
 * reader, the bridged reader over the configuration library, and the whole
 * file written through a temporary beside it. Only names inside the
 * configuration directory are created, replaced or removed.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iomanip>
#include <istream>
#include <ostream>
#include <fstream>
#include <sstream>

#include "pdf_edit.h"
#include "sysroot.h"
#include "vrlog.h"

// The widths are minimums, so a longer key or value is printed whole and only shifts the comment.
// setw lapses after one item but left stays in force, hence the return to right.
static void bline(std::ostream &os, const char *key, const std::string &val, const char *comment)
{
    os << '\t' << std::left << std::setw(10) << key << " = " << std::setw(9) << val << std::right << '\t' << comment
       << '\n';
}

// A stream of its own keeps the caller's base and fill out of the number. One-byte fields must be
// cast by the caller: a uint8_t of 1 would come out as the character with code 1, not as "1".
template <typename T> static std::string num(T v)
{
    std::ostringstream s;
    s << std::dec << v;
    return s.str();
}

static const char kAddrComment[] = "# Format:  0a1b2c3d4e5f=MAC 123.123.123.123=IP";

// planFiles compares sections by this text, so a field left out here can differ between two lists
// without their counting as different.
std::ostream &operator<<(std::ostream &os, const AtmBridgedPvc &p)
{
    os << "[PVC\n";
    bline(os, "VC", num(int(p.vci)), "#VC index");
    bline(os, "Default", num(p.dflt ? 1 : 0), "# Is this the Default PVC for this LEC? 0=No 1=Yes");
    std::ostringstream mac;
    mac << p.mac;
    bline(os, "Addr", mac.str(), kAddrComment);
    bline(os, "Encap", num(unsigned(p.encap)), "# 0=Null 1=LLC");
    bline(os, "Bcast", num(unsigned(p.bcast)), "# For Bridged PVC only; 1=Broadcast 0=Non-Broadcast");
    bline(os, "Srv_Cls", num(p.srv.srv_cls), "# Service Class; 2=ABR 3=UBR");
    bline(os, "PCR", num(p.srv.pcr), "# Peak cell rate (cells/sec); <= Line Rate");
    // Four bytes at two digits each plus the NUL fill the nine characters; bytes 1, 1, 1, 0 give
    // 01010100.
    char units[9];
    snprintf(units, sizeof units, "%02x%02x%02x%02x", p.rateUnits[0], p.rateUnits[1], p.rateUnits[2], p.rateUnits[3]);
    bline(os, "Rate_Units", units, "# Display Units for PCR, MCR, ICR");
    // These keys are meant for ABR, class 2, alone. ReadLecPvcFile asks for them under the same
    // condition, so the two lists must be changed together.
    if (p.srv.srv_cls == 2) {
        bline(os, "MCR", num(p.srv.mcr), "# Minimum cell rate (cells/sec)");
        bline(os, "ICR", num(p.srv.icr), "# Initial cell rate (cells/sec)");
        bline(os, "TBE", num(p.srv.tbe), "# Transient buffer exposure (cells)");
        bline(os, "FRTT", num(p.srv.frtt), "# Fixed round trip time (micro secs)");
        bline(os, "NRM_n", num(unsigned(p.srv.nrm)), "# Max # of cells for each forward RM Cell (cells)");
        bline(os, "TRM_n", num(unsigned(p.srv.trm)), "# Time between forward RM cells (milli secs)");
        bline(os, "ADTF_n", num(p.srv.adtf), "# ACR decrease time factor (secs)");
        bline(os, "CDF_n", num(unsigned(p.srv.cdf)), "# Cutoff decrease factor");
        bline(os, "RIF_n", num(unsigned(p.srv.rif)), "# Rate increment factor");
        bline(os, "RDF_n", num(unsigned(p.srv.rdf)), "# Rate decrement factor");
    }
    return os << "]\n";
}

static void rline(std::ostream &os, const char *key, const std::string &val, const char *comment)
{
    os << '\t' << std::left << std::setw(6) << key << std::right << '=' << val << '\t' << comment << '\n';
}

std::ostream &operator<<(std::ostream &os, const AtmRoutedPvc &p)
{
    os << "[PVC\n";
    rline(os, "VC", num(int(p.vci)), "#VC index");
    std::ostringstream a;
    a << p.addr;
    rline(os, "Addr", a.str(), kAddrComment);
    rline(os, "Encap", num(p.encap), "# 0=Null 1=LLC");
    rline(os, "Bcast", num(p.bcast), "# For Bridged PVC only; 1=Broadcast 0=Non-Broadcast");
    // This must stay among the first five lines after the section's start, because the routed
    // reader looks no further. The two lines that follow are beyond its reach.
    rline(os, "Rate", num(p.rate), "# Cell/s");
    /* what the start-up loader needs of a routed section: a UBR circuit at the rate */
    rline(os, "Srv_Cls", "3", "# Service Class; 2=ABR 3=UBR");
    rline(os, "PCR", num(p.rate), "# Peak cell rate (cells/sec); <= Line Rate");
    return os << "]\n";
}

// Reads one section. Keys that are absent leave p as it was, so the caller decides the starting
// values. When no further section start is found the stream is returned failed, which ends a
// reading loop.
std::istream &operator>>(std::istream &is, AtmRoutedPvc &p)
{
    std::string line;
    for (;;) {
        if (!std::getline(is, line))
            return is;
        if (line.size() > 79)
            line.resize(79);
        // The section start counts only in the first column; anything before it is skipped.
        if (line.compare(0, 4, "[PVC") == 0)
            break;
    }
    for (int i = 0; i < 5 && std::getline(is, line); i++) {
        if (line.size() > 79)
            line.resize(79);
        // The comment is cut before the equals sign is looked for, since comments can contain one
        // too, as the address line's does.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string val = line.substr(eq + 1);
        std::string key = line.substr(0, eq);
        // Leading blanks are skipped and reading stops at the first other character, so " 40\t"
        // gives 40 and text without digits gives 0.
        unsigned long v = strtoul(val.c_str(), nullptr, 10);
        // Searching for the name inside the key makes the tab and padding around it harmless.
        if (key.find("VC") != std::string::npos)
            p.vci = static_cast<uint16_t>(v);
        else if (key.find("Addr") != std::string::npos)
            p.addr = val.c_str();
        else if (key.find("Encap") != std::string::npos)
            p.encap = static_cast<uint32_t>(v);
        else if (key.find("Bcast") != std::string::npos)
            p.bcast = static_cast<uint32_t>(v);
        else if (key.find("Rate") != std::string::npos)
            p.rate = static_cast<uint32_t>(v);
    }
    // The end mark is kept, so the next extraction fails at its first getline and the loop stops
    // there.
    if (is.eof())
        is.clear(std::ios::eofbit); /* a last section without a line end still counts */
    return is;
}

// The default flag is derived from defaultPvc, not from the entry's own dflt, so at most one
// section says 1. It is set on a copy and the model stays as it is. An empty list gives an empty
// string, which planFiles takes to mean that no file is needed.
std::string bridgedFileText(const AtmLEC &l)
{
    std::ostringstream os;
    for (size_t i = 0; i < l.pvcs.entries(); i++) {
        AtmBridgedPvc p = l.pvcs[i];
        p.dflt = int32_t(i) == l.defaultPvc ? 1 : 0;
        os << p << '\n';
    }
    return os.str();
}

std::string routedFileText(const AtmIP1577 &ip)
{
    std::ostringstream os;
    for (size_t i = 0; i < ip.pvcs.entries(); i++)
        os << ip.pvcs[i] << '\n';
    return os.str();
}

std::string clientFileText(const AtmLES &l)
{
    std::ostringstream os;
    for (size_t i = 0; i < l.clients.entries(); i++)
        os << l.clients[i] << '\n';
    return os.str();
}

// Entries are added to what ip already holds, and a file that cannot be opened adds none.
void readRoutedFile(const char *name, AtmIP1577 &ip)
{
    std::ifstream in(atm_path(std::string(name)));
    AtmRoutedPvc r;
    // Set once, not per section: after a section with rate 1000, one without a Rate line gets 1000
    // too.
    r.vci = 0;
    r.rate = PHY_MAX_CPS_155;
    while (in >> r)
        ip.pvcs.append(r);
}

// Reading stops at the first entry that cannot be extracted; entries after it are not added.
void readClientFile(const char *name, AtmLES &l)
{
    std::ifstream in(atm_path(std::string(name)));
    esiSelector e;
    while (in >> e)
        l.clients.append(e);
}

// Accepts only vrconf_base followed by a single name: pvcconf0.3 passes, while sub/pvcconf0.3,
// "..", the bare directory and null are refused. resolved is set only once the name has passed.
bool configDirPath(const char *name, std::string *resolved)
{
    size_t bl = strlen(vrconf_base);
    if (!name || strncmp(name, vrconf_base, bl) != 0)
        return false;
    const char *leaf = name + bl;
    if (!*leaf || strchr(leaf, '/') || strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0)
        return false;
    *resolved = atm_path(std::string(name));
    return !resolved->empty();
}

// The text goes to a temporary file that then takes the target's name, so a reader finds the old
// file or the new one, not half of one. On failure the old file stays.
bool writeFileWhole(const char *name, const std::string &text)
{
    std::string path;
    if (!configDirPath(name, &path))
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    // The temporary must lie in the target's directory because rename does not work across file
    // systems. mkstemp writes into its argument, hence the copy in a vector.
    std::string tmp = path.substr(0, path.rfind('/') + 1) + ".vrXXXXXX";
    std::vector<char> t(tmp.begin(), tmp.end());
    t.push_back('\0');
    int fd = mkstemp(t.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file for its owner alone; fchmod sets the mode regardless of the umask.
    bool ok = fchmod(fd, 0664) == 0;
    // write may take only part of the text, so the loop goes on from off. An interrupted call is
    // repeated, and a result of 0 counts as failure so that the loop cannot spin. Empty text skips
    // the loop and leaves an empty file.
    for (size_t off = 0; ok && off < text.size();) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        off += n > 0 ? size_t(n) : 0;
    }
    // The data is flushed before the rename so that the final name does not come to stand for
    // contents not yet on disk.
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure.
    ok = close(fd) == 0 && ok;
    /* rename replaces a symbolic link itself, never what it points to */
    if (!ok || rename(t.data(), path.c_str()) != 0) {
        unlink(t.data());
        return false;
    }
    return true;
}

bool removeConfigFile(const char *name)
{
    std::string path;
    if (!configDirPath(name, &path))
        return false;
    struct stat st;
    // A file that is already gone counts as removed. lstat looks at a symbolic link itself, and
    // unlink below likewise removes the link, not its target.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    return unlink(path.c_str()) == 0;
}

// Appends the file's circuits to the LEC in atmDevices, so a caller that wants only the file's
// entries must clear the list first. A file that cannot be opened changes nothing.
void DriverPdfEdit::ReadLecPvcFile(const char *file, short adapter, short client)
{
    AtmLEC &lec = atmDevices.lec[adapter][client];
    // Declared outside the loop, so a key missing from one section keeps the value of the section
    // before.
    AtmBridgedPvc p; /* the defaults a first section starts from */
    p.rateUnits[0] = p.rateUnits[1] = p.rateUnits[2] = 1;
    p.rateUnits[3] = 0;
    if (!OpenKeyFile(const_cast<char *>(file), const_cast<char *>("/PVC"), SECT_READ, false))
        return;
    bool haveDefault = false;
    do {
        // The library's short is signed and the VCI is not, so the value passes through a local: a
        // stored -25536 becomes 40000 again.
        int16_t vc = int16_t(p.vci);
        if (QueryValue("VC", &vc, T_SHORT, 2, true))
            p.vci = uint16_t(vc);
        int32_t v32 = int32_t(p.dflt);
        if (QueryValue("Default", &v32, T_INT, 4, true))
            p.dflt = uint32_t(v32);
        QueryValue("Addr", p.mac.mac, T_HEX, 6, true);
        QueryValue("Encap", &p.encap, T_CHAR, 1, true);
        QueryValue("Bcast", &p.bcast, T_CHAR, 1, true);
        QueryValue("Srv_Cls", &p.srv.srv_cls, T_INT, 4, true);
        QueryValue("PCR", &p.srv.pcr, T_INT, 4, true);
        QueryValue("Rate_Units", p.rateUnits, T_HEX, 4, true);
        if (p.srv.srv_cls == 2) {
            QueryValue("MCR", &p.srv.mcr, T_INT, 4, true);
            QueryValue("ICR", &p.srv.icr, T_INT, 4, true);
            QueryValue("TBE", &p.srv.tbe, T_INT, 4, true);
            QueryValue("FRTT", &p.srv.frtt, T_INT, 4, true);
            QueryValue("NRM_n", &p.srv.nrm, T_CHAR, 1, true);
            QueryValue("TRM_n", &p.srv.trm, T_CHAR, 1, true);
            QueryValue("ADTF_n", &p.srv.adtf, T_SHORT, 2, true);
            QueryValue("CDF_n", &p.srv.cdf, T_CHAR, 1, true);
            QueryValue("RIF_n", &p.srv.rif, T_CHAR, 1, true);
            QueryValue("RDF_n", &p.srv.rdf, T_CHAR, 1, true);
        }
        AtmBridgedPvc kept = p;
        // The first flagged section wins, and only when Config is 1. Flags 0, 1, 1 then give
        // defaultPvc 1, and the third entry is stored with 0. The flag is cleared in the copy
        // alone, leaving p for the next section.
        if (kept.dflt && (lec.Config != 1 || haveDefault))
            kept.dflt = 0;
        lec.pvcs.append(kept);
        if (kept.dflt) {
            haveDefault = true;
            lec.defaultPvc = int32_t(lec.pvcs.entries() - 1);
        }
    } while (OpenNextSection(sect) != nullptr);
    CloseKey(); /* at the end the handle is still open */
}
