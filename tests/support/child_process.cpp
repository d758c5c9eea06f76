/*
 * Spawns a program with its standard streams redirected, then gathers what it writes and how it
 * ended. The steps depend on order: the pipes exist before the spawn, the parent drops its write
 * ends right after it, and the child is reaped only once both read ends are closed. Setup, spawn
 * and poll errors surface as exceptions, while a child that fails is reported through the returned
 * result.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

// The current environment with each NAME=VALUE of `overrides` replacing any entry of that name.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& o : overrides) {
      // The name keeps its '=', so "PATH=/x" yields "PATH=" and leaves "PATHEXT=y" alone. Each
      // override needs an '=': without one, npos + 1 wraps to 0 and the empty name matches every
      // entry.
      const std::string name = o.substr(0, o.find('=') + 1);
      replaced = replaced || entry.compare(0, name.size(), name) == 0;
    }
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

[[noreturn]] void fail(const char* what, int error) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, StdoutTo to) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies on
  // descriptors 1 and 2 lose the flag and survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe2", errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (to) {
    case StdoutTo::kPipe:
    case StdoutTo::kReaderQuits:
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
      break;
    case StdoutTo::kDevFull:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case StdoutTo::kClosed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> argv_strings = {path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, read would never report end of file and the loop below
  // would hang. With kDevFull or kClosed this leaves stdout's pipe without a writer, so it ends at
  // once.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    fail(path.c_str(), spawned);
  }

  // Drain both pipes together so that a child writing a lot to one cannot block on it.
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll", errno);
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished pipe is retired.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const bool quit_after_one = i == 0 && to == StdoutTo::kReaderQuits;
      const ssize_t n = read(fds[i].fd, buf, quit_after_one ? 1 : sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR) || (n > 0 && quit_after_one)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }

  int wstatus = 0;
  // Closed pipes don't prove the child has exited, so this may still block.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
