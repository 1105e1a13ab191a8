// Moving one image component into one raw NAND partition: the writer erases
// the partition and writes the component page by page around bad blocks;
// the verifier reads it back, compares the CRC-32 and records the partition
// in the boot environment. Memory stays at one erase block (128 KiB at most).
#ifndef UPDATE_UPDATE_NAND_WRITER_H_
#define UPDATE_UPDATE_NAND_WRITER_H_

#include <cstdint>

#include "env/part_table.h"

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

// 0, or one of the writer codes 1-5, 7-11.
int nand_flash_write_file(const char* image_path, const update_item& item);
// 0, or one of the verifier codes 2, 3, 4, 8, 12-15, 17. On success the
// partition's record in `table` is updated and stored in the environment.
int nand_flash_verify_file(const update_item& item, uint32_t crc,
                           part_table* table);

#endif  // UPDATE_UPDATE_NAND_WRITER_H_
