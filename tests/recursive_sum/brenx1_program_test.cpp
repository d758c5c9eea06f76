// Runs the built program brenx1 as a child process: its standard output is the 15 bytes of the
// golden file and its exit status 0, whatever arguments it is given (the program reads none).
#include <fcntl.h>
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

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number if the child was killed
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return text;
}

// Spawns brenx1 with `args`, its stdout and stderr sent to pipes, and waits for it. The program
// writes a few bytes at most, so the pipes are read one after the other.
RunResult run_brenx1(const std::vector<std::string>& args) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> strings = {BRENX1_PATH};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, BRENX1_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn " << BRENX1_PATH << ": " << std::strerror(spawned);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  result.out = read_all(out_pipe[0]);
  result.err = read_all(err_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string golden() {
  std::ifstream in(BRENX1_GOLDEN, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) {
  *os << c.name;
}

const ArgumentsCase kArgumentsCases[] = {
    {"NoArguments", {}},
    {"ExtraArguments", {"a", "10", "--help", "two words"}},
    // Runtime settings come only from a first argument beginning with "-:".
    {"SettingsLikeArgumentNotFirst", {"x", "-:heap=1"}},
};

class Brenx1Program : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(Brenx1Program, PrintsTheGoldenTextAndExitsWithZero) {
  const std::string expected = golden();
  ASSERT_EQ(expected.size(), 15u) << "damaged golden file " << BRENX1_GOLDEN;
  const RunResult r = run_brenx1(GetParam().args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, Brenx1Program, testing::ValuesIn(kArgumentsCases),
                         [](const testing::TestParamInfo<ArgumentsCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
