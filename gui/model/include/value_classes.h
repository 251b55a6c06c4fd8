/*
 * Address and number classes with fixed text forms: ATM, MAC and IP
 * addresses, ESI + selector pairs, and the bounded-number field check.
 * Plain values; the shared text buffer and the check counters are
 * process-wide (one GUI thread, not reentrant).
 */
#ifndef VALUE_CLASSES_H
#define VALUE_CLASSES_H

#include <stdint.h>
#include <string.h>

#include <iosfwd>
#include <string>

#include "gui_iface.h"
#include "rwkit.h"

/* One 64-byte text buffer shared by every formatter called without a destination. */
extern char getBuffer[64];
extern unsigned long esiCalledCount;

/* Value of one hex digit character; -1 for a non-letter non-digit. */
int atox(char c);
/* Keeps only the hexadecimal digits of a text. */
std::string hexDigitsOf(const char *text);

class atmAddress
{
public:
    atmAddress();
    /* The first 2n digits of text into bytes; stops at the text's end, leaving the rest. */
    static void toHex(const char *text, unsigned char *bytes, int n = 20);
    void toHex(unsigned char *bytes, int n = 20) const { toHex(addr, bytes, n); }
    void fromHex(const unsigned char *bytes, int n = 20);
    char *GetNetworkPrefix(char *dst = getBuffer) const;
    char *GetESISelector(char *dst = getBuffer) const;
    char *GetFNetworkPrefix(char *dst = getBuffer) const;
    char *GetFESISelector(char *dst = getBuffer) const;
    /* Digits from `from`: the hex digits of text, at most n, from position from on. */
    void setDigits(int from, int n, const char *text);
    /* Prefix digits 0-25 from one text, ESI + selector digits 26-39 from another. */
    void setFromTexts(const char *prefix, const char *esiSel);
    void setText(const char *digits40);
    const char *text() const { return addr; }
    bool operator==(const atmAddress &o) const { return memcmp(addr, o.addr, 40) == 0; }

    char addr[41];
};

class macAddress
{
public:
    macAddress() { memset(mac, 0, sizeof mac); }
    explicit macAddress(const unsigned char *b) { memcpy(mac, b, 6); }
    macAddress operator=(const char *text);
    macAddress operator=(const RWCString &text) { return *this = text.data(); }
    char *GetFMacAddress(char *dst = getBuffer) const;
    void formSwap();
    unsigned hash() const;
    static unsigned hashKey(const macAddress &m) { return m.hash(); }
    bool operator==(const macAddress &o) const { return memcmp(mac, o.mac, 6) == 0; }

    unsigned char mac[6];
};
std::ostream &operator<<(std::ostream &os, const macAddress &m);

class esiSelector
{
public:
    esiSelector() { memset(b, 0, sizeof b); }
    esiSelector &operator=(const char *text);
    char *GetF2EsiSelector(char *dst = getBuffer) const;
    bool operator==(const esiSelector &o) const { return memcmp(b, o.b, 7) == 0; }

    unsigned char b[7]; /* ESI, then the selector */
};
std::ostream &operator<<(std::ostream &os, const esiSelector &e);
std::istream &operator>>(std::istream &is, esiSelector &e);

class ipAddress
{
public:
    ipAddress();
    ipAddress &operator=(const char *text);
    ipAddress &operator=(const RWCString &text) { return *this = text.data(); }
    char *text(int style);
    char *text(const char *t, int style);
    char *textLU(const char *t) { return text(t, 3); }
    char *GetFIPAddress(char *dst = getBuffer);
    static void removeLeadZero(char *s);
    static void removeLeadZero(std::string &s);
    /* Field check on focus loss: 1 rejected (box shown, focus back), 0 accepted. */
    int processInput(ModelEditField *field);
    /* The octets as a 32-bit value, first octet in the high byte. */
    uint32_t hostOrder() const;
    bool operator==(const ipAddress &o) const { return memcmp(oct, o.oct, 4) == 0; }

    unsigned char oct[4];
    char txt[16];
    uint32_t outOfRange;
};
std::ostream &operator<<(std::ostream &os, const ipAddress &a);
std::istream &operator>>(std::istream &is, ipAddress &a);

class BoundedNumber
{
public:
    uint32_t intKind = 1;
    uint32_t textKind = 2;
    /* Field check on each change and on focus loss. */
    void processInput(uint32_t kind, ModelEditField *field, void *data, uint32_t maximum, uint32_t minimum,
                      uint32_t scale, const char *maxMsg, const char *minMsg);
};

/* Process-wide state of the field checks, for tests. */
struct ValueCheckState {
    int ipRepeat;
    uint32_t bnAbove, bnBelow, bnBusy;
};
extern ValueCheckState valueChecks;

#endif
