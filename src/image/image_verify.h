// Reading component data out of an upgrade image: the CRC-32 check of every
// component before an update, the range copy of a component into a file, and
// the analysis extraction of the command program for -a. Component data are
// streamed through one 128 KiB buffer, never held whole.
#ifndef UPDATE_IMAGE_IMAGE_VERIFY_H_
#define UPDATE_IMAGE_IMAGE_VERIFY_H_

#include <cstdint>

// Verifies the CRC-32 of every described component of the image at `path`
// (`name` in messages, see open_image_header). Returns 0 when all match, -1
// otherwise (reason printed).
int check_img_crc(const char* path, const char* name);

// Copies `length` bytes from `offset` of the open image `image_fd` into the
// file at the camera path `dest` (resolved by the platform layer), replacing
// what the file held. Stops early at the end of the image. Never follows a
// symbolic link at the destination. Returns 0 or -1; the image stays open.
int image_range_copy(int image_fd, const char* dest, uint32_t offset,
                     uint32_t length);

// The analysis extraction for -a: writes every component named "cmd" to
// "/dev/shm/update" and makes it executable. Returns 0 or -1.
int image_analysis_extract(const char* path, const char* name);

#endif  // UPDATE_IMAGE_IMAGE_VERIFY_H_
