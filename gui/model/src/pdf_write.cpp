/*
 * Writing one adapter back: the console's own section, the physical,
 * signalling, LEC, LES, LECS and Classical IP keys, then the client files.
 * A file several sections name is written or removed only when all of them
 * hold the same entries; a client that differs gets a file of its own.
 */
#include <string.h>
#include <time.h>

#include <ostream>
#include <string>

#include "pdf_edit.h"
#include "vrlog.h"

// Failures go both to the list whose size the entry points return and to the log. setVal and the
// file step of carryOut append to the list directly, so the count returned can be higher than the
// number of lines logged here.
void DriverPdfEdit::fail(const std::string &what)
{
    failures.append(RWCString(what));
    vrlog << what << std::endl;
}

// A section that cannot be opened counts as one failure. Callers then skip its values and go on to
// the next section.
bool DriverPdfEdit::openW(const char *path)
{
    if (OpenKey(const_cast<char *>(path), SECT_RDWR, false))
        return true;
    fail(std::string("OpenKey(") + path + ") failed.");
    return false;
}

// A failed value is recorded under openPath and its key. Callers ignore the result, so one bad key
// does not keep the rest of the section from being tried. len is in bytes; for text built from a
// std::string the callers pass size() + 1 to count the terminating NUL.
bool DriverPdfEdit::setVal(const char *key, const void *src, short type, long len)
{
    if (SetValue(const_cast<char *>(key), const_cast<void *>(src), type, len, true))
        return true;
    failures.append(RWCString(openPath + ": " + key));
    return false;
}

// Returns the number of failures, 0 when everything was written. Each step runs even if an earlier
// one failed; only an adapter number out of range stops the work at once.
int DriverPdfEdit::WriteLink(short n)
{
    failures.clear();
    if (n < 0 || n >= ATM_MAX_ADAPTERS) {
        fail("WriteLink: no adapter " + std::to_string(n));
        return int(failures.entries());
    }
    // Planning comes first because it may change file names in the model, and the section writers
    // below take both the names and the nameChanged marks from the result.
    planFiles(n);
    WriteVorantis();
    WritePhysical(n);
    WriteSig(n);
    WriteLECs(n);
    WriteLESs(n);
    WriteLECS(n);
    WriteIP1577(n);
    // A failed close is counted, but the client files are still written after it.
    if (!CloseKey())
        fail("WriteLink: " + openPath + " not written back");
    WriteRoutedPVCs(n);
    WriteBridgedPVCs(n);
    WriteMappedClients(n);
    // No adapter has the number -1, so a later direct call of a client file method plans afresh
    // from the model as it is then.
    planFor = -1;
    return int(failures.entries());
}

// Null gives an empty string. Blanks are replaced one for one, so the length stays the same: "a
// b" with two spaces becomes "a__b".
static std::string underscored(const char *t)
{
    std::string s = t ? t : "";
    for (char &c : s)
        if (c == ' ' || c == '\t')
            c = '_';
    return s;
}

void DriverPdfEdit::WriteVorantis()
{
    // OpenKey is called directly because openW would record a failure for a section that merely
    // does not exist yet. Only when creating it fails too is an error reported.
    if (!OpenKey(const_cast<char *>("/Vorantis0"), SECT_RDWR, false) &&
        !OpenKey(const_cast<char *>("/Vorantis0"), SECT_CREATE, false)) {
        fail("WriteVorantis: Key NOT found or created.");
        return;
    }
    std::string v = underscored(vrVersion), d = underscored(vrBuildDate), p = underscored(vrPlatform),
                r = underscored(driverRevision);
    // Taken from the clock at each write, so VRFileUpdated moves on even when the adapter's
    // settings did not change.
    std::string stamp = rwFileStamp(time(nullptr)).data();
    // A local of exactly four bytes keeps the address and the length given to setVal in step.
    int32_t id = int32_t(vrBuildID);
    setVal("VRVersion", v.c_str(), T_ASCII, long(v.size() + 1));
    setVal("VRBuildID", &id, T_LONG, 4);
    setVal("VRBuildDate", d.c_str(), T_ASCII, long(d.size() + 1));
    setVal("VRPlatform", p.c_str(), T_ASCII, long(p.size() + 1));
    setVal("VRFileUpdated", stamp.c_str(), T_ASCII, long(stamp.size() + 1));
    setVal("DriverRevision", r.c_str(), T_ASCII, long(r.size() + 1));
}

