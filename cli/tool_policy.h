// The zel tool's own policy for what the library leaves to its caller: how a
// listing shows a time, and how "zel zip create -r" walks a tree. The
// library's API speaks in FILETIMEs; turning one into what a user sees on
// this system is the tool's choice, kept here in one place.
//
// The tree walk itself (zip_create.cpp, Collector::walk) follows this
// policy: links are followed, a link back into a folder being walked is
// reported and not followed, a folder's entries are taken in sorted order so
// that archives are repeatable, and whatever cannot be read is reported and
// passed over without stopping the run.
#ifndef ZEL_CLI_TOOL_POLICY_H
#define ZEL_CLI_TOOL_POLICY_H

#include <string>

#include <zelUtil/zip/ZipReader.h>

namespace zelcli {

// "YYYY-MM-DD HH:MM" of a FILETIME in the local zone; "-" for a zero time.
std::string localTime(const FILETIME& ft);

}  // namespace zelcli

#endif  // ZEL_CLI_TOOL_POLICY_H
