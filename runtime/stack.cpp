#include "stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "errors.h"
#include "interrupts.h"
#include "rt/frame.h"

namespace rt::stack {
namespace {

// Words a handler may store below a frame pushed right to the end of the room: the rounding of
// the frame to four words and the handler words.
constexpr std::size_t kHandlerSlackWords = 3 + kHandlerWords;

struct Area {
  void* start = nullptr;  // the guard page
  std::size_t bytes = 0;
  Word* deepest_limit = nullptr;  // the stack limit that the setting allows at most
};
Area area;

[[noreturn]] void raise_map_failure() {
  raise_error(ErrorKind::kInternal,
              std::string("cannot map the runtime stack: ") + std::strerror(errno));
}

std::size_t round_up(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

}  // namespace

void initialize(ProcessorState& ps, std::size_t max_bytes) {
  if (area.start != nullptr) munmap(area.start, area.bytes);
  area = Area{};

  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t usable = round_up(max_bytes, page);
  const std::size_t room = round_up((kRoomWords + kHandlerSlackWords) * sizeof(Word), page);
  const std::size_t bytes = page + room + usable;
  void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) raise_map_failure();
  if (mprotect(start, page, PROT_NONE) != 0) {
    munmap(start, bytes);
    raise_map_failure();
  }
  area = Area{.start = start, .bytes = bytes, .deepest_limit = nullptr};

  auto* const bottom = static_cast<char*>(start);
  ps.stack_base = reinterpret_cast<Word*>(bottom + page);
  ps.stack_top = reinterpret_cast<Word*>(bottom + bytes);
  area.deepest_limit = ps.stack_top - usable / sizeof(Word);
  ps.stack_limit = ps.stack_top - std::min(usable, kFirstExtentBytes) / sizeof(Word);
  ps.fp = ps.stack_top;
  interrupts::restore_trip_limit(ps);
}

bool grow(ProcessorState& ps, Word* fp) {
  const std::ptrdiff_t extent = ps.stack_top - ps.stack_limit;
  const std::ptrdiff_t most = ps.stack_top - area.deepest_limit;
  ps.stack_limit = ps.stack_top - std::min(2 * extent, most);
  interrupts::restore_trip_limit(ps);
  return fp >= ps.stack_limit;
}

}  // namespace rt::stack
