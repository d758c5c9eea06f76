/* The start-up baseline: writes the same 15 bytes as brenx1 and exits. */
#include <unistd.h>

int main(void) {
  static const char text[] = "\n50005000\n\n55\n\n";
  return write(1, text, sizeof text - 1) == (ssize_t)(sizeof text - 1) ? 0 : 1;
}
