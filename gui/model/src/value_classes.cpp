/*
 * Text forms of the address classes and the IP and bounded-number field
 * checks. The shared buffer and the check counters are process-wide; the
 * GUI thread alone uses them.
 */
#include "value_classes.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <iomanip>
#include <iostream>

// Parses and prints ATM, MAC, ESI and IP addresses, and checks edit fields that hold IP addresses
// or bounded numbers. The address classes convert between bytes or digits and several text forms,
// and most parsers keep the old value of whatever the input does not reach. The field checks read
// a field, compare it with its limits, and either put an acceptable value back or show a notice
// through modelMessageBox. Their repeat counters live in valueChecks and are shared by the fields,
// so one field's outcome influences the next check.
char getBuffer[64];
// Counts the stream reads of an esiSelector, including those that fail part way.
unsigned long esiCalledCount;
ValueCheckState valueChecks;
void *modelRootWindow;

static ModelMessageBox *theBox;

// Stores the pointer without taking ownership, so the box must outlive its use here. A null
// pointer switches the notices off, and modelMessageBox then returns 0.
void setModelMessageBox(ModelMessageBox *box) { theBox = box; }

int modelMessageBox(void *parent, const char *title, const char *text, int style)
{
    return theBox ? theBox->show(parent, title, text, style) : 0;
}

// Letters map to 10 upwards, 'a' being 97 - 87 = 10, and the range does not end at 'f': 'g' gives
// 16. Other characters give -1. A caller that needs strict hex has to filter with isxdigit first,
// as macAddress does.
int atox(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 87;
    if (c >= 'A' && c <= 'Z')
        return c - 55;
    return -1;
}

// Drops separators and other non-hex characters, so "47:00-79" gives "470079". A null text gives
// an empty string.
std::string hexDigitsOf(const char *text)
{
    std::string d;
    // The cast to unsigned char matters because isxdigit is undefined for negative char values.
    for (const char *p = text; p && *p; p++)
        if (isxdigit(static_cast<unsigned char>(*p)))
            d += *p;
    return d;
}

/* ---- atmAddress ---- */

atmAddress::atmAddress()
{
    // The address is held as digit characters, not bytes, hence the fill with '0' and not with
    // zero.
    memset(addr, '0', sizeof addr);
    addr[0] = '4';
}

// Needs plain digit pairs, since separators are not skipped here. It stops at the first incomplete
// pair and leaves the remaining bytes as they were, so the caller should preset them.
void atmAddress::toHex(const char *text, unsigned char *bytes, int n)
{
    for (int i = 0; i < n && text[2 * i] && text[2 * i + 1]; i++)
        bytes[i] = static_cast<unsigned char>(16 * atox(text[2 * i]) + atox(text[2 * i + 1]));
}

// The inverse of toHex, writing lower-case digits. Fewer than 20 bytes leave a shortened text.
void atmAddress::fromHex(const unsigned char *bytes, int n)
{
    if (n > 20)
        n = 20;
    // Each snprintf writes two digits and a terminator, and the next pair overwrites that
    // terminator.
    for (int i = 0; i < n; i++)
        snprintf(addr + 2 * i, 3, "%02x", bytes[i]);
    // Needed for n = 0, where the loop has written no terminator.
    addr[2 * n] = '\0';
}

static char *copyDigits(const char *src, int from, int n, char *dst)
{
    memcpy(dst, src + from, n);
    dst[n] = '\0';
    return dst;
}

// The 40 digits split into 26 for the 13-byte prefix and 14 for the six ESI bytes plus the
// selector. The targets need 27 and 15 bytes.
char *atmAddress::GetNetworkPrefix(char *dst) const { return copyDigits(addr, 0, 26, dst); }
char *atmAddress::GetESISelector(char *dst) const { return copyDigits(addr, 26, 14, dst); }

// Returns the position of the terminator rather than the start, so a caller can append there. The
// output takes three bytes for each pair, terminator included.
static char *pairs(const char *src, int npairs, char *out)
{
    char *o = out;
    for (int i = 0; i < npairs; i++) {
        if (i)
            *o++ = ':';
        *o++ = src[2 * i];
        *o++ = src[2 * i + 1];
    }
    *o = '\0';
    return o;
}

// The target needs 39 bytes: 26 digits, 12 colons and the terminator.
char *atmAddress::GetFNetworkPrefix(char *dst) const
{
    pairs(addr, 13, dst);
    return dst;
}

// Six pairs take 17 characters, and the dash and selector are written over their terminator. With
// the final terminator the target needs 21 bytes.
char *atmAddress::GetFESISelector(char *dst) const
{
    char *o = pairs(addr + 26, 6, dst);
    *o++ = '-';
    *o++ = addr[38];
    *o++ = addr[39];
    *o = '\0';
    return dst;
}

