// ZELUtil umbrella header: every public header of the library.
#ifndef ZELUTIL_ZELUTIL_H
#define ZELUTIL_ZELUTIL_H

#include <zelUtil/zelExport.h>

#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/zip/ZipHandle.h>

#endif  // ZELUTIL_ZELUTIL_H
