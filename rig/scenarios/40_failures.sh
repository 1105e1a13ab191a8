# Updates that fail, and images that the compatibility gate refuses. Runs on
# the flash that 30_update left: bank 1 running image B, bank 2 holding A.
. /rig/lib.sh
D=$RIG_DATA
BANK1_ARGS='mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc'

check "starting point: bank 1 configured" env_var_is /dev/mtd1 bootargs "$BANK1_ARGS"

tool -u $D/corrupt.bin
check "corrupt component: exit 254" exit_is 254
check "corrupt component: message" err_has "Verify update firmware faild!"
check "corrupt component: result log" log_is -2 "verify update firmware faild!"
check "corrupt component: bank 2 untouched (ker2)" readback /dev/mtd4 $D/ker_a 4
check "corrupt component: bank 2 untouched (fs2)" readback /dev/mtd6 $D/fs_a "8 9"
check "corrupt component: boot variables unchanged" \
  env_var_is /dev/mtd1 bootargs "$BANK1_ARGS"

tool -u $D/toobig.bin
check "file system too big: exit 7 (0xC07)" exit_is 7
check "file system too big: message" err_has "Input file does not fit into device!"
check "file system too big: sizes reported" \
  err_has "Image 41945088 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 41943040 bytes"
check "file system too big: result log" log_is 3079 "ErrCode(0x00000c07) "
check "file system too big: the kernel went in first" readback /dev/mtd4 $D/ker_b 4
check "file system too big: fs2 not erased" readback /dev/mtd6 $D/fs_a "8 9"
check "file system too big: boot variables unchanged" \
  env_var_is /dev/mtd1 bootargs "$BANK1_ARGS"
check "file system too big: copies agree" env_copies_agree

tool -u $D/older.bin
check "older than the running file system: exit 240" exit_is 240
check "older: result log" log_is -16 \
  "The time of update_firmware[2023.1.1] < cur_firmware[2024.7.1]"
check "older: bank 2 untouched" readback /dev/mtd6 $D/fs_a "8 9"

tool -u $D/othercpu.bin
check "other platform: exit 241" exit_is 241
check "other platform: result log" log_is -15 "CPU not match firmware, update exit."
check "other platform: message on stderr" err_has "CPU not match firmware, update exit."
check "other platform: boot variables unchanged" \
  env_var_is /dev/mtd1 bootargs "$BANK1_ARGS"
