#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStdout = 0;
constexpr int kStderr = 1;

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// The current environment with each NAME=VALUE of `overrides` replacing any entry of that name.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const bool replaced = std::ranges::any_of(overrides, [&](const std::string& o) {
      return entry.starts_with(o.substr(0, o.find('=') + 1));
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// The pointers borrow the strings' buffers, so `strings` must outlive the result and stay
// unmodified. The final null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> v;
  for (std::string& s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// A pipe for each of the child's two streams, read end first; closed on exec.
struct Pipes {
  int out[2];
  int err[2];
  Pipes() {
    if (pipe2(out, O_CLOEXEC) != 0) fail("pipe2", errno);
    if (pipe2(err, O_CLOEXEC) != 0) {
      const int error = errno;
      close(out[0]);
      close(out[1]);
      fail("pipe2", error);
    }
  }
  void close_write_ends() const {
    close(out[1]);
    close(err[1]);
  }
  void close_read_ends() const {
    close(out[0]);
    close(err[0]);
  }
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const ChildResult& r) {
  if (r.timed_out) {
    os << "killed after " << kPatience.count() << " s";
  } else if (r.signal != 0) {
    os << "killed by signal " << r.signal;
  } else {
    os << "exit status " << r.status;
  }
  return os << "; stderr: \"" << r.err << "\"";
}

Child::Child(pid_t pid, int out_fd, int err_fd, bool reader_quits)
    : pid_(pid),
      fds_{out_fd, err_fd},
      reader_quits_(reader_quits),
      deadline_(Clock::now() + kPatience) {}

Child Child::spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, StdoutTo to) {
  const Pipes pipes;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (to) {
    case StdoutTo::kPipe:
    case StdoutTo::kReaderQuits:
      posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
      break;
    case StdoutTo::kDevFull:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case StdoutTo::kClosed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);

  std::vector<std::string> argv_strings = {path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  pipes.close_write_ends();
  if (spawned != 0) {
    pipes.close_read_ends();
    fail(path, spawned);
  }
  return Child(pid, pipes.out[0], pipes.err[0], to == StdoutTo::kReaderQuits);
}

Child Child::fork(const std::function<int()>& body) {
  const Pipes pipes;
  // What the C streams hold now would be written twice, by the test and by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    pipes.close_write_ends();
    pipes.close_read_ends();
    fail("fork", error);
  }
  if (pid == 0) {
    dup2(pipes.out[1], STDOUT_FILENO);
    dup2(pipes.err[1], STDERR_FILENO);
    pipes.close_write_ends();
    pipes.close_read_ends();
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  pipes.close_write_ends();
  return Child(pid, pipes.out[0], pipes.err[0], false);
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (const int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void Child::send(int signal) const {
  kill(pid_, signal);
}

bool Child::await_stdout(std::size_t bytes) {
  return pump([&] { return result_.out.size() >= bytes; }) && result_.out.size() >= bytes;
}

ChildResult Child::finish() {
  if (!pump([] { return false; })) {
    kill(pid_, SIGKILL);
    result_.timed_out = true;
  }
  reap();
  return result_;
}

bool Child::pump(const std::function<bool()>& done) {
  while (!done() && (fds_[kStdout] >= 0 || fds_[kStderr] >= 0)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    // poll() passes over a negative descriptor: a closed stream.
    pollfd ready[2] = {{fds_[kStdout], POLLIN, 0}, {fds_[kStderr], POLLIN, 0}};
    if (poll(ready, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      fail("poll", errno);
    }
    for (const int stream : {kStdout, kStderr}) {
      if (ready[stream].revents != 0) read_from(stream);
    }
  }
  return true;
}

void Child::read_from(int stream) {
  std::string& sink = stream == kStdout ? result_.out : result_.err;
  const bool take_one_and_quit = stream == kStdout && reader_quits_;
  char buffer[4096];
  const ssize_t n = read(fds_[stream], buffer, take_one_and_quit ? 1 : sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n > 0) sink.append(buffer, static_cast<std::size_t>(n));
  if (n <= 0 || take_one_and_quit) {
    close(fds_[stream]);
    fds_[stream] = -1;
  }
}

// Waits for the child's end; a child that has closed its streams but runs on past the deadline is
// killed.
void Child::reap() {
  int wstatus = 0;
  for (;;) {
    const pid_t waited = waitpid(pid_, &wstatus, WNOHANG);
    if (waited == pid_) break;
    if (waited < 0 && errno != EINTR) fail("waitpid", errno);
    if (Clock::now() >= deadline_ && !result_.timed_out) {
      kill(pid_, SIGKILL);
      result_.timed_out = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reaped_ = true;
  if (WIFEXITED(wstatus)) {
    result_.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result_.signal = WTERMSIG(wstatus);
  }
}

ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, StdoutTo to) {
  return Child::spawn(path, args, env, to).finish();
}

ChildResult run_in_child(const std::function<int()>& body) {
  return Child::fork(body).finish();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
