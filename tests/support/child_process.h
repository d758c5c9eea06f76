// Child processes for the tests: a program started with arguments and environment of the test's
// choosing, or a function of the test process run in a fork of it.
//
// The child's stdout and stderr go to pipes that are read together, whichever has data, until
// both close (a child that fills one while the test waits on the other would stall); then the
// child is reaped. A child still running after kPatience is killed, and its result says so. A
// death by signal is status -1 with the signal's number, whichever way the child was started.
//
//   ChildResult r = run_child(BRENX1_PATH, {"-:heap=1M"}, {"BRENX_RT=gc-stress"});
//   ChildResult r = run_in_child([] { ...; return 0; });  // the value returned is the status
//
// To deal with a child while it runs, start it, wait for what it writes, signal it, then finish:
//
//   Child child = Child::fork([] { ...; return 0; });
//   ASSERT_TRUE(child.await_stdout(1));  // one byte has come on its stdout
//   child.send(SIGINT);
//   const ChildResult r = child.finish();
//   EXPECT_EQ(r.signal, SIGINT) << r;  // a result prints how the child ended and its stderr
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace test_support {

// How long a child may take before it is killed: far beyond any test's child, short of ctest's
// own time limits.
inline constexpr std::chrono::seconds kPatience{60};

enum class StdoutTo {
  kPipe,         // collected
  kDevFull,      // /dev/full: every write fails with ENOSPC
  kClosed,       // descriptor 1 closed: every write fails with EBADF
  kReaderQuits,  // a pipe whose reader takes one byte and closes it, like `head -c1`
};

struct ChildResult {
  int status = -1;         // exit status, or -1 when the child died by a signal
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed (by SIGKILL) when kPatience had passed
  std::string out;         // what reached the reader
  std::string err;
};
// "exit status 3", "killed by signal 2" or "killed after 60 s", then the child's stderr.
std::ostream& operator<<(std::ostream& os, const ChildResult& r);

class Child {
 public:
  // Starts the program at `path` with `args` after its name, the test's environment with each
  // NAME=VALUE of `env` in place of any entry of that name, and stdout as `to` says.
  static Child spawn(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, StdoutTo to = StdoutTo::kPipe);
  // Forks the test process. The child runs `body`, flushes the C streams and exits with the
  // status that `body` returns; it never returns into the test. What the child's test code
  // reports (a failed assertion, say) reaches its stdout.
  static Child fork(const std::function<int()>& body);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  void send(int signal) const;
  // Reads until `bytes` bytes have come on stdout in all; false when stdout closes or kPatience
  // runs out first.
  bool await_stdout(std::size_t bytes);
  // Reads both streams until they close, reaps the child and returns how it ended. Call it once.
  ChildResult finish();

 private:
  Child(pid_t pid, int out_fd, int err_fd, bool reader_quits);
  // Reads whatever is ready until `done` holds or both streams have closed; false when kPatience
  // runs out first.
  bool pump(const std::function<bool()>& done);
  void read_from(int stream);
  void reap();

  pid_t pid_;
  int fds_[2];  // stdout, stderr; -1 once closed
  bool reader_quits_;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point deadline_;
  ChildResult result_;
};

// Child::spawn(...).finish().
ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, StdoutTo to = StdoutTo::kPipe);
// Child::fork(body).finish().
ChildResult run_in_child(const std::function<int()>& body);

std::string read_file(const std::string& path);

}  // namespace test_support