// Overwrites just as many digits as the text supplies, so a short text leaves the tail of the
// range unchanged. Writing stops at digit 40 whatever from and n say.
void atmAddress::setDigits(int from, int n, const char *text)
{
    std::string d = hexDigitsOf(text);
    for (int i = 0; i < n && i < static_cast<int>(d.size()) && from + i < 40; i++)
        addr[from + i] = d[i];
}

void atmAddress::setFromTexts(const char *prefix, const char *esiSel)
{
    setDigits(0, 26, prefix);
    setDigits(26, 14, esiSel);
}

void atmAddress::setText(const char *digits40) { setDigits(0, 40, digits40); }

/* ---- macAddress ---- */

macAddress macAddress::operator=(const char *text)
{
    // Emulates a stream that reads six hex numbers with one separator character after each.
    // Separators are required: "0200001a2b3c" counts as a single number and sets only the first
    // byte, to 0x3c.
    const char *p = text ? text : "";
    for (int i = 0; i < 6; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        unsigned long v = 0;
        int nd = 0;
        while (isxdigit(static_cast<unsigned char>(*p))) {
            v = (v << 4) | static_cast<unsigned long>(atox(*p));
            p++;
            nd++;
        }
        if (nd == 0)
            break; /* the stream failed: the rest stays */
        // A longer group keeps its low byte, so "1ff" stores 0xff.
        mac[i] = static_cast<unsigned char>(v & 0xff);
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p)
            p++; /* one separator */
    }
    return *this;
}

char *macAddress::GetFMacAddress(char *dst) const
{
    snprintf(dst, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return dst;
}

// Reverses the bits inside each byte and leaves the byte order alone. 0x1a is 00011010 and becomes
// 01011000, 0x58. Applying it twice restores the address.
void macAddress::formSwap()
{
    for (unsigned char &c : mac) {
        unsigned char r = 0;
        for (int b = 0; b < 8; b++)
            if (c & (1u << b))
                r |= static_cast<unsigned char>(0x80u >> b);
        c = r;
    }
}

// Uses the last four bytes, so addresses that differ only in the first two collide.
// 02:00:00:1a:2b:3c gives 0x3c2b1a00.
unsigned macAddress::hash() const
{
    return unsigned(mac[2]) | unsigned(mac[3]) << 8 | unsigned(mac[4]) << 16 | unsigned(mac[5]) << 24;
}

std::ostream &operator<<(std::ostream &os, const macAddress &m)
{
    // setw applies to one output item and is therefore repeated for each byte. The conversion to
    // unsigned prints a number instead of a character.
    for (unsigned char c : m.mac)
        os << std::hex << std::setw(2) << std::setfill('0') << std::right << unsigned(c);
    // Sets decimal and blank fill outright; whatever base and fill the caller had before are not
    // restored.
    os << std::dec << std::setfill(' ');
    return os;
}

/* ---- esiSelector ---- */

esiSelector &esiSelector::operator=(const char *text)
{
    const char *p = text ? text : "";
    // Delivers the next non-blank character and returns false at the end of the text. The
    // assignment then stops, so bytes already read are stored and the later ones keep their old
    // values.
    auto next = [&p](char *c) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        if (!*p)
            return false;
        *c = *p++;
        return true;
    };
    // Each byte takes two digits and then one separator of whatever kind. In
    // "0a:0b:0c:0d:0e:0f-01" the dash is the sixth separator and 01 becomes the selector.
    for (int i = 0; i < 6; i++) {
        char h, l, sep;
        if (!next(&h) || !next(&l))
            return *this;
        b[i] = static_cast<unsigned char>(16 * atox(h) + atox(l));
        if (!next(&sep))
            return *this;
    }
    char h, l;
    if (next(&h) && next(&l))
        b[6] = static_cast<unsigned char>(16 * atox(h) + atox(l));
    return *this;
}

