/*
 * Control-frame and READY-frame dumps on the console, one note per line.
 * Reads only within the given length; the frame is left as it was.
 * Callers hold the adapter lock (the text buffer is shared).
 */
#include "lane_dump.h"

#include "lane_ctl.h"
#include "lane_text.h"
#include "lanmux.h"

// The text formatter reads the tag as a host-order number, while the frame carries it in network
// order. The byte copy lets the output be an unaligned array.
static void ld_host(const le_lan_dest_t *in, uint8_t out[8])
{
    uint16_t tag = le_get16(&in->tag);
    memcpy(out, &tag, 2);
    memcpy(out + 2, in->addr, 6);
}

void le_dump_control_pkt(const uint8_t *frame, size_t len, int received)
{
    if (!frame || len < LE_CTL_HDR)
        return;
    le_control_pkt_t p;
    // Working on a copy avoids unaligned field access in the frame. The length check covers
    // LE_CTL_HDR bytes, so the record must not be larger than that.
    memcpy(&p, frame, sizeof(p));
    uint8_t ld[8];
    cmn_err(CE_NOTE, "%s", "");
    cmn_err(CE_NOTE, received ? "Control Packet: Rx" : "Control Packet: Tx");
    cmn_err(CE_NOTE, " marker          0x%x", le_get16(&p.marker));
    cmn_err(CE_NOTE, " protocol        0x%x", p.protocol);
    cmn_err(CE_NOTE, " version         0x%x", p.version);
    cmn_err(CE_NOTE, " req_type        %s", le_reqtypestring(p.req_type));
    cmn_err(CE_NOTE, " req_opcode      %s", le_opcodestring(p.req_opcode));
    cmn_err(CE_NOTE, " status          %s", le_errstring(le_get16(&p.status)));
    cmn_err(CE_NOTE, " trans_id        0x%x", le_get32(&p.trans_id));
    cmn_err(CE_NOTE, " lecid           0x%x", le_get16(&p.lecid));
    cmn_err(CE_NOTE, " flags           0x%x", le_get16(&p.flags));
    // The formatters return a shared buffer, so each address is printed before the next is
    // formatted; two in one cmn_err would show the same text.
    ld_host(&p.sa, ld);
    cmn_err(CE_NOTE, " sa              %s", le_landeststring(ld));
    ld_host(&p.da, ld);
    cmn_err(CE_NOTE, " da              %s", le_landeststring(ld));
    cmn_err(CE_NOTE, " src_atm_addr    %s", le_atmaddrstring(p.src_atm_addr));
    cmn_err(CE_NOTE, " lan_type        %s", le_lantypestring(p.lan_type));
    cmn_err(CE_NOTE, " max_frame_size  %s", le_framesizestring(p.max_frame_size));
    cmn_err(CE_NOTE, " num_tlvs        %d", p.num_tlvs);
    cmn_err(CE_NOTE, " elan_name_size  %d", p.elan_name_size);
    cmn_err(CE_NOTE, " targ_atm_addr   %s", le_atmaddrstring(p.targ_atm_addr));
    // The name has no terminator and its size byte comes from the frame: a size of 40 is cut to
    // 32, which leaves the 33rd byte for the terminator.
    if (p.elan_name_size) {
        char name[33];
        size_t n = p.elan_name_size > 32 ? 32 : p.elan_name_size;
        memcpy(name, p.elan_name, n);
        name[n] = 0;
        cmn_err(CE_NOTE, " elan_name       %s", name);
    }
    size_t off = LE_CTL_HDR;
    for (int i = 0; i < p.num_tlvs; i++) {
        // The first test makes sure the length byte can be read before the second uses it. With a
        // 5-byte header, 7 bytes left and a length of 4, only 2 value bytes remain and the walk
        // stops. Passing both tests keeps off within len, so the unsigned differences cannot wrap.
        if (len - off < LE_TLV_HDR || len - off - LE_TLV_HDR < frame[off + 4])
            break; /* a TLV that does not fit the frame ends the walk */
        cmn_err(CE_NOTE, "TLV %1d: %s", i, le_tlvstring(frame + off));
        off += LE_TLV_HDR + frame[off + 4];
    }
}

void le_dump_ready_pkt(const uint8_t *frame, size_t len, int received)
{
    if (!frame || len < LE_READY_LEN)
        return;
    cmn_err(CE_NOTE, "%s", "");
    cmn_err(CE_NOTE, received ? "Ready Packet: Rx" : "Ready Packet: Tx");
    cmn_err(CE_NOTE, " marker          0x%x", le_get16(frame));
    cmn_err(CE_NOTE, " protocol        0x%x", frame[2]);
    cmn_err(CE_NOTE, " version         0x%x", frame[3]);
    // READY frames have their own type names: 0 is QUERY here but REQUEST in a control frame.
    cmn_err(CE_NOTE, " req_type        %s", le_rdytypestring(frame[4]));
    cmn_err(CE_NOTE, " req_opcode      %s", le_opcodestring(frame[5]));
}
