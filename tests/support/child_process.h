// Runs a program as a child process for end-to-end tests: its arguments, extra environment and
// where its standard output goes; collects stdout and stderr until it exits.
#pragma once

#include <string>
#include <vector>

namespace test_support {

enum class StdoutTo {
  kPipe,         // collected
  kDevFull,      // /dev/full: every write fails with ENOSPC
  kClosed,       // descriptor 1 closed: every write fails with EBADF
  kReaderQuits,  // a pipe whose reader takes one byte and closes it, like `head -c1`
};

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child died by a signal
  int signal = 0;   // the signal that ended it, or 0
  std::string out;  // what reached the reader
  std::string err;
};

ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, StdoutTo to = StdoutTo::kPipe);

std::string read_file(const std::string& path);

}  // namespace test_support
