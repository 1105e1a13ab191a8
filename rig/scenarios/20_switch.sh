# Switching the bank with -S: the boot variables change in one go, and the
# system's reboot command is called (here a stand-in that records the call).
. /rig/lib.sh

check "fresh chip" rig_nand
check "bank 1 configuration stored" rig_env_init

tool -S 2
check "-S 2 exits 0" exit_is 0
check "-S 2 announces fs2" out_has "${TAB}Filesys will switch to fs2 after reboot!"
check "-S 2 called reboot once" [ "$(cat /tmp/reboot.calls 2>/dev/null)" = "reboot " ]
check "-S 2: bootcmd names ker2" env_var_is /dev/mtd1 bootcmd \
  'nand read 0x82000000 ker2 0x600000; bootm 0x82000000'
check "-S 2: bootargs names fs2" env_var_has /dev/mtd1 bootargs " ubi.mtd=fs2 "
check "-S 2: the ip= setting stays" env_var_has /dev/mtd1 bootargs " ip=192.168.1.10:"
check "-S 2: copies agree" env_copies_agree

tool -S 1
check "-S 1 exits 0" exit_is 0
check "-S 1 announces fs1" out_has "${TAB}Filesys will switch to fs1 after reboot!"
check "-S 1 called reboot again" [ "$(grep -c reboot /tmp/reboot.calls)" = 2 ]
check "-S 1: bootcmd back to ker1" env_var_is /dev/mtd2 bootcmd "$RIG_BOOTCMD"
check "-S 1: bootargs back to fs1" env_var_is /dev/mtd2 bootargs "$RIG_BOOTARGS"

tool -S 3
check "-S 3 exits 255" exit_is 255
check "-S 3: unknown index" err_has "Unknown fs index, please choose 1 or 2"
check "-S 3: switch failed" err_has "switch system faild."
check "-S 3: no reboot" [ "$(grep -c reboot /tmp/reboot.calls)" = 2 ]
check "-S 3: nothing stored" env_var_is /dev/mtd1 bootargs "$RIG_BOOTARGS"
