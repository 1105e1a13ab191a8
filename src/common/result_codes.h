// Every result code the tool can end a run with, in one place: the codes of
// the update run and the compatibility gate (the exit status and the first
// record of the result log), the NAND writer's and verifier's codes, and
// how a failed partition write combines them.
//
// A failed partition write or read-back ends the update run with
//   writer or verifier code | kWriteFailedBit (writer only) | slot bit
// so that, for example, 0x20A is the kernel partition's program failure
// (10 | kSlotBitKer) and 0xC01 a failed erase of the file system partition
// (1 | kWriteFailedBit | kSlotBitFs).
#ifndef UPDATE_COMMON_RESULT_CODES_H_
#define UPDATE_COMMON_RESULT_CODES_H_

// Codes of the update run, the analysis and the gate. The result log has a
// message for 0 and for -1 to -14 (not -5); any other code is logged as
// "ErrCode(0x%08x)".
enum RunCode : int {
  kRunOk = 0,
  kRunFailed = -1,          // image unreadable, tool not extracted, AI refused
  kRunVerifyFailed = -2,    // the image's CRC-32 check failed
  kRunAnalysisFailed = -3,  // (logged message only)
  kRunPtbFailed = -4,       // the boot arguments cannot be pointed at a bank
  kRunBldFailed = -6,       // (logged message only)
  kRunHalFailed = -7,       // (logged message only)
  kRunDspFailed = -8,       // (logged message only)
  kRunNoKernel = -9,        // the image has no kernel
  kRunFsFailed = -10,       // no file system, or the running bank unknown
  kRunCmdlineFailed = -11,  // (logged message only)
  kRunKer1Mismatch = -12,   // (logged message only)
  kRunKer2Mismatch = -13,   // (logged message only)
  kRunDdrMismatch = -14,    // (logged message only)
  kGateHardware = -15,      // the image does not suit the CPU or flash chip
  kGateTooOld = -16,        // older than the device or the running bank
  kGateNoChipinfo = -19,    // the product code cannot be read
  // Refused before -u or -a touched anything: no trusted key signed the
  // image, or the camera's trusted keys cannot be used (exit status 224).
  kRunUntrustedImage = -32,
  kRunBootArgsFailed = 18,  // all written, the boot arguments not stored
  kRunLogFailed = 19,       // all done, but the result log cannot be written
};

// Codes of the NAND writer (nand_flash_write_file) and the read-back
// verifier (nand_flash_verify_file and the record it stores).
enum NandCode : int {
  kNandOk = 0,
  kNandEraseFailed = 1,
  kNandOpenFailed = 2,
  kNandInfoFailed = 3,
  kNandUnknownFlash = 4,
  kNandImageOpenFailed = 5,
  kNandTooLarge = 7,
  kNandBadBlockQuery = 8,
  kNandImageReadFailed = 9,
  kNandProgramFailed = 10,
  kNandPartialWrite = 11,
  kNandReadFailed = 12,
  kNandPartialRead = 13,
  kNandCrcMismatch = 14,
  kNandUnknownPartition = 15,
  // A signed image's component, as read from the image for writing or read
  // back from the flash, is not the signed one.
  kNandDigestMismatch = 16,
  kNandRecordFailed = 17,
};

// Bits added to a writer or verifier code by the update run.
constexpr int kWriteFailedBit = 0x800;  // the writer failed, not the verifier
constexpr int kSlotBitBld = 0x100;      // boot loader (either variant)
constexpr int kSlotBitKer = 0x200;
constexpr int kSlotBitFs = 0x400;

#endif  // UPDATE_COMMON_RESULT_CODES_H_
