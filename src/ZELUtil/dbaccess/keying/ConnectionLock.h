// Holding a connection's own mutex for the length of a scope.
#ifndef ZELUTIL_DBACCESS_CONNECTIONLOCK_H
#define ZELUTIL_DBACCESS_CONNECTIONLOCK_H

#include <sqlite3.h>

namespace zel {
namespace dbaccess {

// Holds a connection's mutex (recursive, so the engine's own calls made
// meanwhile enter it again; none in single-thread builds, where entering a
// null mutex does nothing). While it is held no other thread runs a
// statement of the connection.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* db) : mutex_(db ? sqlite3_db_mutex(db) : nullptr) { sqlite3_mutex_enter(mutex_); }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_CONNECTIONLOCK_H
