// Moving one image component into one raw NAND partition: the writer erases
// the partition and writes the component page by page around bad blocks;
// the verifier reads it back and compares the CRC-32 (and, for a signed
// image, the signed digest); the partition is then recorded in the boot
// environment. Memory stays at one erase block (128 KiB
// at most).
#ifndef UPDATE_UPDATE_NAND_WRITER_H_
#define UPDATE_UPDATE_NAND_WRITER_H_

#include <cstdint>

#include "env/env_store.h"
#include "env/part_table.h"
#include "image/image_sig.h"

// One planned partition write.
struct update_item {
  char dev[32];   // e.g. "/dev/mtd5"
  char name[32];  // partition name the verifier records under
  uint32_t offset;
  uint32_t size;
  uint32_t flag;
  uint32_t addr;
  uint32_t version;
  uint32_t date;
};

// kNandOk, or one of the writer codes (common/result_codes.h). With a
// `signed_digest`, the bytes programmed must be the signed ones
// (kNandDigestMismatch otherwise); with `check_before_erase` too, the
// component is read whole and checked before the partition is erased, so
// that the partition never receives an unsigned byte (for the boot loader,
// which is small).
int nand_flash_write_file(const char* image_path, const update_item& item,
                          const SigDigest* signed_digest = nullptr,
                          bool check_before_erase = false);
// kNandOk when the partition holds the component with CRC-32 `crc` (and,
// given a `signed_digest`, with that digest), or one of the verifier codes.
int nand_flash_verify_file(const update_item& item, uint32_t crc,
                           const SigDigest* signed_digest = nullptr);
// Updates the written partition's record in `table` and stores it in the
// environment. kNandOk, kNandUnknownPartition or kNandRecordFailed.
int record_partition(EnvStore& env, const update_item& item, part_table* table);

#endif  // UPDATE_UPDATE_NAND_WRITER_H_