char *esiSelector::GetF2EsiSelector(char *dst) const
{
    snprintf(dst, 21, "%02x:%02x:%02x:%02x:%02x:%02x-%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
    return dst;
}

std::ostream &operator<<(std::ostream &os, const esiSelector &e)
{
    for (int i = 0; i < 6; i++)
        os << std::hex << std::setw(2) << std::setfill('0') << std::right << unsigned(e.b[i]);
    // The hex base and zero fill set in the loop still hold, so only the width has to be given
    // again.
    os << '/' << std::setw(2) << unsigned(e.b[6]);
    os << std::dec << std::setfill(' ');
    return os;
}

// Reads back what operator<< prints: twelve digits, one separator that is not checked, and two
// selector digits. All 15 characters are collected before the first byte is stored, so a short
// input leaves the selector unchanged.
std::istream &operator>>(std::istream &is, esiSelector &e)
{
    esiCalledCount++;
    char c[15];
    for (int i = 0; i < 15; i++)
        if (!(is >> c[i]))
            return is;
    for (int i = 0; i < 6; i++)
        e.b[i] = static_cast<unsigned char>(16 * atox(c[2 * i]) + atox(c[2 * i + 1]));
    e.b[6] = static_cast<unsigned char>(16 * atox(c[13]) + atox(c[14]));
    return is;
}

/* ---- ipAddress ---- */

ipAddress::ipAddress() : oct{0, 0, 0, 0}, txt{}, outOfRange(0) {}

/* Reads a decimal number as a stream would into a zeroed 16-bit variable;
 * false when no digit is there (the stream fails). */
static bool readNum(const char *&p, unsigned long *v)
{
    while (*p == ' ' || *p == '\t')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned long n = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        // Growth stops once the number has six digits, which prevents overflow while keeping it
        // above 65535. The surplus digits are still consumed.
        if (n < 100000)
            n = n * 10 + static_cast<unsigned long>(*p - '0');
        p++;
    }
    *v = n;
    return true;
}

ipAddress &ipAddress::operator=(const char *text)
{
    // Collects at most 15 digits and dots and drops the rest, so the underscores that text(3)
    // writes vanish again. Working in a local buffer also lets text point into this object's own
    // txt.
    char kept[16];
    int k = 0;
    for (const char *p = text ? text : ""; *p && k < 15; p++)
        if (isdigit(static_cast<unsigned char>(*p)) || *p == '.')
            kept[k++] = *p;
    kept[k] = '\0';
    memcpy(txt, kept, sizeof txt);
    outOfRange = 0;
    const char *p = kept;
    bool failed = false;
    for (int i = 0; i < 4; i++) {
        unsigned long v = 0;
        if (!failed && !readNum(p, &v))
            failed = true;
        if (failed) {
            oct[i] = 0;
            continue;
        }
        if (v > 255) {
            oct[i] = 0;
            outOfRange = 1;
            if (v > 65535)
                failed = true;
        } else {
            oct[i] = static_cast<unsigned char>(v);
        }
        if (i < 3) {
            if (*p)
                p++;
            else
                failed = true;
        }
    }
    return *this;
}

// Formats the octets into txt and returns it, so the next call or assignment replaces the result.
// Style 0 is plain, 1 pads with zeros, 2 with blanks and 3 with underscores, as in
// "_10.__0.__0.__7". Another style returns txt as it stands, which after an assignment is the
// filtered input.
char *ipAddress::text(int style)
{
    static const char *const fmt[] = {"%d.%d.%d.%d", "%03d.%03d.%03d.%03d", "%3d.%3d.%3d.%3d", "%3d.%3d.%3d.%3d"};
    if (style < 0 || style > 3)
        return txt;
    snprintf(txt, sizeof txt, fmt[style], oct[0], oct[1], oct[2], oct[3]);
    if (style == 3)
        for (char &c : txt)
            if (c == ' ')
                c = '_';
    return txt;
}

char *ipAddress::text(const char *t, int style)
{
    std::string s = t ? t : "";
    removeLeadZero(s);
    *this = s.c_str();
    return text(style);
}

char *ipAddress::GetFIPAddress(char *dst)
{
    snprintf(dst, 16, "%s", text(0));
    return dst;
}