void DriverPdfEdit::WritePhysical(short n)
{
    const AtmPhy &p = atmDevices.phy[n];
    std::string s = sectPath(n);
    // The two sections are independent: if this one cannot be opened, the redundant link is still
    // written.
    if (openW(s.c_str())) {
        setVal("InterruptNumber", &p.InterruptNumber, T_LONG, 4);
        setVal("Framing", &p.Framing, T_LONG, 4);
        setVal("VPI", &p.VPI, T_LONG, 4);
    }
    s = sectPath(n, "RedundantLink0");
    if (openW(s.c_str())) {
        setVal("RLPrimary", &p.edRLPrimary, T_INT, 4);
        setVal("RLBackup", &p.edRLBackup, T_INT, 4);
        setVal("RLAutoSwitch", &p.edRLAutoSwitch, T_INT, 4);
    }
}

// Three port flags are stored twice, in Signalling0 and again under other key names in
// IlmiSection0, both from s.port. The two UniRev keys differ in source: Signalling0 takes
// s.UniRev, Q2931Section0 takes s.port.UniRev. A change to these keys has to cover both places.
void DriverPdfEdit::WriteSig(short n)
{
    AtmSig &s = atmDevices.sig[n];
    std::string p = sectPath(n, "Signalling0");
    vrlog << "Writing Values on - " << p << std::endl;
    if (openW(p.c_str())) {
        // Called for its effect on the object, since its result is dropped; prefixText is read
        // only afterwards.
        s.GetNetworkPrefix();
        char prefix[27];
        // Exactly 26 characters are copied and the NUL is added by hand, so prefixText need not be
        // terminated.
        memcpy(prefix, s.prefixText, 26);
        prefix[26] = '\0';
        setVal("NetPrefix", prefix, T_ASCII, sizeof prefix);
        setVal("Enabled", &s.Enabled, T_LONG, 4);
        setVal("UniRev", &s.UniRev, T_LONG, 4);
        setVal("AddressRegistration", &s.port.enableAddressReg, T_CHAR, 1);
        setVal("PortChangeDetect", &s.port.enablePortDetect, T_CHAR, 1);
        setVal("RegDiffNetPrefix", &s.port.enableNonStdPrefixReg, T_CHAR, 1);
    }
    p = sectPath(n, "Signalling0/Q2931Section0");
    if (openW(p.c_str()))
        setVal("UniRev", &s.port.UniRev, T_LONG, 4);
    p = sectPath(n, "Signalling0/IlmiSection0");
    if (openW(p.c_str())) {
        setVal("ILMIEnableAddressReg", &s.port.enableAddressReg, T_CHAR, 1);
        setVal("IlmiEnablePortDetect", &s.port.enablePortDetect, T_CHAR, 1);
        setVal("IlmiEnableNonStdPrefixReg", &s.port.enableNonStdPrefixReg, T_CHAR, 1);
        setVal("IlmiEnableAutoConfig", &s.port.enableIlmiAutoConfig, T_CHAR, 1);
    }
}

// No lengths are passed, so the buffers must be large enough. In hex, the 13 prefix bytes take 26
// digits and the 7 bytes of ESI and selector take 14; with a NUL each, that makes the 27 and 15
// bytes the callers provide.
static void addrTexts(const atmAddress &a, char *prefix, char *esi)
{
    a.GetNetworkPrefix(prefix);
    a.GetESISelector(esi);
}

