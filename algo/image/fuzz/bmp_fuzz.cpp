// Fuzz target of the BMP reader: the header check on the raw bytes, and the loader on the same
// bytes as a file. A file loads exactly when the header check accepts it and the image record
// takes its size, at the size the check gives; no library block outlives a run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/vx_bmp.h"
#include "image/vx_core.h"

namespace {

// An in-memory file with a path, so that the loader opens and reads it like any other file.
int MemoryFile() {
  static const int fd = memfd_create("vx_bmp_fuzz", 0);
  return fd;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bmp_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t before = VxGetSafeAllocCount();
  VxBmp8uLayout layout{};
  const bool accepted = VxParseBmp8uHeader(data, size, size, &layout) == 0;

  const int fd = MemoryFile();
  Check(fd >= 0 && ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)),
        "cannot stage the input as a file");
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  VxImage* image = VxLoadBmp8u(path);
  // Sizes the file holds but the image record refuses (rows wider than 2^29 - 1 samples).
  VxImage header;
  const VxSize imageSize{layout.height, layout.width};
  const bool representable = accepted && VxInitImageHeader(&header, &imageSize, DEPTH_8U) != nullptr;
  Check((image != nullptr) == representable, "the loader and the header check disagree");
  if (image != nullptr) {
    Check(image->depth == DEPTH_8U && image->width == layout.width && image->height == layout.height,
          "loaded image does not have the header's size");
    // Every pixel byte is read once (AddressSanitizer checks the buffer).
    uint32_t sum = 0;
    for (int32_t i = 0; i < image->imageSize; ++i) sum += image->imageData[i];
    Check(sum != UINT32_MAX, "unreachable");
    VxReleaseImage(&image);
  }
  Check(VxGetSafeAllocCount() == before, "library blocks leaked");
  return 0;
}
