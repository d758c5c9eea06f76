// The process entry of brenx1: hands the whole run to the runtime's start-up entry, with the
// program's link function and no script line, and returns its exit status unchanged.
#include "brenx1_module.h"
#include "rt/main_char.h"

int main(int argc, char** argv) {
  return ___main_char(argc, argv, ___LNK_brenx1__, nullptr);
}