// The pointer leads into plan and is valid only until planFiles next rebuilds it. Null means that
// nothing was planned for the section, and the section writers then leave its file name key alone.
const DriverPdfEdit::FileAction *DriverPdfEdit::actionFor(int kind, short index) const
{
    for (const auto &a : plan)
        if (a.kind == kind && a.index == index)
            return &a;
    return nullptr;
}

void DriverPdfEdit::WriteLECs(short n)
{
    for (int i = 0; i < ATM_MAX_LECS; i++) {
        AtmLEC &l = atmDevices.lec[n][i];
        std::string p = sectPath(n, "LEC", i);
        if (!openW(p.c_str()))
            continue;
        setVal("Enabled", &l.Enabled, T_LONG, 4);
        setVal("Config", &l.Config, T_LONG, 4);
        setVal("EnhancedVC", &l.EnhancedVC, T_LONG, 4);
        setVal("Mfs", &l.Mfs, T_LONG, 4);
        setVal("L3Mtu", &l.L3Mtu, T_LONG, 4);
        setVal("ElanType", &l.ElanType, T_LONG, 4);
        setVal("Lecs", &l.Lecs, T_LONG, 4);
        setVal("ElanName", l.ElanName, T_ASCII, 32);
        char prefix[27], esi[15];
        addrTexts(l.atmAddr, prefix, esi);
        setVal("AtmPrefix", prefix, T_ASCII, sizeof prefix);
        setVal("AtmEsiSel", esi, T_ASCII, sizeof esi);
        setVal("Default_PCR", &l.srv_param.pcr, T_LONG, 4);
        setVal("Rate_Units", l.Rate_Units, T_HEX, 4);
        const FileAction *a = actionFor(FileLec, short(i));
        // An unchanged name leaves the key as it was found. A cleared name is written as well,
        // with length 1 for the NUL, so the section stops naming the file.
        if (a && a->nameChanged)
            setVal("PvcConfFile", l.PvcConfFile, T_ASCII, long(strlen(l.PvcConfFile) + 1));
        // defaultPvc is a position in the list, but the key holds that circuit's VCI. With VCIs 40
        // and 52 and defaultPvc 1, 52 is written. No default, or a position past the end, gives
        // -1. VCIs above 32767 appear as negative numbers: 40000 is stored as -25536.
        int16_t dvci = -1;
        if (l.defaultPvc >= 0 && size_t(l.defaultPvc) < l.pvcs.entries())
            dvci = int16_t(l.pvcs[size_t(l.defaultPvc)].vci);
        setVal("DefaultPvcVci", &dvci, T_SHORT, 2);
        setVal("V2_Capable", &l.V2_Capable, T_LONG, 4);
    }
}

// Only the settings and the table's name go into the section; the clients themselves are written
// to the file by WriteMappedClients.
void DriverPdfEdit::WriteLESs(short n)
{
    for (int i = 0; i < ATM_MAX_LESS; i++) {
        AtmLES &l = atmDevices.les[n][i];
        std::string p = sectPath(n, "LES", i);
        if (!openW(p.c_str()))
            continue;
        setVal("Enabled", &l.Enabled, T_LONG, 4);
        setVal("Mfs", &l.Mfs, T_LONG, 4);
        setVal("MfsStrict", &l.MfsStrict, T_LONG, 4);
        setVal("ElanNameStrict", &l.ElanNameStrict, T_LONG, 4);
        setVal("ElanName", l.ElanName, T_ASCII, 32);
        setVal("ElanType", &l.ElanType, T_LONG, 4);
        const FileAction *a = actionFor(FileLes, short(i));
        if (a && a->nameChanged)
            setVal("ElanTbl", l.ElanTbl, T_ASCII, long(strlen(l.ElanTbl) + 1));
    }
}

