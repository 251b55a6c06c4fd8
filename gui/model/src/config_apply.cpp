/*
 * The setup's apply sequence: the transfer buffers of one adapter taken into
 * the adapter model and, on an open DAI handle, each service whose settings
 * changed stopped, started or reconfigured in the module (signalling, LECs,
 * LES instances, the LECS, Classical IP, then the physical settings).
 * Boxes go through the model's message box. GUI thread only.
 */
#include "config_apply.h"

#include <cstdio>
#include <cstring>

#include "atm_devices.h"
#include "gui_iface.h"
#include "vrlog.h"

// Carries one adapter's edited settings into the model and, over an open DAI handle, to the
// running module. Each step stores its transfer buffer in atmDevices, compares it with the prev
// buffer and sends requests just for differences, so the prev buffers must hold the settings in
// force before the edit. The order of the steps matters: signalling marks LECs for a restart in
// prevLecBuffer, which lecs then reads, and less stores the client lists that lecsServer sends.
// Failures are logged and, unless expected, collected with the text vrReqErr obtains.
std::string vrReqErr(const reqParam *r)
{
    char text[DAI_ERRTEXT_LEN] = {};
    dai_reqerr(r->hdr(), text);
    return text;
}

void ConfigApply::warn(const char *title, const char *text)
{
    modelMessageBox(parent, title, text, MB_ICONEXCLAMATION);
}

// Runs all the steps whether or not the module opens, since they also store the buffers in the
// model; a failure in one step does not keep the next from running.
void ConfigApply::run(short a)
{
    dai_hdl_t *h = nullptr;
    bool open = dai_open(0, 2, &h) == 0;
    vrlog << "dai_open: handle: " << static_cast<void *>(h) << "  OpenSuccess: " << int(daiOpen) << std::endl;
    dai_hdl_t *use = open ? h : nullptr; /* each step warns instead of sending without a handle */
    signalling(a, use);
    lecs(a, use);
    less(a, use);
    lecsServer(a, use);
    ip1577(a, use);
    physical(a, use);
    // The request objects built on h are locals of the steps, so none is left when the handle is
    // closed.
    if (open) {
        dai_close(0, h);
        vrlog << "dai_close: handle " << static_cast<void *>(h) << std::endl;
    }
}

// Call it right after the failing request, since both the code and the text are read from r. With
// listed false the failure goes to the log alone, for a refusal that was to be expected.
void ConfigApply::failed(const char *what, const reqParam &r, bool listed)
{
    vrlog << what << " - DAI returned error(" << r.lastResult() << ")." << std::endl;
    if (listed)
        failures.push_back(std::string(what) + ": " + vrReqErr(&r));
}

