// Child processes for tests across processes and crash tests: a test starts a
// child that runs a named role (a function registered with ZEL_CHILD_ROLE),
// waits for it or kills it at any moment.
//
// On Linux the child is forked and calls the role at once. On Windows the test
// program is started again (CreateProcess) with the role and its argument in
// its environment; a test environment that gtest sets up before any test runs
// the role there and ends the process with its result. Killing is SIGKILL or
// TerminateProcess: the child gets no chance to clean up either way.
#ifndef ZEL_TESTS_SUPPORT_CHILD_H
#define ZEL_TESTS_SUPPORT_CHILD_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/platform.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zeltest {

using ChildMain = int (*)(const std::string& arg);

inline std::map<std::string, ChildMain>& childRoles() {
  static std::map<std::string, ChildMain> roles;
  return roles;
}

#ifdef _WIN32
// Runs the role named in the environment, if any, before the tests.
class ChildDispatch : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv("ZEL_TEST_CHILD");
    if (role == nullptr) return;
    const char* arg = std::getenv("ZEL_TEST_CHILD_ARG");
    const auto found = childRoles().find(role);
    std::fflush(stdout);
    const int rc = found == childRoles().end() ? 125 : found->second(arg != nullptr ? arg : "");
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(rc));
  }
};
#endif

struct ChildRole {
  ChildRole(const char* name, ChildMain main) {
    childRoles()[name] = main;
#ifdef _WIN32
    static const bool dispatching = (::testing::AddGlobalTestEnvironment(new ChildDispatch), true);
    (void)dispatching;
#endif
  }
};

// int role(const std::string& arg): the child's work; its result is the
// child's exit code.
#define ZEL_CHILD_ROLE(name)                                               \
  static int name##_childMain(const std::string& arg);                    \
  static const ::zeltest::ChildRole name##_childRole(#name, name##_childMain); \
  static int name##_childMain(const std::string& arg)

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (running_) {
      kill();
      wait();
    }
  }

  // Starts the role with its argument; false when no process could be made.
  bool start(const char* role, const std::string& arg) {
#ifdef _WIN32
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    if (n == 0) return false;
    std::wstring cmd = L"\"" + std::wstring(exe, n) + L"\"";
    SetEnvironmentVariableA("ZEL_TEST_CHILD", role);
    SetEnvironmentVariableA("ZEL_TEST_CHILD_ARG", arg.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("ZEL_TEST_CHILD", nullptr);
    SetEnvironmentVariableA("ZEL_TEST_CHILD_ARG", nullptr);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
#else
    const auto found = childRoles().find(role);
    if (found == childRoles().end()) return false;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) ::_exit(found->second(arg));
#endif
    running_ = true;
    return true;
  }

  // Waits for the child to end: its exit code, or -1 when it was killed.
  int wait() {
    if (!running_) return -1;
    running_ = false;
#ifdef _WIN32
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    return killed_ ? -1 : static_cast<int>(code);
#else
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

  // Ends the child at once.
  void kill() {
    if (!running_) return;
    killed_ = true;
#ifdef _WIN32
    TerminateProcess(process_, 137);
#else
    ::kill(pid_, SIGKILL);
#endif
  }

 private:
  bool running_ = false;
  bool killed_ = false;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace zeltest

#endif  // ZEL_TESTS_SUPPORT_CHILD_H
