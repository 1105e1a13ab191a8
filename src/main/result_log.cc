// Result messages and the result log.
#include "main/result_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/result_codes.h"
#include "common/text.h"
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

// Closes the log when the write is done, whichever way it ends.
class LogFile {
 public:
  explicit LogFile(int fd) : fd_(fd) {}
  ~LogFile() {
    if (fd_ >= 0) close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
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

void write_result_log(int code, const char* msg) {
  char record[kResultRecordSize] = {};
  std::string path = platform::host_path(kResultLogPath);
  LogFile log(platform::open_file(
      path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (log.fd() < 0) {
    perror("open /mnt/nand/upfw.log");
    return;
  }
  snprintf(record, sizeof(record), "%d\n", code);
  if (!write_record(log.fd(), record)) {
    perror("write /mnt/nand/upfw.log");
    return;
  }
  fprintf(stderr, "%s", msg);
  memset(record, 0, sizeof(record));
  copy_text(record, msg);
  if (!write_record(log.fd(), record)) perror("write upfw.log");
}

bool result_log_exists() { return platform::path_exists(kResultLogPath) == 0; }

void remove_result_log() {
  unlink(platform::host_path(kResultLogPath).c_str());
}
