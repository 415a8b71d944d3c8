// Export control for the ZELUtil shared library.
//
// The library is built with hidden visibility: only declarations marked
// ZEL_API are part of its binary interface. Everything else stays private to
// the shared object, so internal helpers can change without breaking callers.
// On Windows a program linking the static archive defines ZELUTIL_STATIC (its
// CMake target does), so the declarations are not DLL imports.
#ifndef ZELUTIL_ZELEXPORT_H
#define ZELUTIL_ZELEXPORT_H

#if defined(_WIN32)
#  if defined(ZELUTIL_STATIC)
#    define ZEL_API
#  elif defined(ZELUTIL_BUILDING)
#    define ZEL_API __declspec(dllexport)
#  else
#    define ZEL_API __declspec(dllimport)
#  endif
#  define ZEL_LOCAL
#else
#  define ZEL_API __attribute__((visibility("default")))
#  define ZEL_LOCAL __attribute__((visibility("hidden")))
#endif

#endif  // ZELUTIL_ZELEXPORT_H
