# Write and read failures of the real MTD stack, made by the NAND simulator:
# a page whose program fails once it has been programmed N times
# (weakpages=PAGE:N), an erase block whose erase fails after N erases
# (weakblocks=BLOCK:N) and a page whose data are lost after N reads
# (gravepages=PAGE:N). A chip page is its chip erase block * 64 + its page
# in the block. Each case starts from a fresh chip configured for bank 1 by
# three setters (three environment saves).
. /rig/lib.sh
D=$RIG_DATA
FS2_PAGE=27781  # fs2 (chip blocks 432-751): block 2, page 5
ENV1_PAGE=515   # env1 (chip blocks 8-11): block 0, page 3
ENV2_PAGE=771   # env2 (chip blocks 12-15): block 0, page 3
ENV1_LOAD=517   # env1 block 0, page 5, read by every load and every save

# The copy the boot loader takes: the valid one, or of two valid ones the
# one whose counter is ahead.
env_boot_copy() {
  v1=0
  v2=0
  env_copy_valid /dev/mtd1 && v1=1
  env_copy_valid /dev/mtd2 && v2=1
  if [ $v1$v2 = 10 ]; then echo /dev/mtd1; return 0; fi
  if [ $v1$v2 = 01 ]; then echo /dev/mtd2; return 0; fi
  [ $v1$v2 = 11 ] || return 1
  f1=$(env_copy_flag /dev/mtd1)
  f2=$(env_copy_flag /dev/mtd2)
  if [ "$f1" = 255 ] && [ "$f2" = 0 ]; then
    echo /dev/mtd2
  elif [ "$f1" = 0 ] && [ "$f2" = 255 ]; then
    echo /dev/mtd1
  elif [ "$f2" -gt "$f1" ]; then
    echo /dev/mtd2
  else
    echo /dev/mtd1
  fi
}
boot_var_is() { dev=$(env_boot_copy) && env_var_is "$dev" "$1" "$2"; }
boots_bank1() {
  boot_var_is bootcmd "$RIG_BOOTCMD" && boot_var_is bootargs "$RIG_BOOTARGS"
}
# The code in the result log, modulo 256, is the exit status.
log_matches_exit() {
  [ -f /mnt/nand/upfw.log ] || return 1
  code=$(head -c 256 /mnt/nand/upfw.log | tr -d '\000\n')
  [ $((code & 255)) = "$RC" ]
}
err_has_any() {
  for text in "$@"; do err_has "$text" && return 0; done
  return 1
}
info() {
  echo "INFO ${SCEN}: $1: exit $RC, standard error:"
  grep -v '^$' /tmp/err | head -n 12 | sed 's/^/  err| /'
}

# --- An update whose file system write fails on fs2 --------------------------
check "chip whose fs2 page fails its first program" rig_nand "" weakpages=$FS2_PAGE:0
check "bank 1 configuration stored" rig_env_init
tool -u $D/a.bin
info "fs2 program failure"
check "fs2 program failure: exit 10 (0xC0A)" exit_is 10
check "fs2 program failure: named on stderr" err_has "Pwrite file to mtd fail."
check "fs2 program failure: result log" log_is 3082 "ErrCode(0x00000c0a) "
check "fs2 program failure: the boot loader still boots bank 1" boots_bank1
check "fs2 program failure: ker2 was written whole before" readback /dev/mtd4 $D/ker_a ""
check "fs2 program failure: copies agree" env_copies_agree

# --- An update whose read-back of fs2 returns lost data ----------------------
check "chip whose fs2 page loses its data at the first read" rig_nand "" gravepages=$FS2_PAGE:0
check "bank 1 configuration stored" rig_env_init
tool -u $D/a.bin
info "fs2 read-back failure"
check "fs2 read-back failure: the update fails" not exit_is 0
check "fs2 read-back failure: result log code is the exit status" log_matches_exit
check "fs2 read-back failure: named on stderr" \
  err_has_any "Check flash data crc failed." "pread mtd"