// A change of enable alone sends a port enable or disable. Any other difference sends the whole
// port configuration, followed by a disable if the port is to be off.
void ConfigApply::signalling(short a, dai_hdl_t *h)
{
    // Stored before the early returns, so the model takes the new values even when nothing can be
    // sent.
    atmDevices.sig[a] = sigXferBuffer;
    const SigXferBuffer &n = sigXferBuffer, &o = prevSigBuffer;
    bool enableDiff = n.enable != o.enable;
    // Digits alone count: regrouping them or changing letter case is not a new prefix.
    bool prefixDiff = hexDigits(n.prefix.data()) != hexDigits(o.prefix.data());
    bool ilmiDiff = n.addressReg != o.addressReg || n.portDetect != o.portDetect || n.nonStdPrefix != o.nonStdPrefix;
    bool otherDiff = n.uniIndex != o.uniIndex || n.vciMin != o.vciMin || n.vciMax != o.vciMax ||
                     n.autoConfig != o.autoConfig || ilmiDiff || prefixDiff;
    if (!enableDiff && !otherDiff)
        return;
    vrlog << "Signalling data changed" << std::endl;
    vrlog << "  EnableIsDiff:" << int(enableDiff) << "  OtherIsDiff:" << int(otherDiff) << std::endl;
    if (!h) {
        warn("Configuration Change",
             "Signalling parameters changed!\nUnable to modify active Signalling,\nYou will need to manually restart "
             "signalling.");
        return;
    }
    sigRequest req(h, static_cast<unsigned char>(a), 0);
    AtmSig &sg = atmDevices.sig[a];
    if (otherDiff) {
        vrlog << "SIG:PORTCFG:DAI(" << a << "): ";
        dumpSigPortCfg(vrlog, sg.port);
        vrlog << std::endl;
        // When the update is refused, the port state and the LECs are left as they are.
        if (req.UpdateCfg(sg.port) != 0) {
            failed("Signalling:Update Config", req);
            return;
        }
        if (n.enable == 0) {
            warn("Information", "Signalling successfully changed!\n");
            // 2 asks for disable and 1 for enable, as in the last branch below.
            if (req.PortEnableDisable(2) != 0)
                failed("Signalling:Port Disable", req);
        }
        // Only LECs enabled both before and after are taken down here; one being switched on or
        // off is left to lecs.
        if (ilmiDiff || prefixDiff)
            for (int j = 0; j < ATM_MAX_LECS; j++)
                if (prevLecBuffer[j].Enabled && xferBuffer[j].Enabled) {
                    vrlog << "Lec" << j << " disabling due to Sig update" << std::endl;
                    vrlog << "LEC_DISABLE" << std::endl;
                    lecRequest lr(h, static_cast<unsigned char>(a), static_cast<unsigned char>(j));
                    if (lr.Disable() != 0)
                        failed("LEC:Disable", lr);
                    // Makes the two buffers differ, so lecs initialises this LEC again even when
                    // none of its own settings changed.
                    prevLecBuffer[j].Enabled = 0;
                }
    } else if (req.PortEnableDisable(sg.Enabled ? 1 : 2) != 0) {
        failed(sg.Enabled ? "Signalling:Port Enable" : "Signalling:Port Disable", req);
    }
}

// Framing, VPI, the automatic switch and the MAC address have requests of their own. A new board
// type or backup raises a reboot notice instead, and a new interrupt number just sets
// physicalChanged. Requests need both an open handle and boardThere.
void ConfigApply::physical(short a, dai_hdl_t *h)
{
    AtmPhy &ph = atmDevices.phy[a];
    ph = phyXferBuffer;
    const PhyXferBuffer &n = phyXferBuffer, &o = prevPhyBuffer;
    bool framing = n.Framing != o.Framing, vpi = n.VPI != o.VPI, autoSw = n.autoSwitch != o.autoSwitch;
    bool type = n.boardType != o.boardType, backup = n.backup != o.backup;
    bool mac = !(n.newMac == o.newMac) || n.useFactoryMac != o.useFactoryMac;
    if (!framing && !vpi && !autoSw && !type && !backup && !mac && n.InterruptNumber == o.InterruptNumber) {
        vrlog << "No changes detected on Physical page!" << std::endl;
        return;
    }
    vrlog << "Physical data changed" << std::endl;
    if (h && boardThere) {
        phyRequest req(h, static_cast<unsigned char>(a), 0);
        if (framing && req.set_Framing(long(n.Framing)) != 0)
            failed("PHY:Set Framing", req);
        if (vpi && req.setVpi(n.VPI) != 0)
            failed("PHY:Set VPI", req);
        if (autoSw) {
            // The request carries all three link settings, although a change of automatic
            // switching is what triggers it.
            rdlink_req_t r{n.boardType, n.backup, n.autoSwitch};
            if (req.setRDLINK(&r) != 0)
                failed("PHY:Set RDLINK", req);
        }
        // A negative backup means no backup board. When type and backup both change, the single
        // box names the type.
        if (type || backup) {
            redundancyChanged = true;
            char t[200];
            if (type)
                snprintf(t, sizeof t,
                         "Redundant Link Configuration changed!\nBoard Type changed to %s.\nYou must reboot for this "
                         "change to take effect.",
                         n.boardType ? "Primary" : "Backup");
            else if (n.backup >= 0)
                snprintf(t, sizeof t,
                         "Redundant Link Configuration changed!\nBackup Board changed to Adapter %d.\nYou must reboot "
                         "for this change to take effect.",
                         n.backup);
            else
                snprintf(t, sizeof t,
                         "Redundant Link Configuration changed!\nBackup Board changed to `None'.\nYou must reboot for "
                         "this change to take effect.");
            warn("Configuration Change", t);
        }
        // The chip type decides before mac is looked at: with 0, nothing is sent and no reboot
        // notice appears, even for an edited address.
        if (ph.boardInfo.chip_type == 0) {
            vrlog << "setMacAddr NOT done: "
                  << "the board's chip cannot change its MAC address" << std::endl;
        } else if (mac) {
            if (req.setMacAddr(n.newMac, n.useFactoryMac) != 0)
                failed("PHY:Set MAC Address", req);
            warn("Needs Reboot", "Changes to the board MAC Address will not take effect until after a system reboot.");
        } else {
            vrlog << "setMacAddr NOT done: "
                  << "Mac Addr NOT changed!" << std::endl;
        }
    } else if (type || backup) {
        // With no handle or no board the change is still flagged, but without a box.
        redundancyChanged = true;
    }
    // Reached after any difference, whether or not its requests succeeded.
    physicalChanged = true;
}

