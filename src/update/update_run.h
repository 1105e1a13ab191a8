// The update run for -u: installs an upgrade image into the bank that is not
// running and, after every partition was written and verified, switches the
// boot arguments to it.
#ifndef UPDATE_UPDATE_UPDATE_RUN_H_
#define UPDATE_UPDATE_UPDATE_RUN_H_

#include "env/env_store.h"
#include "image/image_file.h"

// The whole update run on the loaded environment `env` with the open image
// `image`. Returns the run's result code (common/result_codes.h). When a
// trusted key's signature was checked (image.verdict is kValid) the run
// writes, extracts, records and switches to nothing whose bytes are not the
// signed ones, however the image file changes meanwhile.
int UPFW_run_update(EnvStore& env, const ImageFile& image);

#endif  // UPDATE_UPDATE_UPDATE_RUN_H_