// The LECS has no client file, so unlike its neighbours it needs nothing from the plan.
void DriverPdfEdit::WriteLECS(short n)
{
    AtmLECS &c = atmDevices.lecs[n];
    std::string p = sectPath(n, "LECS0");
    if (!openW(p.c_str()))
        return;
    char prefix[27], esi[15];
    addrTexts(c.addr, prefix, esi);
    setVal("AtmPrefix", prefix, T_ASCII, sizeof prefix);
    setVal("AtmEsiSel", esi, T_ASCII, sizeof esi);
    setVal("Enabled", &c.Enabled, T_LONG, 4);
    setVal("EtherMfs", &c.EtherMfs, T_LONG, 4);
    setVal("TRMfs", &c.TRMfs, T_LONG, 4);
    setVal("ElanType", &c.ElanType, T_LONG, 4);
}

void DriverPdfEdit::WriteIP1577(short n)
{
    AtmIP1577 &ip = atmDevices.ip[n];
    std::string p = sectPath(n, "IP15770");
    if (!openW(p.c_str()))
        return;
    char prefix[27], esi[15];
    addrTexts(ip.arpAddr, prefix, esi);
    setVal("AtmPrefix", prefix, T_ASCII, sizeof prefix);
    setVal("AtmEsiSel", esi, T_ASCII, sizeof esi);
    setVal("Enabled", &ip.Enabled, T_LONG, 4);
    setVal("Config", &ip.Config, T_LONG, 4);
    // The three address fields are passed at a fixed 18 bytes, whatever the length of the text in
    // them.
    setVal("ServerIPAddress", ip.ServerIPAddress, T_ASCII, 18);
    setVal("ServerIPMask", ip.ServerIPMask, T_ASCII, 18);
    setVal("IPAddress", ip.IPAddress, T_ASCII, 18);
    // The index is 0 because an adapter has a single Classical IP client, which planFiles lists
    // under that number.
    const FileAction *a = actionFor(FileIp, 0);
    if (a && a->nameChanged)
        setVal("PvcConfFile", ip.PvcConfFile, T_ASCII, long(strlen(ip.PvcConfFile) + 1));
}

/* ---- client files ---- */

namespace
{
// One section's claim on a client file. name points into atmDevices, so writing through it changes
// the model and is seen at once by later comparisons. text is a snapshot of the entries taken when
// the list was built.
struct FileUse {
    int kind;
    short adapter, index;
    char *name; /* the model's field, 256 bytes */
    std::string text;
    std::string dflt;
};
} // namespace

// Covers every adapter, not just the one being written, because a section of another adapter may
// name the same file.
static std::vector<FileUse> fileUses()
{
    std::vector<FileUse> u;
    std::string base = vrconf_base;
    for (short n = 0; n < ATM_MAX_ADAPTERS; n++) {
        for (short i = 0; i < ATM_MAX_LECS; i++) {
            AtmLEC &l = atmDevices.lec[n][i];
            u.push_back({DriverPdfEdit::FileLec, n, i, l.PvcConfFile, bridgedFileText(l),
                         base + "pvcconf" + std::to_string(n) + "." + std::to_string(i)});
        }
        AtmIP1577 &ip = atmDevices.ip[n];
        // The suffix 32 stands where LEC defaults carry the LEC's index, as in pvcconf0.3 beside
        // pvcconf0.32. The two stay apart only while ATM_MAX_LECS is at most 32.
        u.push_back({DriverPdfEdit::FileIp, n, 0, ip.PvcConfFile, routedFileText(ip),
                     base + "pvcconf" + std::to_string(n) + ".32"});
        for (short i = 0; i < ATM_MAX_LESS; i++) {
            AtmLES &l = atmDevices.les[n][i];
            u.push_back({DriverPdfEdit::FileLes, n, i, l.ElanTbl, clientFileText(l),
                         base + "lesconf" + std::to_string(n) + "." + std::to_string(i)});
        }
    }
    return u;
}