// Drops a zero only while its octet is still empty and another digit follows, so "000" keeps one
// zero and "010" becomes "10". Input beyond 16 characters is cut off.
void ipAddress::removeLeadZero(std::string &s)
{
    std::string out;
    size_t n = s.size() < 16 ? s.size() : 16;
    bool open = false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (!open) {
            if (c == '0' && i + 1 < n && isdigit(static_cast<unsigned char>(s[i + 1])))
                continue;
            out += c;
            open = true;
        } else if (c == '.') {
            out += c;
            open = false;
        } else if (isdigit(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    s = out;
}

// Works in place: the result is not longer than the input, so it fits the caller's writable
// buffer.
void ipAddress::removeLeadZero(char *s)
{
    std::string t = s;
    removeLeadZero(t);
    memcpy(s, t.c_str(), t.size() + 1);
}

uint32_t ipAddress::hostOrder() const
{
    return uint32_t(oct[0]) << 24 | uint32_t(oct[1]) << 16 | uint32_t(oct[2]) << 8 | oct[3];
}

int ipAddress::processInput(ModelEditField *field)
{
    std::string t = field->text();
    removeLeadZero(t);
    *this = t.c_str();
    int rc;
    if (outOfRange && valueChecks.ipRepeat <= 0) {
        modelMessageBox(modelRootWindow, "Out of Range", "IP Octets must be in the range 0..255", MB_ICONEXCLAMATION);
        valueChecks.ipRepeat++;
        field->takeFocus();
        rc = 1;
    } else {
        valueChecks.ipRepeat = 0;
        field->setText(text(3));
        rc = 0;
    }
    field->redraw();
    return rc;
}

std::ostream &operator<<(std::ostream &os, const ipAddress &a)
{
    return os << unsigned(a.oct[0]) << '.' << unsigned(a.oct[1]) << '.' << unsigned(a.oct[2]) << '.'
              << unsigned(a.oct[3]);
}

std::istream &operator>>(std::istream &is, ipAddress &a)
{
    // Starts from zeros, so parts missing from the input become 0. Octets are reduced to their low
    // byte, 256 giving 0, and neither outOfRange nor txt is updated as the text assignment would
    // do.
    unsigned v[4] = {};
    char sep;
    for (int i = 0; i < 3; i++)
        is >> v[i] >> sep;
    is >> v[3];
    for (int i = 0; i < 4; i++)
        a.oct[i] = static_cast<unsigned char>(v[i] & 0xff);
    return is;
}

/* ---- BoundedNumber ---- */

static uint32_t boundValue(uint32_t kind, const BoundedNumber &bn, const void *data)
{
    // kind tells how to read data: as a uint32_t or as decimal text. Text goes through atoi, so an
    // empty text counts as 0 and "-1" turns into a huge value that lies above normal maxima.
    if (kind == bn.intKind)
        return *static_cast<const uint32_t *>(data);
    return static_cast<uint32_t>(atoi(static_cast<const char *>(data)));
}

static int decimals(uint32_t scale)
{
    int d = 0;
    for (uint32_t s = scale; s >= 10; s /= 10)
        d++;
    return d;
}

// Inserts a decimal point for a scale that is a power of ten: 12345 at scale 100 prints "123.45",
// and 5 prints "0.05". The zero padding comes from the format built with decimals(). Scales 0 and
// 1 print the plain number.
static std::string scaled(uint32_t v, uint32_t scale)
{
    char buf[48];
    if (scale > 1) {
        char fmt[32];
        snprintf(fmt, sizeof fmt, "%%d.%%0%dd", decimals(scale));
        snprintf(buf, sizeof buf, fmt, int(v / scale), int(v % scale));
    } else {
        snprintf(buf, sizeof buf, "%d", int(v));
    }
    return buf;
}

void BoundedNumber::processInput(uint32_t kind, ModelEditField *field, void *data, uint32_t maximum, uint32_t minimum,
                                 uint32_t scale, const char *maxMsg, const char *minMsg)
{
    ValueCheckState &s = valueChecks;
    // Must be read before storeData, which replaces the value behind data with the field's
    // content. It is the value the field returns to on a rejection.
    uint32_t prev = boundValue(kind, *this, data);
    field->storeData();
    uint32_t now = boundValue(kind, *this, data);
    auto reject = [&](uint32_t bound, uint32_t &count, uint32_t &other, const char *msg, bool above) {
        s.bnBusy = 1;
        uint32_t show = prev;
        // The earlier value may break the same limit. With a maximum of 100 and an earlier 150,
        // the field shows 100.
        if (above ? prev > bound : prev < bound)
            show = bound;
        field->setText(scaled(show, scale).c_str());
        field->redraw();
        // Notices appear on every second rejection in a row, so a rejection on the change and
        // another on the focus loss give one box.
        if (count % 2 == 0) {
            std::string text = std::string(msg ? msg : "") + scaled(bound, scale) + ".";
            modelMessageBox(field->window(), "Notice", text.c_str(), MB_ICONEXCLAMATION);
        }
        count++;
        s.bnBusy = 0;
        other = 0;
    };
    if (now > maximum)
        reject(maximum, s.bnAbove, s.bnBelow, maxMsg, true);
    else if (now >= minimum) {
        // Setting the field's text in reject can trigger this check again with a good value.
        // bnBusy keeps such a nested pass from clearing the counters the outer pass is still
        // using.
        if (s.bnBusy == 0)
            s.bnAbove = s.bnBelow = 0;
    } else
        reject(minimum, s.bnBelow, s.bnAbove, minMsg, false);
}
