// Entry point of update and update-sim; they differ only in the platform
// backend they are linked with.
#include <cstdlib>

#include "main/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (!platform::init()) return 255;
  return update_main(argc, argv);
}
