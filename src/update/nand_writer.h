// Moving one image component into one raw NAND partition: the writer erases
// the partition and writes the component page by page around bad blocks;
// the verifier reads it back and compares the CRC-32 (and, for a signed
// image, the signed digest); the partition is then recorded in the boot
// environment. Memory stays at one erase block (128 KiB
// at most).
#ifndef UPDATE_UPDATE_NAND_WRITER_H_
#define UPDATE_UPDATE_NAND_WRITER_H_

#include <cstdint>
#include <span>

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

// Writes the component `item` describes from the open image `image_fd`,
// streamed. kNandOk, or one of the writer codes (common/result_codes.h).
// Nothing is erased when the component cannot fit the partition's good
// blocks. Whether the bytes written are the signed ones is for the
// read-back to tell (nand_flash_verify_file).
int nand_flash_write_file(int image_fd, const update_item& item);
// The same from the component's bytes `data` (item.size of them) held in
// memory, already checked; with a `signed_digest` they are checked against
// it before the erase (kNandDigestMismatch, nothing erased).
int nand_flash_write_bytes(std::span<const unsigned char> data,
                           const update_item& item,
                           const SigDigest* signed_digest = nullptr);
// kNandOk when the partition holds the component with CRC-32 `crc` (and,
// given a `signed_digest`, with that digest, checked first:
// kNandDigestMismatch), or one of the verifier codes.
int nand_flash_verify_file(const update_item& item, uint32_t crc,
                           const SigDigest* signed_digest = nullptr);
// Erases the partition, as the writer does. kNandOk or kNandEraseFailed
// (reason printed).
int nand_flash_erase(const update_item& item);
// Updates the written partition's record in `table` and stores it in the
// environment. kNandOk, kNandUnknownPartition or kNandRecordFailed.
int record_partition(EnvStore& env, const update_item& item, part_table* table);

#endif  // UPDATE_UPDATE_NAND_WRITER_H_