/* The entries u's file holds now, in the text form of u's kind; empty when it is missing. */
static std::string heldText(const FileUse &u)
{
    // The LEC reader fills atmDevices itself, so the list and the default are saved, replaced by
    // what the file holds, turned into text and put back. The other two kinds read into a local
    // object and leave the model untouched.
    if (u.kind == DriverPdfEdit::FileLec) {
        AtmLEC &l = atmDevices.lec[u.adapter][u.index];
        RWTValDlist<AtmBridgedPvc> mine = l.pvcs;
        int32_t dflt = l.defaultPvc;
        // The reader appends; without this the text would hold the model's entries as well as the
        // file's.
        l.pvcs.clear();
        DriverPdfEdit reader(nullptr, false);
        reader.ReadLecPvcFile(u.name, u.adapter, u.index);
        std::string t = bridgedFileText(l);
        l.pvcs = mine;
        l.defaultPvc = dflt;
        return t;
    }
    if (u.kind == DriverPdfEdit::FileIp) {
        AtmIP1577 ip;
        readRoutedFile(u.name, ip);
        return routedFileText(ip);
    }
    AtmLES les;
    readClientFile(u.name, les);
    return clientFileText(les);
}

// The section itself is left out by address, so self must be an element of all and not a copy.
// Names are read from the model, so one given to a section earlier in the same pass already counts
// as taken.
static bool namedByOther(const std::vector<FileUse> &all, const FileUse &self, const std::string &name)
{
    for (const FileUse &o : all)
        if (&o != &self && name == o.name)
            return true;
    return false;
}

// Decides for each section of adapter n which file it uses, whether that file is written, removed
// or left, and whether the name key must change. Sections of other adapters are only compared. New
// and cleared names go straight into the model, so the order of the sections matters: later ones
// see what earlier ones chose.
void DriverPdfEdit::planFiles(short n)
{
    plan.clear();
    planFor = n;
    std::vector<FileUse> all = fileUses();
    for (FileUse &u : all) {
        if (u.adapter != n)
            continue;
        // The name is copied before the steps below may clear it, so a removal still knows which
        // file is meant.
        FileAction a{u.kind, u.index, ActNone, u.name, false};
        bool empty = u.text.empty();
        if (u.kind != FileLes) {
            if (!empty && !u.name[0]) {
                /* a first list: a file no other section names */
                std::string g = u.dflt;
                // If pvcconf0.3 is taken, pvcconf0.3_1 is tried, then pvcconf0.3_2, until no other
                // section names the result.
                for (int k = 1; namedByOther(all, u, g); k++)
                    g = u.dflt + "_" + std::to_string(k);
                copyText(u.name, 256, g.c_str(), 255);
                a.nameChanged = true;
            } else if (empty && u.dflt == u.name) {
                // Only the section's own default name is cleared. A different name stays in the
                // model with an empty list, even when the file itself is removed.
                u.name[0] = '\0';
                a.nameChanged = true; /* the file goes only if no other section still names it */
            }
        }
        if (!a.file.empty()) {
            // Suppose LEC 0 and LEC 1 share a file and only LEC 1 was edited. LEC 0 differs from
            // LEC 1 but matches the file, so it keeps it. LEC 1 matches neither and moves to a
            // name of its own.
            bool same = true;
            for (const FileUse &o : all)
                if (&o != &u && a.file == o.name && o.text != u.text)
                    same = false;
            if (same) {
                // All sharers agree, so each of them plans the same action. Writing the same text
                // twice does no harm, and a second removal succeeds because a missing file counts
                // as removed.
                a.action = empty ? ActRemove : ActWrite;
            } else if (u.text == heldText(u)) {
                /* unchanged: it keeps the shared file; the sections that changed leave it */
                a.action = empty ? ActNone : ActWrite;
            } else if (!empty) {
                /* a list of its own: a file of its own */
                std::string g = u.dflt;
                // When the shared file is this section's own default, pvcconf0.1 for instance, the
                // search goes on to pvcconf0.1_1, so the others' file is not overwritten.
                for (int k = 1; g == a.file || namedByOther(all, u, g); k++)
                    g = u.dflt + "_" + std::to_string(k);
                copyText(u.name, 256, g.c_str(), 255);
                a.file = g;
                a.action = ActWrite;
                a.nameChanged = true;
            } else if (u.name[0]) {
                u.name[0] = '\0'; /* no entries: it leaves the shared file to the others */
                a.nameChanged = true;
            }
        } else if (!empty) {
            // The section had no name when planning began, so the file is the one just chosen
            // above.
            a.file = u.name;
            a.action = ActWrite;
        }
        // Entries without an action are kept too, since the section writers look here for
        // nameChanged.
        plan.push_back(a);
    }
}

