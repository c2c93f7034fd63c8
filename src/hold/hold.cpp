#include "hold/hold.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fail.h"
#include "sizes.h"

namespace {
constexpr int kHoldTests = 6000;
constexpr useconds_t kHoldPauseMicros = 50'000;  // 6000 x 50 ms = 5 minutes
}  // namespace

void hold_if_requested(const char* step) {
  const char* dir = std::getenv("OV_BUNDLE_PIVOT_HOLD");
  if (dir == nullptr || *dir == '\0') return;
  // The hold path is only tested and reported, never changed, so a name cut
  // to the buffer costs at most a hold that does not happen.
  char hold_path[kPathMax];
  std::snprintf(hold_path, sizeof hold_path, "%s/%s", dir, step);
  for (int i = 0; i < kHoldTests; ++i) {
    if (access(hold_path, F_OK) != 0) return;
    usleep(kHoldPauseMicros);
  }
  print_notice("hold file %s persisted 5 minutes; proceeding", hold_path);
}
