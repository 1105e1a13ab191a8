// TEMPORARY stubs; the module's owner replaces this file.
#include "update/nand_writer.h"
#include "update/update_run.h"
int nand_flash_write_file(const char*, const update_item&) { return 1; }
int nand_flash_verify_file(const update_item&, uint32_t, part_table*) {
  return 2;
}
int get_current_bank() { return -1; }
int get_mtd_info(mtd_map*) { return -1; }
int make_dir_path(const char*) { return -1; }
int clean_memory() { return -1; }
int UPFW_run_update(const char*) { return -1; }
