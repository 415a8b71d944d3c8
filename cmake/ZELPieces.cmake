# The pieces of the library: one CMake object library per source folder, each
# declaring the pieces and outside libraries it needs.
#
#   zel_piece(NAME DIRS <folders under src/ZELUtil> [EXCLUDE <file names>]
#             [PIECES <pieces it calls>] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# PUBLIC_LIBS are libraries the family's public headers name, so callers of the
# installed package link them too; PRIVATE_LIBS serve the implementation only.
# A piece is defined only when a chosen family needs it, and only then are its
# outside libraries looked for. To give a family another library, add its
# find_package to the family's block below and name it in the piece's LIBS.
#
# Sets ZEL_PIECES (every piece needed, in dependency order), ZEL_PUBLIC_LIBS
# and ZEL_PRIVATE_LIBS (the outside libraries of those pieces).

# What each piece calls, for working out which pieces the chosen families need.
set(zel_calls_os "")
set(zel_calls_text "")
set(zel_calls_random "")
set(zel_calls_time os)
set(zel_calls_mt os random)
set(zel_calls_common os text time random)
set(zel_calls_crypto "")
set(zel_calls_dbaccess text crypto)
set(zel_calls_zip os text time crypto)
set(zel_calls_py text)  # UTF-8 text read through code page 936

set(ZEL_PIECES "")
set(zel_pending ${ZEL_FAMILIES})
while(zel_pending)
  list(POP_FRONT zel_pending piece)
  if(NOT piece IN_LIST ZEL_PIECES)
    list(APPEND ZEL_PIECES ${piece})
    list(APPEND zel_pending ${zel_calls_${piece}})
  endif()
endwhile()
set(ZEL_PUBLIC_LIBS "")
set(ZEL_PRIVATE_LIBS "")

function(zel_piece name)
  cmake_parse_arguments(P "" "" "DIRS;EXCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS P_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/ZELUtil/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(skip IN LISTS P_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${skip}$")
  endforeach()
  add_library(zel_${name} OBJECT ${sources})
  set_target_properties(zel_${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(zel_${name} PRIVATE ZELUTIL_BUILDING)
  target_include_directories(zel_${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src/ZELUtil)
  # Headers and compile flags of the outside libraries; the aggregate links them.
  target_link_libraries(zel_${name} PRIVATE ${P_PUBLIC_LIBS} ${P_PRIVATE_LIBS})
  set(pub ${ZEL_PUBLIC_LIBS} ${P_PUBLIC_LIBS})
  set(priv ${ZEL_PRIVATE_LIBS} ${P_PRIVATE_LIBS})
  list(REMOVE_DUPLICATES pub)
  list(REMOVE_DUPLICATES priv)
  set(ZEL_PUBLIC_LIBS ${pub} PARENT_SCOPE)
  set(ZEL_PRIVATE_LIBS ${priv} PARENT_SCOPE)
endfunction()

# ---- the system seam ------------------------------------------------------
set(ZEL_OS_POSIX_SOURCES clock.cpp console.cpp dirs.cpp entropy.cpp file.cpp interrupt.cpp mutex.cpp netroute.cpp syserror.cpp target.cpp thread.cpp)
if("os" IN_LIST ZEL_PIECES)
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
  # The terminal and interrupt pieces of the seam serve the zel tool only
  # (cli/CMakeLists.txt). The seam's Windows side sits beside the POSIX files
  # as <name>_win.cpp.
  if(WIN32)
    zel_piece(os DIRS os EXCLUDE ${ZEL_OS_POSIX_SOURCES} console_win.cpp interrupt_win.cpp
              PUBLIC_LIBS Threads::Threads PRIVATE_LIBS ws2_32 ntdll bcrypt)
  else()
    zel_piece(os DIRS os EXCLUDE console.cpp interrupt.cpp ".*_win\\.cpp" PUBLIC_LIBS Threads::Threads)
  endif()
endif()

# ---- portable pieces of the common family that other families share --------
if("text" IN_LIST ZEL_PIECES)
  zel_piece(text DIRS common/text)        # code page 936, UTF-8/UTF-16, the text tools
endif()
if("time" IN_LIST ZEL_PIECES)
  zel_piece(time DIRS common/time)        # FILETIME arithmetic and DOS words
endif()
if("random" IN_LIST ZEL_PIECES)
  zel_piece(random DIRS common/random)    # the per-thread generator
endif()

# ---- the crypto piece that the database and ZIP families share ---------------
if("crypto" IN_LIST ZEL_PIECES)
  # Each primitive's portable path is the platform's library: OpenSSL, or CNG
  # (the *_cng.cpp files) on Windows once they are there.
  file(GLOB zel_crypto_cng CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/ZELUtil/crypto/*_cng.cpp)
  if(WIN32 AND zel_crypto_cng)
    zel_piece(crypto DIRS crypto EXCLUDE "[^/]*_openssl\\.cpp" PRIVATE_LIBS bcrypt)
  else()
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    zel_piece(crypto DIRS crypto EXCLUDE "[^/]*_cng\\.cpp" PRIVATE_LIBS OpenSSL::Crypto)
  endif()
endif()

# ---- the families -----------------------------------------------------------
if("mt" IN_LIST ZEL_PIECES)
  zel_piece(mt DIRS mt)
endif()

if("common" IN_LIST ZEL_PIECES)
  zel_piece(common DIRS common common/ini)
endif()

if("dbaccess" IN_LIST ZEL_PIECES)
  find_package(SQLite3 REQUIRED)
  # Four layers, each including only itself and the layers below it: the
  # wrapper, keying (sqlite3_key and friends, the ATTACH key reader), the
  # codec's file layer (the VFS) and the page format.
  zel_piece(dbaccess DIRS dbaccess/wrapper dbaccess/keying dbaccess/vfs dbaccess/page PUBLIC_LIBS SQLite::SQLite3)
endif()

if("zip" IN_LIST ZEL_PIECES)
  find_package(ZLIB REQUIRED)
  # Whole items deflate and inflate with libdeflate (zlib keeps the streaming
  # paths); Debian ships it with a pkg-config file only.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  # Items other archivers store with BZip2, LZMA, XZ or Zstandard are read
  # through the libraries made for them; a Windows build without them reads
  # those items as of an unknown method.
  find_package(BZip2 QUIET)
  find_package(LibLZMA QUIET)
  pkg_check_modules(ZSTD QUIET IMPORTED_TARGET libzstd)
  set(ZEL_ZIP_METHOD_LIBS "")
  if(BZIP2_FOUND AND LIBLZMA_FOUND AND ZSTD_FOUND)
    set(ZEL_ZIP_METHOD_LIBS BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ZSTD)
  elseif(NOT WIN32)
    message(FATAL_ERROR "the zip family needs libbz2, liblzma and libzstd (scripts/deps build)")
  endif()
  zel_piece(zip DIRS zip PRIVATE_LIBS ZLIB::ZLIB PkgConfig::LIBDEFLATE ${ZEL_ZIP_METHOD_LIBS})
  if(ZEL_ZIP_METHOD_LIBS)
    target_compile_definitions(zel_zip PRIVATE ZEL_ZIP_EXTRA_METHODS)
  endif()
endif()

if("py" IN_LIST ZEL_PIECES)
  zel_piece(py DIRS py)
endif()
