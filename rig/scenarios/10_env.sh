# The boot environment on erased flash, the setters, the reports.
. /rig/lib.sh

check "fresh chip without bad blocks" rig_nand

tool --show
check "--show on erased copies exits 0" exit_is 0
check "erased copies: warning about the default environment" \
  err_has "Warning: Bad CRC, using default environment"
check "default environment: bootdelay" out_has "bootdelay=5"
check "default environment: baudrate" out_has "baudrate=115200"
check "default environment: bootcmd" out_has "bootcmd=bootp; setenv bootargs root=/dev/nfs"
check "--show lists the kernel's MTD table" out_has 'mtd6: 02800000 00020000 "fs2"'
check "loading alone writes nothing" block_erased /dev/mtd1 0

tool --sn SN-RIG-0001 --bootargs "$RIG_BOOTARGS" --bootcmd "$RIG_BOOTCMD" \
  -D 300 --eth0_mac 00:11:22:33:44:55 --wifi0_ip 10.1.2.3
check "six setters exit 0" exit_is 0
check "both copies valid, equal, current one count ahead" env_copies_agree
check "flags after six saves from erased copies (mtd1 11, mtd2 10)" \
  [ "$(env_copy_flag /dev/mtd1)/$(env_copy_flag /dev/mtd2)" = 11/10 ]
check "sn stored" env_var_is /dev/mtd1 sn SN-RIG-0001
check "bootargs stored" env_var_is /dev/mtd2 bootargs "$RIG_BOOTARGS"
check "bootcmd stored" env_var_is /dev/mtd2 bootcmd "$RIG_BOOTCMD"
check "bootdelay 300 stored as 44" env_var_is /dev/mtd1 bootdelay 44
check "ethaddr stored" env_var_is /dev/mtd1 ethaddr 00:11:22:33:44:55
check "wifiip stored" env_var_is /dev/mtd1 wifiip 10.1.2.3
check "baudrate of the default environment kept" env_var_is /dev/mtd1 baudrate 115200
check "second half of env1's block untouched (erased)" block_erased /dev/mtd1 2
check "second half of env2's block untouched (erased)" block_erased /dev/mtd2 3

tool --show
check "--show after the setters exits 0 without warning" exit_is 0
check "--show: no warning any more" err_lacks "Bad CRC"
check "--show lists sn" out_has "sn=SN-RIG-0001"
check "--show lists bootdelay" out_has "bootdelay=44"

tool -v
check "-v exits 0" exit_is 0
check "-v prints the version line" out_has "Quorvanta update version: 0.1.0.1"

tool --sn "0123456789012345678901234567890123456789"
check "--sn with 40 characters exits 0" exit_is 0
check "--sn keeps 32 characters" env_var_is /dev/mtd1 sn 01234567890123456789012345678901
check "copies agree after one more save" env_copies_agree

tool --nonsense
check "unknown option: exit 255" exit_is 255
check "unknown option: message" err_has "Error: Unknow option"
check "unknown option: usage listing" out_has "Usage:"
