/*
 * The console's debug log: an output stream that discards everything until
 * the console's debug option attaches it to a file. One GUI thread.
 */
#ifndef VRLOG_H
#define VRLOG_H

#include <fstream>
#include <ostream>

class VrLog : public std::ostream
{
public:
    VrLog();
    /* Attaches the log to a file (appending); false when it does not open. */
    bool attach(const char *path);
    /* Attaches it to a buffer of the caller's (tests); null detaches. */
    void attach(std::streambuf *buf);
    bool attached() const { return rdbuf() != nullptr; }

private:
    std::filebuf file_;
};

extern VrLog vrlog;

#endif
