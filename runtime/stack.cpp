#include "stack.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "errors.h"
#include "interrupts.h"
#include "rt/check.h"

namespace rt::stack {
namespace {

constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// The stack's mapping.
struct Area {
  void* start = nullptr;  // the guard page
  std::size_t bytes = 0;
  std::size_t most_extent_bytes = 0;  // the extent that the setting allows, in whole pages
};
Area area;

// Maps a fresh area laid out as `layout`, its guard page inaccessible; null, with errno set,
// when the system refuses.
void* map_area(const Layout& layout) {
  void* start = mmap(nullptr, layout.mapping_bytes(), PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  if (mprotect(start, layout.guard_bytes, PROT_NONE) != 0) {
    const int error = errno;
    munmap(start, layout.mapping_bytes());
    errno = error;
    return nullptr;
  }
  return start;
}

// Makes a mapped area the stack: the base, top and limit point into it; the extent that the
// setting allows stays as it is.
void adopt(ProcessorState& ps, void* start, const Layout& layout) {
  auto* const bottom = static_cast<char*>(start);
  area.start = start;
  area.bytes = layout.mapping_bytes();
  ps.stack_base = reinterpret_cast<Word*>(bottom + layout.guard_bytes);
  ps.stack_top = reinterpret_cast<Word*>(bottom + layout.mapping_bytes());
  ps.stack_limit = ps.stack_top - layout.extent_bytes / sizeof(Word);
  RT_CHECK(
      ps.stack_limit <= ps.stack_top && static_cast<std::size_t>(ps.stack_limit - ps.stack_base) >=
                                            kRoomWords + kHandlerSlackWords,
      "the stack limit and the room below it lie inside the mapping");
}

}  // namespace

void initialize(ProcessorState& ps, std::size_t max_bytes) {
  if (area.start != nullptr) munmap(area.start, area.bytes);
  area = Area{};

  const std::size_t page = page_bytes();
  const std::optional<Layout> most = layout_for(max_bytes, page);
  if (!most) raise_error(ErrorKind::kInternal, "the runtime stack's setting is too large");
  const Layout first = *layout_for(std::min(max_bytes, kFirstExtentBytes), page);
  void* const start = map_area(first);
  if (start == nullptr) {
    raise_error(ErrorKind::kInternal,
                std::string("cannot map the runtime stack: ") + std::strerror(errno));
  }
  adopt(ps, start, first);
  area.most_extent_bytes = most->extent_bytes;
  ps.fp = ps.stack_top;
  interrupts::restore_trip_limit(ps);
}

bool grow(ProcessorState& ps, Word* fp) {
  const std::size_t most = area.most_extent_bytes;
  const auto needed = static_cast<std::size_t>(ps.stack_top - fp) * sizeof(Word);
  if (needed > most) return false;
  const auto extent = static_cast<std::size_t>(ps.stack_top - ps.stack_limit) * sizeof(Word);
  const std::size_t doubled = extent > most / 2 ? most : 2 * extent;
  const Layout layout = *layout_for(std::max(needed, doubled), page_bytes());
  void* const start = map_area(layout);
  if (start == nullptr) return false;

  const Area old = area;
  Word* const old_fp = ps.fp;
  const auto words_in_use = static_cast<std::size_t>(ps.stack_top - old_fp);
  adopt(ps, start, layout);
  ps.fp = ps.stack_top - words_in_use;
  std::memcpy(ps.fp, old_fp, words_in_use * sizeof(Word));
  munmap(old.start, old.bytes);
  interrupts::restore_trip_limit(ps);
  return true;
}

}  // namespace rt::stack