// Treats each LEC on its own: equal buffers are skipped, a disabled LEC is stopped, and an enabled
// one is initialised and then given its PVCs. It must run after signalling, which clears the
// previous Enabled of the LECs it took down; run earlier, it would leave those LECs stopped.
void ConfigApply::lecs(short a, dai_hdl_t *h)
{
    for (int j = 0; j < ATM_MAX_LECS; j++) {
        atmDevices.lec[a][j] = xferBuffer[j];
        const LECXferBuffer &n = xferBuffer[j], &o = prevLecBuffer[j];
        if (n == o)
            continue;
        vrlog << "Lec" << j << " data changed" << std::endl;
        if (!h)
            continue;
        const AtmLEC &l = atmDevices.lec[a][j];
        lecRequest req(h, static_cast<unsigned char>(a), static_cast<unsigned char>(j));
        if (!l.Enabled) {
            vrlog << "LEC_DISABLE" << std::endl;
            /* a LEC that was off already answers that it is not enabled: the state asked for */
            if (req.Disable() != 0)
                failed("LEC:Disable", req, o.Enabled != 0);
            continue;
        }
        vrlog << "LEC_INIT" << std::endl;
        lecReqStruct r;
        r = l;
        if (req.init(r) != 0)
            failed("LEC:Enable", req);
        // PVCs follow the init, one request each; a refused one is recorded and the next still
        // tried. The ELAN type goes into each request, and a nonzero dflt marks the default PVC.
        for (size_t i = 0; i < l.pvcs.entries(); i++) {
            bdgPvcReqStruct p = bridgedPvcRequest(l.pvcs.at(i), l.ElanType);
            if (req.addPvc(p, l.pvcs.at(i).dflt != 0) != 0)
                failed("LEC:Add PVC", req);
        }
        // Sent separately after the init, and only when the setting itself changed.
        if (n.EnhancedVC != o.EnhancedVC) {
            vrlog << "LEC" << j << " Enhanced VC data changed" << std::endl;
            vrlog << "set_ENHANCED: " << l.EnhancedVC << std::endl;
            if (req.setEnhanced(l.EnhancedVC) != 0)
                failed("LEC:Set Enhanced VC", req);
        }
    }
}

// Stops each changed LES that is disabled and restarts each that is enabled. Unchanged ones are
// stored in the model too, before the comparison, so their client lists are there for lecsServer.
void ConfigApply::less(short a, dai_hdl_t *h)
{
    for (int j = 0; j < ATM_MAX_LESS; j++) {
        atmDevices.les[a][j] = lesXferBuffer[j];
        const LESXferBuffer &n = lesXferBuffer[j], &o = prevLesBuffer[j];
        if (n == o)
            continue;
        vrlog << "Les " << j << " data changed" << std::endl;
        if (!h)
            continue;
        lesRequest req(h, static_cast<unsigned char>(a), static_cast<unsigned char>(j));
        if (!atmDevices.les[a][j].Enabled) {
            vrlog << "LES_DISABLE" << std::endl;
            /* as for a LEC: a LES that was off already refuses */
            if (req.disable() != 0)
                failed("LES:Disable", req, o.Enabled != 0);
            continue;
        }
        req.disable(); /* a LES that was not running refuses: go on */
        vrlog << "LES_ENABLE" << std::endl;
        lesReqStruct r;
        r = atmDevices.les[a][j];
        if (req.enable(r) != 0)
            failed("LES:Enable", req);
    }
}