void DriverPdfEdit::carryOut(int kind, short n)
{
    // A direct call makes its own plan. Within WriteLink and WriteClientFiles the existing plan
    // must be reused: planning again after a name was cleared would lose both the file to remove
    // and the nameChanged mark.
    if (planFor != n)
        planFiles(n);
    for (const FileAction &a : plan) {
        if (a.kind != kind || a.action == ActNone)
            continue;
        // The text is built from the model now, not taken from the plan, so the lists must not
        // change between planning and this point.
        std::string text;
        if (kind == FileLec)
            text = bridgedFileText(atmDevices.lec[n][a.index]);
        else if (kind == FileIp)
            text = routedFileText(atmDevices.ip[n]);
        else
            text = clientFileText(atmDevices.les[n][a.index]);
        std::string dummy;
        // Checked here as well as in the two file functions so that a name outside the directory
        // gets a message of its own. The resolved path is not used.
        if (!configDirPath(a.file.c_str(), &dummy)) {
            fail("not in " + std::string(vrconf_base) + ", left alone: " + a.file);
            continue;
        }
        bool ok = a.action == ActWrite ? writeFileWhole(a.file.c_str(), text) : removeConfigFile(a.file.c_str());
        if (!ok)
            failures.append(RWCString((a.action == ActWrite ? "not written: " : "not removed: ") + a.file));
    }
}

// Writes the client files without the adapter's other keys. Here the files come first and the name
// keys after them, the reverse of WriteLink.
int DriverPdfEdit::WriteClientFiles(short n)
{
    failures.clear();
    if (n < 0 || n >= ATM_MAX_ADAPTERS) {
        fail("WriteClientFiles: no adapter " + std::to_string(n));
        return int(failures.entries());
    }
    planFiles(n);
    WriteRoutedPVCs(n);
    WriteBridgedPVCs(n);
    WriteMappedClients(n);
    bool opened = false;
    for (const FileAction &a : plan) {
        if (!a.nameChanged)
            continue;
        std::string p = a.kind == FileLec  ? sectPath(n, "LEC", a.index)
                        : a.kind == FileIp ? sectPath(n, "IP15770")
                                           : sectPath(n, "LES", a.index);
        if (!openW(p.c_str()))
            continue;
        opened = true;
        const char *name = a.kind == FileLec  ? atmDevices.lec[n][a.index].PvcConfFile
                           : a.kind == FileIp ? atmDevices.ip[n].PvcConfFile
                                              : atmDevices.les[n][a.index].ElanTbl;
        setVal(a.kind == FileLes ? "ElanTbl" : "PvcConfFile", name, T_ASCII, long(strlen(name) + 1));
    }
    // If no name changed, no section was opened and there is nothing to close.
    if (opened && !CloseKey())
        fail("WriteClientFiles: " + openPath + " not written back");
    planFor = -1;
    return int(failures.entries());
}

// These three neither clear failures nor return a count; what they report is added to the list
// already there.
void DriverPdfEdit::WriteBridgedPVCs(short n) { carryOut(FileLec, n); }
void DriverPdfEdit::WriteRoutedPVCs(short n) { carryOut(FileIp, n); }
void DriverPdfEdit::WriteMappedClients(short n) { carryOut(FileLes, n); }
