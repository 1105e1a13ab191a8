// Reading component data out of an upgrade image: the CRC-32 check of every
// component before an update, the range copy of a component into a file, and
// the analysis extraction of the command program for -a. Component data are
// streamed through one 128 KiB buffer, never held whole.
#ifndef UPDATE_IMAGE_IMAGE_VERIFY_H_
#define UPDATE_IMAGE_IMAGE_VERIFY_H_

#include <cstdint>

#include "image/image_sig.h"

// Verifies the CRC-32 of every described component of the image at `path`
// (`name` in messages, see open_image_header). Returns 0 when all match, -1
// otherwise (reason printed).
int check_img_crc(const char* path, const char* name);

// Copies `length` bytes from `offset` of the open image `image_fd` into the
// file at the camera path `dest` (resolved by the platform layer), replacing
// what the file held. Stops early at the end of the image. Never follows a
// symbolic link at the destination. Returns 0 or -1; the image stays open.
// With a `signed_digest` the bytes go to a fresh temporary file beside
// `dest` that replaces it only when they are the signed ones; otherwise it is
// removed, `dest` is left as it was and the result is -1.
int image_range_copy(int image_fd, const char* dest, uint32_t offset,
                     uint32_t length, const SigDigest* signed_digest = nullptr);

// The analysis extraction for -a: writes every component named "cmd" to
// "/dev/shm/update" and makes it executable. With a `verified` signature
// check (state kValid) the header is the verified one and the component
// must match its signed digest. Returns 0 or -1.
int image_analysis_extract(const char* path, const char* name,
                           const SigVerdict* verified = nullptr);

// The signed digest of `slot` in a valid verdict, or nullptr without one
// (an unsigned image on a camera without trusted keys).
const SigDigest* signed_digest_of(const SigVerdict* verified, int slot);

#endif  // UPDATE_IMAGE_IMAGE_VERIFY_H_
