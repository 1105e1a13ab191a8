// Result messages and the result log.
#include "main/result_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fresh_file.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/platform.h"

namespace {

struct CodeMessage {
  int code;
  const char* text;
};

constexpr CodeMessage kMessages[] = {
    {kRunOk, "update success!"},
    {kRunFailed, "update faild!"},
    {kRunVerifyFailed, "verify update firmware faild!"},
    {kRunAnalysisFailed, "analysis update firmware faild!"},
    {kRunPtbFailed, "update ptb partition faild!"},
    {kRunBldFailed, "update bld partition faild!"},
    {kRunHalFailed, "update hal partition faild!"},
    {kRunDspFailed, "update dsp partition faild!"},
    {kRunNoKernel, "update kernel partition faild!"},
    {kRunFsFailed, "update filesys partition faild!"},
    {kRunCmdlineFailed, "update cmdline faild!"},
    {kRunKer1Mismatch, "kernel 1 version mismatch!"},
    {kRunKer2Mismatch, "kernel 2 version mismatch!"},
    {kRunDdrMismatch, "ddr dismatch!"},
};

// Writes one whole record; false with errno set when the file took none
// or only part of it.
bool write_record(int fd, const char* record) {
  size_t done = 0;
  while (done < kResultRecordSize) {
    ssize_t n =
        platform::write_file(fd, record + done, kResultRecordSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void result_message(int code, char* msg) {
  for (const CodeMessage& m : kMessages) {
    if (m.code == code) {
      snprintf(msg, kMessageSize, "%s\n", m.text);
      return;
    }
  }
  snprintf(msg, kMessageSize, "ErrCode(0x%08x) \n",
           static_cast<unsigned>(static_cast<uint32_t>(code)));
}

bool write_result_log(int code, const char* msg) {
  char record[kResultRecordSize] = {};
  std::string path = platform::host_path(kResultLogPath);
  UniqueFd log(create_fresh_file(path.c_str(), 0644));
  if (!log.valid()) {
    perror("open /mnt/nand/upfw.log");
    return false;
  }
  snprintf(record, sizeof(record), "%d\n", code);
  bool written = write_record(log.get(), record);
  if (!written) {
    perror("write /mnt/nand/upfw.log");
  } else {
    fprintf(stderr, "%s", msg);
    memset(record, 0, sizeof(record));
    copy_text(record, msg);
    written = write_record(log.get(), record);
    if (!written) perror("write upfw.log");
  }
  if (log.reset() != 0 && written) {
    perror("close /mnt/nand/upfw.log");
    written = false;
  }
  // A log that is not whole tells nothing: it is taken away.
  if (!written) unlink(path.c_str());
  return written;
}

bool result_log_exists() { return platform::path_exists(kResultLogPath) == 0; }

bool remove_result_log() {
  if (unlink(platform::host_path(kResultLogPath).c_str()) == 0) return true;
  if (errno == ENOENT) return true;
  perror("remove /mnt/nand/upfw.log");
  return false;
}
