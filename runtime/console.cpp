#include "console.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "errors.h"

namespace rt::console {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kStandardOutput = 1;

// The port: the descriptor that its bytes go to, how many of the buffer's bytes are not yet
// written out, and the test sink that, while set, takes new bytes instead (straight away, without
// buffering). Both are constant-initialised, so that start-up runs no code for them, and the
// buffer lies in zero-filled memory, which takes no page until written.
struct Port {
  int fd = kStandardOutput;
  std::size_t used = 0;
  std::string* sink = nullptr;
};
constinit Port port;
constinit std::array<char, kBufferBytes> buffer{};

// Writes all of `bytes` to `fd`, going on after interrupted and short writes. Returns 0, or the
// errno of the write that failed.
int write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;  // no progress on a non-empty write: report, never spin
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Writes out the buffer and empties it, whatever the outcome. Returns 0 or the errno.
int drain() {
  const int error = write_all(port.fd, buffer.data(), port.used);
  port.used = 0;
  return error;
}

[[noreturn]] void raise_write_error(int error) {
  raise_error(ErrorKind::kWriteError, std::string("write error: ") + std::strerror(error));
}

}  // namespace

void initialize(int fd) {
  port.fd = fd;
  port.used = 0;
}

void write(std::string_view bytes) {
  if (port.sink != nullptr) {
    port.sink->append(bytes);
    return;
  }
  if (bytes.size() > buffer.size() - port.used) {
    if (const int error = drain()) raise_write_error(error);
    if (bytes.size() >= buffer.size()) {
      // Too large to buffer: straight to the descriptor, after what was buffered before it.
      if (const int error = write_all(port.fd, bytes.data(), bytes.size())) {
        raise_write_error(error);
      }
      return;
    }
  }
  std::memcpy(buffer.data() + port.used, bytes.data(), bytes.size());
  port.used += bytes.size();
}

bool flush(std::string* error) {
  const int failure = drain();
  if (failure == 0) return true;
  if (error != nullptr) *error = std::strerror(failure);
  return false;
}

void capture(std::string* sink) {
  port.sink = sink;
}

}  // namespace rt::console