check "fs2 read-back failure: the boot loader still boots bank 1" boots_bank1

# --- An update whose erase of fs2 fails over old data ------------------------
# The erase utility is told the block failed; whatever it then does, the
# update either fails with bank 1 still booting or succeeds with fs2 reading
# back whole and bank 2 named.
bank2_whole_or_bank1() {
  if [ "$RC" = 0 ]; then
    readback /dev/mtd6 $D/fs_a "" &&
      boot_var_is bootcmd 'nand read 0x82000000 ker2 0x600000; bootm 0x82000000'
  else
    boots_bank1
  fi
}
check "chip whose fs2 block 2 fails its first erase" rig_nand "" weakblocks=434:0
check "bank 1 configuration stored" rig_env_init
dd if=/dev/zero bs=$RIG_BLOCK count=8 2>/dev/null |
  dd of=/dev/mtd6 bs=$RIG_BLOCK conv=notrunc 2>/dev/null
check "fs2 block 2 holds zeros before the update" not block_erased /dev/mtd6 2
tool -u $D/a.bin
info "fs2 erase failure over zeros"
check "fs2 erase failure: named on stderr" err_has "error 5 (Input/output error)"
check "fs2 erase failure: result log code is the exit status" log_matches_exit
check "fs2 erase failure: bank 2 whole and named, or bank 1 kept" bank2_whole_or_bank1

# --- An environment save one of whose copies fails to program --------------
# env_program_failure PAGE DEV STATUS OTHER VALUE: the save of sn fails to
# program PAGE of the copy on DEV (its fourth program: the configuration made
# three) and exits STATUS; the copy on OTHER is valid and the boot loader
# reads the new sn (VALUE new), or the copy on OTHER was never touched
# (VALUE old: nandsim may still have programmed the failing copy whole, so
# the boot loader may read either value).
env_program_failure() {
  what="${2#/dev/} program failure"
  check "chip whose ${2#/dev/} page fails its fourth program" rig_nand "" weakpages=$1:3
  check "bank 1 configuration stored" rig_env_init
  tool --sn "SN-WEAK-$1"
  info "$what"
  check "$what: exit $3" exit_is "$3"
  check "$what: named on stderr" err_has "Write error on $2"
  check "$what: the other copy valid" env_copy_valid "$4"
  if [ "$5" = new ]; then
    check "$what: the boot loader reads the new value" boot_var_is sn "SN-WEAK-$1"
  else
    check "$what: the other copy untouched" not env_var_is "$4" sn "SN-WEAK-$1"
  fi
  check "$what: bank 1 still configured" boots_bank1
}
# The other copy (env2) is written first. Its failure ends the save: the
# current copy, the only whole one left, is not touched. The current
# copy's failure leaves the other copy with the new values.
env_program_failure $ENV2_PAGE /dev/mtd2 255 /dev/mtd1 old
env_program_failure $ENV1_PAGE /dev/mtd1 255 /dev/mtd2 new

# --- A load whose current copy reads back lost data --------------------------
# env1's page is read by every load and every save of the current copy:
# after a few more loads its data are lost, and the kernel hands the tool
# what it read as if nothing had happened.
check "chip whose env1 page loses its data after four reads" rig_nand "" gravepages=$ENV1_LOAD:4
check "bank 1 configuration stored" rig_env_init
tool --show
tool --show
check "env1 lost: the copy reads back broken" not env_copy_valid /dev/mtd1
tool --show
info "load with env1 lost"
check "env1 lost: the tool loads the other copy (exit 0)" exit_is 0
check "env1 lost: bank 1 configuration shown" out_has "bootcmd=$RIG_BOOTCMD"
tool --sn SN-AFTER-LOSS
info "save after env1 was lost"
check "save after the loss: the boot loader reads the new value" \
  boot_var_is sn SN-AFTER-LOSS
check "save after the loss: bank 1 still configured" boots_bank1
