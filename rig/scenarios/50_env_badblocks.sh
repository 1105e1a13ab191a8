# Bad blocks inside the environment partitions.
. /rig/lib.sh

# env1 is chip blocks 8-11: block 10 lies in the second half of the tool's
# 512 KiB environment block, beyond the copy itself.
check "chip with env1's third block bad" rig_nand 10

tool --show
check "load with a bad block beyond the copy: exit 0" exit_is 0
check "load: default environment" err_has "Warning: Bad CRC, using default environment"

tool --sn SN-BAD-BLOCK
# The save writes env2 (the target) first, then env1; the kernel erases
# env1's blocks one by one and stops with EIO at the bad one.
check "save into env1 fails: exit 255" exit_is 255
check "save: the kernel refuses to erase the bad block" \
  err_has "MTD erase error on /dev/mtd1: Input/output error"
check "save: setter failure reported" err_has "update sn faild."
check "env2 holds the new copy" env_var_is /dev/mtd2 sn SN-BAD-BLOCK
check "env2 copy valid" env_copy_valid /dev/mtd2
check "env1's blocks before the bad one were erased" block_erased /dev/mtd1 0
check "env1's second block erased too" block_erased /dev/mtd1 1

tool --show
check "next load takes env2: exit 0" exit_is 0
check "next load: no warning" err_lacks "Bad CRC"
check "next load: sn from env2" out_has "sn=SN-BAD-BLOCK"

tool --eth0_ip 10.9.8.7
check "with env2 current a setter succeeds: exit 0" exit_is 0
check "the env1 write still fails" err_has "MTD erase error on /dev/mtd1"
check "env2 holds the new value" env_var_is /dev/mtd2 ipaddr 10.9.8.7

# env2 is chip blocks 12-15: with its first block bad the read steps to
# the next 512 KiB block, which is the end of the partition: the kernel
# refuses the bad-block query there (EINVAL).
check "chip with env2's first block bad" rig_nand 12
tool --show
check "copy in a bad block: load fails with exit 255" exit_is 255
check "copy in a bad block: the query past the end is refused" \
  err_has "Cannot read bad block mark: Invalid argument"
