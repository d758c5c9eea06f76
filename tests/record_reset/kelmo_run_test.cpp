// Runs the kelmo program as a child process and checks what it writes and how it exits.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

enum class StdoutTo { kPipe, kDevFull, kClosed };

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number if the child was killed
  std::string out;
  std::string err;
};

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The current environment with each NAME=VALUE of `overrides` replacing any entry of that name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& o : overrides) {
      const std::string name = o.substr(0, o.find('=') + 1);
      replaced = replaced || entry.compare(0, name.size(), name) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

std::vector<char*> Argv(std::vector<std::string>& strings) {
  std::vector<char*> v;
  for (std::string& s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// Spawns kelmo with `args`, the extra environment `env`, and stdout sent where `to` says;
// stderr (and stdout, for kPipe) are collected until the child exits.
RunResult RunKelmo(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   StdoutTo to) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (to) {
    case StdoutTo::kPipe:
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

  std::vector<std::string> argv_strings = {KELMO_PATH};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = ChildEnvironment(env);
  std::vector<char*> argv = Argv(argv_strings);
  std::vector<char*> envp = Argv(env_strings);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, KELMO_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn " << KELMO_PATH << ": " << std::strerror(spawned);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  // Drain both pipes together so that a child writing a lot to one cannot block on it.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  StdoutTo to;
  int status;
  const char* err;  // the whole of stderr
};

const RunCase kRunCases[] = {
    {"Plain", {}, {}, StdoutTo::kPipe, 0, ""},
    {"ArgumentsIgnored", {"a", "-:x", "--help"}, {}, StdoutTo::kPipe, 0, ""},
    {"LocaleInEnvironmentIgnored",
     {},
     {"LC_ALL=de_DE.UTF-8", "LC_NUMERIC=fr_FR.UTF-8"},
     StdoutTo::kPipe,
     0,
     ""},
    {"StdoutFull", {}, {}, StdoutTo::kDevFull, 1, "kelmo: write error: No space left on device\n"},
    {"StdoutClosed", {}, {}, StdoutTo::kClosed, 1, "kelmo: write error: Bad file descriptor\n"},
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class KelmoRun : public testing::TestWithParam<RunCase> {};

TEST_P(KelmoRun, WritesReportOrReportsWriteError) {
  const RunCase& c = GetParam();
  const RunResult r = RunKelmo(c.args, c.env, c.to);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  if (c.to == StdoutTo::kPipe) {
    const std::string golden = ReadFile(KELMO_GOLDEN);
    ASSERT_EQ(golden.size(), 84u) << "damaged golden file " << KELMO_GOLDEN;
    EXPECT_EQ(r.out, golden);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, KelmoRun, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
