// Result codes of a run: their messages and the result log
// "/mnt/nand/upfw.log", two 256-byte records (the code as "%d\n", then the
// message), that tells the camera's application how the last update,
// analysis or refused image went.
#ifndef UPDATE_MAIN_RESULT_LOG_H_
#define UPDATE_MAIN_RESULT_LOG_H_

#include <cstddef>

constexpr const char kResultLogPath[] = "/mnt/nand/upfw.log";
constexpr size_t kResultRecordSize = 256;
constexpr size_t kMessageSize = 256;

// Writes the message for an update result code into `msg` (kMessageSize
// bytes): "update success!\n" for 0, the fixed texts for the known failure
// codes, "ErrCode(0x%08x) \n" for any other value.
void result_message(int code, char* msg);

// Writes the result log (created fresh, 0644) and echoes `msg` to standard
// error. False when it could not be written whole (the reason printed): the
// log is then taken away, so that it never tells a code it was not given.
bool write_result_log(int code, const char* msg);

// Whether a result log exists.
bool result_log_exists();
// Removes the result log; a missing log is no failure. False (the reason
// printed) when a log is there and stays.
bool remove_result_log();

#endif  // UPDATE_MAIN_RESULT_LOG_H_
