# A camera with a trusted key on the real MTD stack: it refuses a signed
# image whose file system was altered and an unsigned one before touching
# the flash, and installs the image its key signed.
. /rig/lib.sh
D=$RIG_DATA
BANK2_CMD='nand read 0x82000000 ker2 0x600000; bootm 0x82000000'

log_code_is() { [ "$(head -c ${#1} /mnt/nand/upfw.log)" = "$1" ]; }

check "fresh chip" rig_nand
check "bank 1 configuration stored" rig_env_init
mkdir -p /etc/upfw
cp $D/maker.pub /etc/upfw/trusted-keys

tool -u $D/tampered.bin
check "altered file system: exit 224" exit_is 224
check "altered file system: message" err_has "image signature invalid"
check "altered file system: result log -32" log_code_is "-32"
check "altered file system: ker2 not erased" block_erased /dev/mtd4 0
check "altered file system: no partition written" out_lacks "partition:["
check "altered file system: boot variables unchanged" \
  env_var_is /dev/mtd1 bootcmd "$RIG_BOOTCMD"

tool -u $D/a.bin
check "unsigned image: exit 224" exit_is 224
check "unsigned image: message" err_has "image not signed, refused!"
check "unsigned image: boot variables unchanged" \
  env_var_is /dev/mtd1 bootcmd "$RIG_BOOTCMD"

tool -u $D/signed.bin
check "signed image: exit 0" exit_is 0
check "signed image: result log" log_is 0 "update success!"
check "signed image: ker2 reads back as the kernel" readback /dev/mtd4 $D/ker_a ""
check "signed image: fs2 reads back as the file system" readback /dev/mtd6 $D/fs_a ""
check "signed image: tool component extracted" same_file /mnt/nand/vur2/VUR_config.bin $D/tool_a
check "signed image: bootcmd names ker2" env_var_is /dev/mtd1 bootcmd "$BANK2_CMD"
check "signed image: copies agree" env_copies_agree
rm -f /etc/upfw/trusted-keys
