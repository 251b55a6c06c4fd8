/*
 * The configuration profile: PdfEdit keeps one open section of the
 * configuration file with typed, checked key access and error reporting;
 * DriverPdfEdit reads the whole file into atmDevices and writes one adapter
 * back, with its PVC files and ELAN client tables. GUI thread only.
 */
#ifndef PDF_EDIT_H
#define PDF_EDIT_H

#include <iosfwd>
#include <string>
#include <vector>

#include "atm_devices.h"
#include "cfgfile.h"
#include "rwkit.h"

extern const char *vrconf_base; /* "/etc/atm/" */
extern char driverRevision[33]; /* the package revision GET_PACKAGE_REV returned */
extern const char *vrVersion, *vrBuildDate, *vrPlatform;
extern long vrBuildID;

class PdfEdit
{
public:
    PdfEdit(void *owner, bool showErrors);
    ~PdfEdit();
    PdfEdit(const PdfEdit &) = delete;
    PdfEdit &operator=(const PdfEdit &) = delete;

    bool OpenKey(const char *path, short mode, bool report);
    bool OpenKeyFile(const char *file, const char *section, short mode, bool report);
    /* Refuses a length that does not suit the type. */
    bool QueryValue(const char *key, void *dst, short type, long len, bool report);
    bool SetValue(const char *key, const void *src, short type, long len, bool report);
    void DisplayError(const char *what);
    /* Closes the open section, writing back its changes; false when that failed. */
    bool CloseKey();
    const char *fileName() const { return pdfFileName.c_str(); }

    int status = 0; /* 0 after success, 2 after a failure */

protected:
    /* Sets the status; a failure shows the box when both flags ask for it. */
    bool done(bool ok, const char *what, bool report);
    void *owner;
    bool showErrors;
    SectHandle *sect = nullptr;
    std::string pdfFileName;
    std::string baseDir;
    std::string openPath; /* the open section's path, for messages */
};

class DriverPdfEdit : public PdfEdit
{
public:
    DriverPdfEdit(void *owner, bool showErrors) : PdfEdit(owner, showErrors) {}
    void ReadPdf();
    /* Writes adapter n; returns the number of failures, listed in failures. */
    int WriteLink(short n);
    RWTValDlist<RWCString> failures;

    void ReadLecPvcFile(const char *file, short adapter, short client);
    /* Written by WriteLink through the shared-file rules; public for tests. */
    void WriteBridgedPVCs(short n);
    void WriteRoutedPVCs(short n);
    void WriteMappedClients(short n);
    /* The three client-file writers on their own (a cancelled setup), with the
     * names of the files they chose; returns the number of failures. */
    int WriteClientFiles(short n);

private:
    void ReadGlobalSig();
    void ReadPhysical(short n);
    void ReadSig(short n);
    void ReadLECs(short n);
    void ReadLESs(short n);
    void ReadLECSs(short n);
    void ReadIP1577(short n);
    void WriteVorantis();
    void WritePhysical(short n);
    void WriteSig(short n);
    void WriteLECs(short n);
    void WriteLESs(short n);
    void WriteLECS(short n);
    void WriteIP1577(short n);
    bool setVal(const char *key, const void *src, short type, long len);
    bool openW(const char *path);
    void fail(const std::string &what);

public:
    /* What WriteLink does with each client file of the adapter: decided
     * before any key is written, since a client may get a file of its own. */
    enum { FileLec, FileIp, FileLes };
    enum { ActNone, ActWrite, ActRemove };
    struct FileAction {
        int kind;
        short index;
        int action;
        std::string file;
        bool nameChanged;
    };
    void planFiles(short n);
    const std::vector<FileAction> &filePlan() const { return plan; }

private:
    void carryOut(int kind, short n);
    const FileAction *actionFor(int kind, short index) const;
    std::vector<FileAction> plan;
    short planFor = -1;
};

/* The text a client's file holds: its PVC sections or its ELAN client lines. */
std::string bridgedFileText(const AtmLEC &l);
std::string routedFileText(const AtmIP1577 &i);
std::string clientFileText(const AtmLES &l);

/* Appends the entries of a routed PVC file or an ELAN client file (none when it is missing). */
void readRoutedFile(const char *name, AtmIP1577 &ip);
void readClientFile(const char *name, AtmLES &l);

/* Text forms of one PVC section, and the routed-section reader. */
std::ostream &operator<<(std::ostream &os, const AtmBridgedPvc &p);
std::ostream &operator<<(std::ostream &os, const AtmRoutedPvc &p);
std::istream &operator>>(std::istream &is, AtmRoutedPvc &p);

/* "/Adapter<n>", with "/<sub>" and an index when given. */
std::string sectPath(short n, const char *sub = nullptr, int i = -1);

/* A system path of the configuration directory, or false (outside it, or a bad name). */
bool configDirPath(const char *name, std::string *resolved);
/* Writes text through a temporary beside the file (mode 0664), renamed when complete. */
bool writeFileWhole(const char *name, const std::string &text);
bool removeConfigFile(const char *name);

#endif
