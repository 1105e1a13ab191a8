// Trusted images on the camera. A camera whose root file system holds the
// trusted-keys file installs (-u) and extracts (-a) only images signed by
// one of its keys; the check comes before anything is written. Without the
// file nothing changes. -l reports a signed image's signature state.
//
// The file ("/etc/upfw/trusted-keys") holds one or more lines
// "ed25519 <64 hex digits>"; blank lines and '#' lines are ignored. A file
// that exists but cannot be read, holds no key or any other line refuses
// every image (fails closed).
#ifndef UPDATE_MAIN_IMAGE_TRUST_H_
#define UPDATE_MAIN_IMAGE_TRUST_H_

#include "image/image_file.h"

constexpr const char kTrustedKeysPath[] = "/etc/upfw/trusted-keys";

// For -u and -a: 0 when the camera has no trusted-keys file or a trusted key
// signed the open image; otherwise kRunUntrustedImage with the refusal
// message in `msg` (kMessageSize bytes). The check reads the image through
// its descriptor and takes the header it already holds. When a trusted key
// signed it, image->verdict receives the check's result (state kValid, the
// verified header bytes and the signed digest of every present slot) for
// the steps that write the image; otherwise its state stays kUnsigned.
int require_trusted_image(ImageFile* image, char* msg);

// For -l, after the listing: one line with the signature state of the open
// image, when signed, on standard output; nothing for an unsigned one.
void print_signature_state(const ImageFile& image);

#endif  // UPDATE_MAIN_IMAGE_TRUST_H_
