// Windows builds only: the tests' OpenSSL peer calls, done by CNG
// (support/evp_peer.h). Debian has no OpenSSL for mingw.
#ifndef ZEL_TESTS_SUPPORT_WIN_OPENSSL_EVP_H
#define ZEL_TESTS_SUPPORT_WIN_OPENSSL_EVP_H
#include "support/evp_peer.h"
#endif
