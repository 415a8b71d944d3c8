// "zel jobs": runs small jobs through a ZELMTJobQueue and shows, per job, which
// executer thread ran it and when, so the order in which jobs start and the
// pause each executer takes between two jobs can be seen.
#include <zelUtil/mt/ZELException.h>
#include <zelUtil/mt/ZELJobQueue.h>
#include <zelUtil/mt/ZELThread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cliutil.h"
#include "command.h"

namespace zelcli {
namespace {

using Clock = std::chrono::steady_clock;

// Printed for "zel jobs --help" and "zel help jobs"; the defaults and limits it states are the
// same numbers that run starts from and passes to parseNumber.
void help(std::ostream& out) {
  out << "usage: zel jobs [--jobs N] [--executers K] [--work MS]\n\n"
         "Queues N jobs (default 6, at most 1000) on a job queue with K executers\n"
         "(default 2, 1 to 10). Each job works for MS milliseconds (default 30,\n"
         "at most 10000). When all have run, prints for every job its number, the\n"
         "executer thread that ran it, when it started and ended (ms after the\n"
         "first job was queued), and the pause since that executer's previous job.\n";
}

// A job that notes when and where it ran. The queue's owner keeps it (it is
// not auto-delete) and reads the notes once getComplete() is true.
class TimedJob : public zel::mt::ZELJob {
 public:
  // All jobs of one run share one origin, so their start and end times are on one scale;
  // setAutoDelete(false) matters because the jobs belong to the unique_ptrs in run's list, which
  // delete them after the queue is gone.
  TimedJob(Clock::time_point origin, long workMs) : origin_(origin), workMs_(workMs) {
    setAutoDelete(false);
  }

  // Runs on an executer thread: it records the start in ms since origin, the id of the calling
  // thread, sleeps workMs_, then records the end; with --work 0 start and end can be equal.
  void execute() override {
    start_ = sinceOrigin();
    thread_ = zel::mt::ZELThreadControl().id();
    zel::mt::ZELThreadControl::sleep(workMs_);
    end_ = sinceOrigin();
  }

  long start() const { return start_; }
  long end() const { return end_; }
  unsigned long thread() const { return thread_; }

 private:
  // Whole milliseconds since origin, cut toward zero by duration_cast; steady_clock never goes
  // back, so the value is never negative.
  long sinceOrigin() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin_).count());
  }

  Clock::time_point origin_;
  long workMs_;
  // start_, end_ and thread_ stay 0 until execute runs; run reads them only after every job
  // reports getComplete().
  long start_ = 0;
  long end_ = 0;
  unsigned long thread_ = 0;
};

// Reads a whole decimal number within [low, high] into value.
bool parseNumber(const std::string& text, long low, long high, long& value) {
  // Only digits pass, so signs, blanks and a leading '+' are refused; at most 9 digits keeps
  // std::stol from overflowing even a 32-bit long (999999999), and the range is checked after the
  // conversion.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stol(text);
  return value >= low && value <= high;
}

int run(const std::vector<std::string>& args) {
  long jobs = 6;
  long executers = 2;
  long workMs = 30;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    long* target = nullptr;
    long low = 1;
    // high starts at 0, but each known option sets it, and an unknown one returns before it is
    // used.
    long high = 0;
    if (a == "--jobs") {
      target = &jobs;
      high = 1000;
    } else if (a == "--executers") {
      target = &executers;
      high = 10;
    } else if (a == "--work") {
      target = &workMs;
      low = 0;
      high = 10000;
    } else {
      return usageError("jobs", "unknown argument '" + a + "'");
    }
    // For args {"--jobs"} i is 0 and args.size() is 1, so the option has no value.
    if (i + 1 >= args.size()) return usageError("jobs", a + " needs a value");
    // ++i consumes the value so the loop goes on with the next option; a repeated option keeps its
    // last value.
    if (!parseNumber(args[++i], low, high, *target)) {
      return usageError("jobs", a + " takes a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    }
  }

  // Declared outside the try so the jobs outlive the queue, which is destroyed at the end of the
  // try block before the table is printed.
  std::vector<std::unique_ptr<TimedJob>> list;
  try {
    zel::mt::ZELMTJobQueue queue;
    queue.setMaxExecuter(static_cast<unsigned int>(executers));
    // Runs executers - 1 times: twice for --executers 3, never for 1.
    for (long i = 1; i < executers; ++i) queue.addJobExectuer();

    // Taken before any job is made or queued, so every time printed is ms after this point.
    const Clock::time_point origin = Clock::now();
    for (long i = 0; i < jobs; ++i) list.emplace_back(new TimedJob(origin, workMs));
    for (auto& job : list) queue.addJob(job.get());

    Progress progress("jobs", static_cast<std::uint64_t>(jobs));
    std::size_t done = 0;
    // Polls every 10 ms, counting completed jobs anew each time, until all of them are complete.
    while (done < list.size()) {
      zel::mt::ZELThreadControl::sleep(10);
      done = static_cast<std::size_t>(std::count_if(
          list.begin(), list.end(), [](const std::unique_ptr<TimedJob>& j) { return j->getComplete(); }));
      progress.update(done);
    }
    progress.finish();
  } catch (const zel::mt::ZELException& e) {
    std::cerr << "zel jobs: " << e << '\n';
    return kExitFailure;
  }

  // Executers are named e1, e2, ... in the order of their first job.
  std::map<unsigned long, int> names;
  // Maps a thread id to the end of that thread's latest job seen so far in list order, for the
  // pause column.
  std::map<unsigned long, long> lastEnd;
  // Stays -1 when no executer ran two jobs; the closing line about pauses is then left out.
  long smallestPause = -1;
  bool inOrder = true;
  std::cout << "job  executer (thread)      start    end   pause\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    TimedJob& j = *list[i];
    if (names.find(j.thread()) == names.end()) {
      // Numbers follow first appearance in list order: threads 77, 42, 77 become e1, e2, e1.
      const int next = static_cast<int>(names.size()) + 1;
      names[j.thread()] = next;
    }
    // One job that started before the job queued just ahead of it is enough to report a different
    // order.
    if (i > 0 && j.start() < list[i - 1]->start()) inOrder = false;
    std::string pause = "-";
    auto previous = lastEnd.find(j.thread());
    if (previous != lastEnd.end()) {
      // A job starting at 31 on an executer whose previous job ended at 30 shows a pause of 1.
      const long p = j.start() - previous->second;
      pause = std::to_string(p);
      if (smallestPause < 0 || p < smallestPause) smallestPause = p;
    }
    lastEnd[j.thread()] = j.end();
    char line[160];
    const std::string executer =
        "e" + std::to_string(names[j.thread()]) + " (" + std::to_string(j.thread()) + ")";
    std::snprintf(line, sizeof line, "%3ld  %-20s %7ld %6ld %7s", j.getID(), executer.c_str(),
                  j.start(), j.end(), pause.c_str());
    std::cout << line << '\n';
  }
  std::cout << names.size() << " executer(s) ran " << list.size() << " job(s); jobs started in "
            << (inOrder ? "queue order" : "a different order") << '\n';
  if (smallestPause >= 0) {
    std::cout << "smallest pause between two jobs of one executer: " << smallestPause << " ms\n";
  }
  return kExitOk;
}

// Constructing this object adds the command to the registry that main searches by name.
const CommandRegistrar reg({"jobs", "run small jobs through a job queue and show their timing", help, run});

}  // namespace
}  // namespace zelcli
