// Reading component data out of an upgrade image: the CRC-32 check of every
// component before an update, the range copy of a component into a file, and
// the analysis extraction of the command program for -a. Component data are
// streamed through one 128 KiB buffer, never held whole.
#ifndef UPDATE_IMAGE_IMAGE_VERIFY_H_
#define UPDATE_IMAGE_IMAGE_VERIFY_H_

#include <cstdint>
#include <vector>

#include "image/image_sig.h"

struct ImageFile;
struct upfw_entry;

// Verifies the CRC-32 of every component the open image describes, named
// or not (a run writes by slot, not by name). Returns 0 when all match, -1
// otherwise (reason printed).
int check_img_crc(const ImageFile& image);

// Reads the component `e` of the open image whole into `*data` and checks
// its CRC-32: for a small component that must be written only from bytes
// known good. Returns 0, or -1 after printing the reason (larger than
// `limit`, unreadable, CRC mismatch).
int read_checked_component(const ImageFile& image, const upfw_entry& e,
                           uint32_t limit, std::vector<unsigned char>* data);

// Copies `length` bytes from `offset` of the open image `image_fd` into the
// file at the camera path `dest` (resolved by the platform layer), replacing
// what the file held. Stops early at the end of the image. Never follows a
// symbolic link at the destination. Returns 0 or -1; the image stays open.
// With a `signed_digest` the bytes go to a fresh temporary file beside
// `dest` that replaces it only when they are the signed ones; otherwise it is
// removed, `dest` is left as it was and the result is -1.
int image_range_copy(int image_fd, const char* dest, uint32_t offset,
                     uint32_t length, const SigDigest* signed_digest = nullptr);

// The analysis extraction for -a: writes every component of the open image
// named "cmd" to "/dev/shm/update" and makes it executable. When a trusted
// key's signature was checked (image.verdict kValid) the component must
// match its signed digest. Returns 0 or -1.
int image_analysis_extract(const ImageFile& image);

#endif  // UPDATE_IMAGE_IMAGE_VERIFY_H_
