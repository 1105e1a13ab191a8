// The compatibility gate: the ordered rules that decide whether an upgrade
// image may be analysed or installed on this device.
#ifndef UPDATE_COMPAT_COMPAT_H_
#define UPDATE_COMPAT_COMPAT_H_

#include <cstdint>

#include "env/env_store.h"
#include "image/image_file.h"

// 0 when every rule passes for the open image `image`; otherwise the
// refusing rule's code, with its message in `msg` (the caller's 256-byte
// buffer, empty on entry).
int check_img_compat(EnvStore& env, const ImageFile& image, char* msg);

// Version predicates on the image version word (major and build only).
int ver_older_than(uint32_t version, int major, int build);
int ver_equal(uint32_t version, int major, int build);

#endif  // UPDATE_COMPAT_COMPAT_H_
