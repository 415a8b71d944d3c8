// Helpers of the crypto tests: hex text, seeded random bytes, and a walk over
// a primitive's paths that runs each one the machine can and prints the
// ones it cannot (not offered, or masked by ZEL_CRYPTO_MASK).
#ifndef ZELUTIL_TESTS_CRYPTO_SUPPORT_H
#define ZELUTIL_TESTS_CRYPTO_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crypto/path.h"

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

inline std::string hex(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
inline std::string hex(const Bytes& v) { return hex(v.data(), v.size()); }

inline Bytes unhex(const std::string& s) {
  Bytes v(s.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
  return v;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Runs body(path) on every path of the list this process can run, each under
// a trace naming it; prints a line for every path it runs and every one it
// cannot, with the reason.
template <class Fn, class Body>
void forEachPath(const char* primitive, zel::crypto::PathList<Fn> paths, Body body) {
  for (const zel::crypto::Path<Fn>& p : paths) {
    if (const char* why = zel::crypto::cpuWhyNot(p.needs)) {
      std::printf("[   PATH   ] %s/%s: not run (%s)\n", primitive, p.name, why);
      continue;
    }
    std::printf("[   PATH   ] %s/%s: run\n", primitive, p.name);
    SCOPED_TRACE(std::string(primitive) + " path " + p.name);
    body(p);
  }
}

}  // namespace cryptotest

#endif  // ZELUTIL_TESTS_CRYPTO_SUPPORT_H
