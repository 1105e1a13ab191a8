// The upgrade image as one run reads it: opened once, without blocking, and
// refused unless it is a regular file (the default path lies in a directory
// everyone may write to: a FIFO there must not hang the tool, a device must
// not be read as an image); its header is read once. Every phase of a run
// reads through this one descriptor, so a file put in the image's place
// afterwards is never read. The signature check's verdict travels with it
// to the steps that write the image's bytes.
#ifndef UPDATE_IMAGE_IMAGE_FILE_H_
#define UPDATE_IMAGE_IMAGE_FILE_H_

#include <array>
#include <string>

#include "common/unique_fd.h"
#include "image/image_sig.h"
#include "image/upfw_image.h"

struct ImageFile {
  UniqueFd fd;
  std::string name;  // for messages: the path as typed, or the camera path
  std::string why;   // after a failed Open: the reason, for messages
  std::array<unsigned char, kUpfwHeaderSize> raw{};  // the header's bytes
  upfw_header header;                                // ... decoded
  // kValid once a trusted key's signature of these header bytes and of the
  // components' digests was checked; the image is written only as signed.
  SigVerdict verdict;

  // Opens the image at the host path `path` and reads its header. False
  // after printing the reason (open, not a regular file, too short, read).
  bool Open(const char* path, const char* image_name);
  bool valid() const { return fd.valid(); }
  // The signed digest of the component in `slot` under a valid verdict, or
  // nullptr without one (an image taken unsigned).
  const SigDigest* signed_digest(int slot) const;
};

#endif  // UPDATE_IMAGE_IMAGE_FILE_H_
