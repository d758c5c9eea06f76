// kelmo: prints a report of a four-real record before, during and after it is reset through
// the function pointer stored next to it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rec4.h"

int main() {
  std::fwrite("\nI am pemu!\n", 1, 12, stdout);
  std::fprintf(stdout, "%.2lf\n", 3.5714285714285716);

  rec4_box box = {{202.47, 3.8, -4.8, 5.8}, &t3_vrt_guiling};

  std::fprintf(stdout, "\n%.2lf\n", box.rec.val01);
  std::fprintf(stdout, "%.2lf\n", box.rec.val02);
  std::fprintf(stdout, "%.2lf\n", box.rec.val03);
  std::fprintf(stdout, "%.2lf\n", box.rec.val04);

  // The box escapes through &box.rec (its first member), so each call goes through the pointer
  // as it is read at that point.
  rec4 copy = box.reset(&box.rec);
  std::fprintf(stdout, "\n%.2lf\n", copy.val01);
  copy = box.reset(&box.rec);
  std::fprintf(stdout, "%.2lf\n", copy.val02);
  copy = box.reset(&box.rec);
  std::fprintf(stdout, "%.2lf\n", copy.val03);
  copy = box.reset(&box.rec);
  std::fprintf(stdout, "%.2lf\n", copy.val04);

  std::fprintf(stdout, "\n%.2lf\n", box.rec.val01);
  std::fprintf(stdout, "%.2lf\n", box.rec.val02);
  std::fprintf(stdout, "%.2lf\n", box.rec.val03);
  std::fprintf(stdout, "%.2lf\n\n", box.rec.val04);

  // A report that did not reach its destination is a failure, not a success.
  errno = 0;
  const int flushed = std::fflush(stdout);
  const int err = errno;
  if (flushed != 0 || std::ferror(stdout)) {
    if (flushed != 0 && err != 0) {
      std::fprintf(stderr, "kelmo: write error: %s\n", std::strerror(err));
    } else {
      std::fputs("kelmo: write error\n", stderr);
    }
    return 1;
  }
  return 0;
}