// Disables the LECS, or enables it with the new settings and then registers the clients of every
// LES of the adapter. A client that is refused does not stop the others.
void ConfigApply::lecsServer(short a, dai_hdl_t *h)
{
    atmDevices.lecs[a] = lecsXferBuffer;
    const LECSXferBuffer &n = lecsXferBuffer, &o = prevLecsBuffer;
    if (n == o)
        return;
    vrlog << "Lecs data changed" << std::endl;
    if (!h)
        return;
    lecsRequest req(h, static_cast<unsigned char>(a), 0);
    lecs_req r;
    r = atmDevices.lecs[a];
    if (!atmDevices.lecs[a].Enabled) {
        if (req.disable() != 0)
            failed("LECS:Disable", req);
        return;
    }
    if (req.enable(r) != 0)
        failed("LECS:Enable", req);
    // The same r serves for each client, with just esisel and elan replaced. elan is the index of
    // the LES that lists the client, so one listed under LES 1 is sent with 1. The size of esisel
    // must not exceed the 7 bytes of esiSelector::b.
    for (int j = 0; j < ATM_MAX_LESS; j++) {
        const auto &cl = atmDevices.les[a][j].clients;
        for (size_t i = 0; i < cl.entries(); i++) {
            memset(r.esisel, 0, sizeof r.esisel);
            memcpy(r.esisel, cl.at(i).b, sizeof r.esisel);
            r.elan = static_cast<uint32_t>(j);
            if (req.addClient(r) != 0)
                failed("LECS:Add Client", req);
        }
    }
}

// Compares field by field instead of using an equality operator, so the log can name what differs.
// An enabled interface is initialised and then given its PVCs; otherwise it is disabled.
void ConfigApply::ip1577(short a, dai_hdl_t *h)
{
    atmDevices.ip[a] = ip1577XferBuffer;
    const IP1577XferBuffer &n = ip1577XferBuffer, &o = prevIP1577Buffer;
    // Compares the parsed octets, not the texts, so two spellings that parse to the same address
    // are no change.
    auto ipDiff = [](const RWCString &x, const RWCString &y) {
        ipAddress p, q;
        p = x;
        q = y;
        return !(p == q);
    };
    const std::pair<bool, const char *> diffs[] = {
        {n.Enabled != o.Enabled, "EnableCB"},
        {n.Config != o.Config, "PvcOnlyCB"},
        {n.serveArp != o.serveArp, "EnableAsServerCB"},
        {hexDigits(n.prefix.data()) != hexDigits(o.prefix.data()), "NetworkPrefix"},
        {hexDigits(n.esiSel.data()) != hexDigits(o.esiSel.data()), "ESISelector"},
        {ipDiff(n.serverIp, o.serverIp), "ARPServerIPAddr"},
        {ipDiff(n.ownIp, o.ownIp), "ARPClientIPAddr"},
        {ipDiff(n.mask, o.mask), "ARPServerIPMask"},
        {hexDigits(n.macText.data()) != hexDigits(o.macText.data()), "MacAddress"},
    };
    bool changed = false;
    // Runs through the whole table without stopping at the first hit, so the log lists all the
    // differences.
    for (auto &d : diffs)
        if (d.first) {
            vrlog << "1577: != " << d.second << std::endl;
            changed = true;
        }
    if (!changed)
        return;
    vrlog << "IP1577 data changed" << std::endl;
    if (!h)
        return;
    ip1577Request req(h, static_cast<unsigned char>(a), 0);
    const AtmIP1577 &ip = atmDevices.ip[a];
    if (ip.Enabled) {
        vrlog << "CLIP_INIT" << std::endl;
        ip1577ReqStruct r;
        r = ip;
        if (req.init(r) != 0)
            failed("IP1577:Enable", req);
        // As for a LEC, the PVCs come after the init, and each refused one is recorded separately.
        for (size_t i = 0; i < ip.pvcs.entries(); i++) {
            rtdPvcReqStruct p;
            p = ip.pvcs.at(i);
            if (req.addPvc(p) != 0)
                failed("IP1577:Add PVC", req);
        }
    } else {
        vrlog << "CLIP_DISABLE" << std::endl;
        if (req.Disable() != 0)
            failed("IP1577:Disable", req);
    }
}
