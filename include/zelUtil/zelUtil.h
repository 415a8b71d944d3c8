// ZELUtil umbrella header: every public header of the library.
#ifndef ZELUTIL_ZELUTIL_H
#define ZELUTIL_ZELUTIL_H

#include <zelUtil/zelExport.h>
#include <zelUtil/zelVersion.h>

// Threads and jobs.
#include <zelUtil/mt/ZELException.h>
#include <zelUtil/mt/ZELHandle.h>
#include <zelUtil/mt/ZELJobQueue.h>
#include <zelUtil/mt/ZELMutex.h>
#include <zelUtil/mt/ZELShared.h>
#include <zelUtil/mt/ZELThread.h>
#include <zelUtil/mt/ZELTimerOwner.h>

// Database access.
#include <zelUtil/dbaccess/SQLiteCodec.h>
#include <zelUtil/dbaccess/SQLiteUtil.h>

// ZIP archives.
#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

// Chinese pinyin.
#include <zelUtil/py/PYSupport.h>
#include <zelUtil/py/PYWords.h>

// Common tools.
#include <zelUtil/common/Crwini.h>
#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/common/ZELTextConvert.h>

#endif  // ZELUTIL_ZELUTIL_H
