# A full A/B cycle on flash with bad blocks in every target partition:
# bank 1 installs image A into bank 2, the "next boot" (bank 2) installs
# image B into bank 1. Partitions are read back with dd, not only by the
# tool's own verifier.
. /rig/lib.sh
D=$RIG_DATA

# Bad chip blocks: ker1 20 (its block 4), ker2 68 (block 4), fs1 150
# (block 38), fs2 440 and 441 (blocks 8 and 9).
check "chip with bad blocks in ker1, ker2, fs1, fs2" rig_nand 20,68,150,440,441
check "bank 1 configuration stored" rig_env_init
check "the kernel command line names fs1" grep -q "ubi.mtd=fs1" /proc/cmdline

tool -u $D/a.bin
echo "INFO ${SCEN}: update A's standard error, and the erase utility's lines on standard output:"
sed 's/^/  err| /' /tmp/err
tr '\r' '\n' </tmp/out | grep -i 'erasing\|skipping' | tail -n 6 | sed 's/^/  out| /'
check "update A from bank 1 exits 0" exit_is 0
check "update A: result log" log_is 0 "update success!"
check "update A: bad block of ker2 reported" \
  err_has "Bad block at 80000, 1 block(s) from 80000 will be skipped"
check "update A: first bad block of fs2 reported" \
  err_has "Bad block at 100000, 1 block(s) from 100000 will be skipped"
check "update A: second bad block of fs2 reported" \
  err_has "Bad block at 120000, 1 block(s) from 120000 will be skipped"
check "update A: ker2 reads back as the kernel" readback /dev/mtd4 $D/ker_a 4
check "update A: fs2 reads back as the file system" readback /dev/mtd6 $D/fs_a "8 9"
check "update A: bank 1 untouched (ker1)" block_erased /dev/mtd3 0
check "update A: bank 1 untouched (fs1)" block_erased /dev/mtd5 0
check "update A: tool component extracted" same_file /mnt/nand/vur2/VUR_config.bin $D/tool_a
check "update A: bootcmd names ker2" env_var_is /dev/mtd1 bootcmd \
  'nand read 0x82000000 ker2 0x600000; bootm 0x82000000'
check "update A: bootargs names fs2, ip= dropped" env_var_is /dev/mtd1 bootargs \
  'mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc'
check "update A: ker2 record" env_var_is /dev/mtd1 ker2 \
  "name:ker2${TAB}ver:0x00070050${TAB}size:1048576${TAB}date:0x07e80601 "
check "update A: fs2 record" env_var_is /dev/mtd1 fs2 \
  "name:fs2${TAB}ver:0x00070050${TAB}size:5242880${TAB}date:0x07e80601 "
check "update A: copies agree" env_copies_agree

# The next boot runs bank 2.
sed 's/ubi\.mtd=fs1/ubi.mtd=fs2/' /proc/cmdline >/tmp/cmdline.bank2
mount --bind /tmp/cmdline.bank2 /proc/cmdline
check "the next boot's command line names fs2" grep -q "ubi.mtd=fs2" /proc/cmdline

tool -u $D/b.bin
check "update B from bank 2 exits 0" exit_is 0
check "update B: old result log noticed" err_has "Has update, update again!"
check "update B: result log" log_is 0 "update success!"
check "update B: bad block of ker1 reported" \
  err_has "Bad block at 80000, 1 block(s) from 80000 will be skipped"
check "update B: bad block of fs1 reported" \
  err_has "Bad block at 4c0000, 1 block(s) from 4c0000 will be skipped"
check "update B: ker1 reads back as the kernel" readback /dev/mtd3 $D/ker_b 4
check "update B: fs1 reads back as the file system" readback /dev/mtd5 $D/fs_b 38
check "update B: bank 2 kept image A (ker2)" readback /dev/mtd4 $D/ker_a 4
check "update B: bank 2 kept image A (fs2)" readback /dev/mtd6 $D/fs_a "8 9"
check "update B: tool component extracted" same_file /mnt/nand/vur2/VUR_config.bin $D/tool_b
check "update B: bootcmd back to ker1" env_var_is /dev/mtd2 bootcmd "$RIG_BOOTCMD"
check "update B: bootargs back to fs1" env_var_is /dev/mtd2 bootargs \
  'mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc'
check "update B: ker1 record" env_var_is /dev/mtd2 ker1 \
  "name:ker1${TAB}ver:0x00070051${TAB}size:1048576${TAB}date:0x07e80701 "
check "update B: fs1 record" env_var_is /dev/mtd2 fs1 \
  "name:fs1${TAB}ver:0x00070051${TAB}size:5242880${TAB}date:0x07e80701 "
check "update B: records of bank 2 kept" env_var_is /dev/mtd2 fs2 \
  "name:fs2${TAB}ver:0x00070050${TAB}size:5242880${TAB}date:0x07e80601 "
check "update B: copies agree" env_copies_agree
umount /proc/cmdline

tool -v
check "-v after the cycle exits 0" exit_is 0
check "-v marks ker1 current" out_has "ker1:(current)"
check "-v shows fs1's version" out_has "${TAB}version = 0.7.0.81"
check "-v shows fs2 as not current" grep -qx "fs2:" /tmp/out
