/*
 * The debug log stream: unattached it has no buffer and its bad bit set, so
 * every write is dropped.
 */
#include "vrlog.h"

VrLog vrlog;

VrLog::VrLog() : std::ostream(nullptr) {}

bool VrLog::attach(const char *path)
{
    if (file_.is_open())
        file_.close();
    if (!file_.open(path, std::ios::out | std::ios::app))
        return false;
    rdbuf(&file_);
    clear();
    return true;
}

void VrLog::attach(std::streambuf *buf)
{
    rdbuf(buf);
    if (buf)
        clear();
    else
        setstate(std::ios::badbit);
}
