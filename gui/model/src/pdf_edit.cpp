/*
 * PdfEdit: one open section of the configuration file at a time, typed key
 * access with the length checked against the type, and error reporting to
 * the debug log and, when asked, a message box.
 */
#include "pdf_edit.h"

#include <ostream>

#include "vrconf_vocab.h"
#include "vrlog.h"

// Gives typed, length-checked access to the keys of a configuration file, with one section open at
// a time. OpenKey or OpenKeyFile closes the previous section and sets sect, which QueryValue and
// SetValue then work on. Opens, reads and writes end in done, which records the status and decides
// whether a message box appears. The globals here supply the base directory and the version texts.
const char *vrconf_base = "/etc/atm/";
char driverRevision[33];
const char *vrVersion = "3.0";
const char *vrBuildDate = __DATE__;
const char *vrPlatform = "SunOS 5.5.1 i386";
long vrBuildID = 300;

// Builds a section path; the index is joined straight to the name. sectPath(0, "LEC", 2) gives
// "/Adapter0/LEC2", and a negative i adds no number.
std::string sectPath(short n, const char *sub, int i)
{
    std::string p = "/Adapter" + std::to_string(n);
    if (sub) {
        p += "/";
        p += sub;
        if (i >= 0)
            p += std::to_string(i);
    }
    return p;
}

PdfEdit::PdfEdit(void *o, bool show) : owner(o), showErrors(show)
{
    // The directory is copied now, so a later change of vrconf_base does not reach an object
    // already built. Nothing is opened yet.
    baseDir = vrconf_base;
    pdfFileName = baseDir + "vrconf";
    vrlog << "pdfFileName == " << pdfFileName << std::endl;
}

PdfEdit::~PdfEdit() { CloseKey(); }

bool PdfEdit::CloseKey()
{
    // Having nothing open counts as success. After a close, sect is cleared even if CloseSection
    // failed, so the same handle is not closed twice.
    if (!sect)
        return true;
    int rc = CloseSection(sect);
    sect = nullptr;
    return rc == 0;
}

bool PdfEdit::OpenKeyFile(const char *file, const char *section, short mode, bool report)
{
    // The old section is closed even if the new one then fails to open. In that case sect is null,
    // while openPath still names the last section that did open.
    CloseKey();
    sect = OpenSection(file, section, mode);
    if (sect)
        openPath = section;
    else if (pdfFileName == file)
        vrlog << "OpenKey(" << section << ") failed." << std::endl;
    else
        vrlog << "OpenKeyFile(" << file << ", " << section << ") failed." << std::endl;
    return done(sect != nullptr, section, report);
}

bool PdfEdit::OpenKey(const char *path, short mode, bool report)
{
    return OpenKeyFile(pdfFileName.c_str(), path, mode, report);
}

/* The length each numeric type needs; 0 for the types that take any. */
static long typeLen(short type)
{
    switch (type) {
    case T_CHAR:
        return 1;
    case T_SHORT:
        return 2;
    case T_INT:
    case T_LONG:
    case T_IPADDR:
        // T_INT and T_LONG both mean 32 bits here, so an 8-byte long passed with its own size is
        // refused.
        return 4;
    default:
        return 0;
    }
}

static const char *typeName(short type)
{
    // Indexed by the type code, so the order of the names must follow the numeric values of the T_
    // constants.
    static const char *const n[] = {"", "T_CHAR", "T_SHORT", "T_INT", "T_LONG", "T_HEX", "T_ASCII", "T_IPADDR"};
    return type >= 1 && type <= 7 ? n[type] : "?";
}

static bool lengthSuits(const char *op, const char *key, short type, long len)
{
    long need = typeLen(type);
    // Numeric types need their exact length, the others at least 1: T_SHORT with 4 is refused, as
    // is T_ASCII with 0.
    if ((need && len != need) || (!need && len < 1)) {
        vrlog << "** " << op << "(" << key << "): " << typeName(type) << " size is '" << len << "'" << std::endl;
        return false;
    }
    return true;
}

bool PdfEdit::done(bool ok, const char *what, bool report)
{
    status = ok ? 0 : 2;
    // A message box needs both the object's showErrors and the call's report; status is set to 0
    // or 2 regardless.
    if (!ok && showErrors && report)
        DisplayError(what);
    return ok;
}

bool PdfEdit::QueryValue(const char *key, void *dst, short type, long len, bool report)
{
    // With an unsuitable length ReadKey is not called, so dst keeps what it held.
    bool ok = lengthSuits("QueryValue", key, type, len) && ReadKey(sect, key, dst, type, int(len)) == 0;
    return done(ok, key, report);
}

bool PdfEdit::SetValue(const char *key, const void *src, short type, long len, bool report)
{
    if (!lengthSuits("SetValue", key, type, len))
        return done(false, key, report);
    int rc = WriteKey(sect, key, src, type, int(len));
    if (rc != 0)
        vrlog << "WriteKey error: " << key << ": " << rc << std::endl;
    return done(rc == 0, key, report);
}

void PdfEdit::DisplayError(const char *what)
{
    // A null what becomes an empty text, because appending a null pointer to a std::string is
    // undefined.
    std::string text = std::string("Pdf Error On - ") + (what ? what : "");
    modelMessageBox(owner, "Pdf Error", text.c_str(), MB_ICONINFORMATION);
}
