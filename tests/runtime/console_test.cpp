// The console port: buffering, capture, failed writes (reported by flush, raised when the buffer
// fills), interrupted and short writes, and a closed pipe.
#include "console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "errors.h"

namespace rt {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

// A temporary file whose contents can be read back while the port writes to it.
class FileOutput {
 public:
  FileOutput() : file_(std::tmpfile()) {}
  ~FileOutput() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string contents() const {
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = ::pread(fd(), chunk, sizeof chunk, offset)) > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  std::FILE* file_;
};

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Sends the port back to standard output when a test ends, with nothing left buffered.
class ConsoleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    console::capture(nullptr);
    console::initialize(STDOUT_FILENO);
  }
};

TEST_F(ConsoleTest, BytesWaitInTheBufferUntilFlushOrUntilItFills) {
  FileOutput out;
  console::initialize(out.fd());
  console::write("hello ");
  console::write("world");
  EXPECT_EQ(out.contents(), "");
  std::string error;
  ASSERT_TRUE(console::flush(&error)) << error;
  EXPECT_EQ(out.contents(), "hello world");

  // A write that does not fit sends out what was buffered before it, and is buffered itself.
  const std::string first = pattern(kBufferBytes / 2 + 1);
  const std::string second = pattern(kBufferBytes / 2 + 2);
  console::write(first);
  console::write(second);
  EXPECT_EQ(out.contents(), "hello world" + first);
  ASSERT_TRUE(console::flush(&error)) << error;
  EXPECT_EQ(out.contents(), "hello world" + first + second);

  // A write larger than the buffer goes out at once, after the bytes buffered before it.
  const std::string large = pattern(3 * kBufferBytes + 5);
  console::write("x");
  console::write(large);
  EXPECT_EQ(out.contents(), "hello world" + first + second + "x" + large);
}

TEST_F(ConsoleTest, CaptureTakesBytesAtOnceAndReleasesTheDescriptor) {
  FileOutput out;
  console::initialize(out.fd());
  std::string sink;
  console::capture(&sink);
  console::write("captured");
  EXPECT_EQ(sink, "captured");
  console::capture(nullptr);
  console::write("written");
  ASSERT_TRUE(console::flush(nullptr));
  EXPECT_EQ(sink, "captured");
  EXPECT_EQ(out.contents(), "written");
}

// A descriptor that was open and is closed now.
int closed_descriptor() {
  const int fd = ::open("/dev/null", O_WRONLY);
  ::close(fd);
  return fd;
}

TEST_F(ConsoleTest, FlushReportsAFailedWriteAndDropsTheBuffer) {
  struct Case {
    const char* what;
    int fd;
    const char* error;
  };
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Case cases[] = {
      {"closed descriptor", closed_descriptor(), "Bad file descriptor"},
      {"full device", full, "No space left on device"},
  };
  for (const Case& c : cases) {
    console::initialize(c.fd);
    console::write("lost");
    std::string error;
    EXPECT_FALSE(console::flush(&error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_TRUE(console::flush(&error)) << c.what << ": the failed bytes were kept";
  }
  ::close(full);
}

TEST_F(ConsoleTest, AFailedWriteOfAFullBufferRaisesTheWriteError) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  console::initialize(full);
  console::write(pattern(kBufferBytes - 1));
  try {
    console::write("no room");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kWriteError);
    EXPECT_EQ(std::string(e.what()), "write error: No space left on device");
  }
  EXPECT_TRUE(console::flush(nullptr)) << "the failed bytes were kept";

  // A write too large to buffer fails the same way.
  console::initialize(closed_descriptor());
  try {
    console::write(pattern(2 * kBufferBytes));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kWriteError);
    EXPECT_EQ(std::string(e.what()), "write error: Bad file descriptor");
  }
  ::close(full);
}

// A pipe that nobody reads at first: the port's write blocks, a signal without SA_RESTART cuts it
// short (a partial write), a second one interrupts the next write before it moves a byte
// (EINTR); then a reader drains the pipe. Every byte must arrive, in order.
TEST_F(ConsoleTest, InterruptedAndShortWritesGoOn) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  struct sigaction interrupting {};
  interrupting.sa_handler = [](int) {};
  sigemptyset(&interrupting.sa_mask);
  interrupting.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &previous), 0);

  const std::string data = pattern(4 * kBufferBytes);
  std::string received;
  const pthread_t writer = pthread_self();
  std::thread reader([&] {
    constexpr auto kPause = std::chrono::milliseconds(50);
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(kPause);
      pthread_kill(writer, SIGUSR1);
    }
    std::this_thread::sleep_for(kPause);
    char chunk[8192];
    while (received.size() < data.size()) {
      const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  console::initialize(pipe_fds[1]);
  std::string error;
  try {
    console::write(data);
    console::flush(&error);
  } catch (const Error& e) {
    error = e.what();
  }
  ::close(pipe_fds[1]);  // the reader sees the end, whatever arrived
  reader.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(pipe_fds[0]);
}

TEST(ConsoleDeathTest, AClosedPipeEndsTheProcessBySigpipe) {
  EXPECT_EXIT(
      {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) std::_Exit(1);
        ::close(pipe_fds[0]);
        console::initialize(pipe_fds[1]);
        console::write("nobody reads this");
        console::flush(nullptr);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace rt
