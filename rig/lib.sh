# Helpers shared by the kernel rig's guest scripts (busybox sh).
#
# The camera's flash is played by the kernel's NAND simulator: a 128 MiB
# chip with 2048-byte pages and 128 KiB erase blocks, cut into the camera's
# partitions by the command-line partition parser:
#   mtd0 uboot  mtd1 env1  mtd2 env2  mtd3 ker1  mtd4 ker2  mtd5 fs1
#   mtd6 fs2    mtd7 cfg   mtd8 oem   mtd9 rsd   mtd10 lorawanns
# Chip erase blocks (what nandsim's badblocks= counts) of each partition:
#   uboot 0-7, env1 8-11, env2 12-15, ker1 16-63, ker2 64-111, fs1 112-431,
#   fs2 432-751.

RIG_MODULES=/lib/modules/rig
RIG_DATA=/rig/data
RIG_MTDPARTS='NAND 128MiB 3,3V 8-bit:1M(uboot),512k(env1),512k(env2),6M(ker1),6M(ker2),40M(fs1),40M(fs2),8M(cfg),8M(oem),8M(rsd),8M(lorawanns)'
RIG_BLOCK=131072
RIG_ENV_DATA=262139 # environment size 0x40000 less the CRC and flag bytes
TAB=$(printf '\t')

# The boot configuration that the scenarios start from: bank 1.
RIG_BOOTARGS='mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 ip=192.168.1.10:192.168.1.1:192.168.1.1:255.255.255.0::eth0:off root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc'
RIG_BOOTCMD='nand read 0x82000000 ker1 0x600000; bootm 0x82000000'

pass() { echo "PASS ${SCEN}: $*"; }
fail() {
  echo "FAIL ${SCEN}: $*"
  rig_dump
}

# Shows what the last run of the tool printed, under a failed check.
rig_dump() {
  [ -f /tmp/out ] && head -n 40 /tmp/out | sed 's/^/  out| /'
  [ -f /tmp/err ] && head -n 40 /tmp/err | sed 's/^/  err| /'
}

# check DESCRIPTION COMMAND [ARG...]: one PASS or FAIL line.
check() {
  desc=$1
  shift
  if "$@"; then pass "$desc"; else fail "$desc"; fi
}

# Runs the tool; its output lands in /tmp/out and /tmp/err, its status in RC.
tool() {
  update "$@" >/tmp/out 2>/tmp/err
  RC=$?
}

exit_is() { [ "$RC" = "$1" ]; }
out_has() { grep -qF -e "$1" /tmp/out; }
err_has() { grep -qF -e "$1" /tmp/err; }
out_lacks() { ! grep -qF -e "$1" /tmp/out; }
err_lacks() { ! grep -qF -e "$1" /tmp/err; }
err_empty() { [ ! -s /tmp/err ]; }
file_has() { grep -qF -e "$2" "$1"; }
same_file() { cmp -s "$1" "$2"; }
not() { ! "$@"; }

# Loads the MTD core, the NAND core and the partition parser.
rig_load_mtd_stack() {
  for m in bch mtd nandcore nand; do
    insmod "$RIG_MODULES/$m.ko" || return 1
  done
  insmod "$RIG_MODULES/cmdlinepart.ko" "mtdparts=\"$RIG_MTDPARTS\""
}

# rig_nand [BADBLOCKS [PARAM=VALUE...]]: a fresh, fully erased chip (the
# previous one and its contents are gone), with the listed chip erase blocks
# marked bad and further nandsim parameters (weakpages=, gravepages=, ...).
rig_nand() {
  rmmod nandsim 2>/dev/null
  bad=$1
  [ $# -gt 0 ] && shift
  insmod "$RIG_MODULES/nandsim.ko" id_bytes=0xec,0xf1,0x00,0x15 \
    ${bad:+badblocks=$bad} "$@" || return 1
  rm -f /tmp/reboot.calls /mnt/nand/upfw.log
  [ "$(grep -c '^mtd' /proc/mtd)" = 11 ] && [ -c /dev/mtd10 ]
}

# Writes the starting configuration (bank 1) through the tool's setters.
rig_env_init() {
  tool --bootargs "$RIG_BOOTARGS" --bootcmd "$RIG_BOOTCMD" --delay 3
  [ "$RC" = 0 ]
}

# ---------------------------------------------------------------------------
# The boot environment as the boot loader reads it, straight from flash.

# Variables of one environment copy, one a line (DEV = /dev/mtd1 or 2).
env_copy_vars() {
  dd if="$1" bs=$RIG_ENV_DATA skip=5 iflag=skip_bytes count=1 2>/dev/null |
    tr '\000' '\n' | awk '$0 == "" { exit } { print }'
}

# Is the copy's stored CRC-32 that of its data area?
env_copy_valid() {
  stored=$(dd if="$1" bs=4 count=1 2>/dev/null | hexdump -e '1/4 "%08x"')
  actual=$(dd if="$1" bs=$RIG_ENV_DATA skip=5 iflag=skip_bytes count=1 \
    2>/dev/null | crc32)
  [ "$stored" = "$actual" ]
}

# The copy's flag byte as a decimal number.
env_copy_flag() {
  dd if="$1" bs=1 skip=4 count=1 2>/dev/null | hexdump -e '1/1 "%u"'
}

# env_var_is DEV NAME VALUE: the copy on DEV holds NAME=VALUE exactly.
env_var_is() { env_copy_vars "$1" | grep -qxF -e "$2=$3"; }
env_var_has() { env_copy_vars "$1" | grep "^$2=" | grep -qF -e "$3"; }

# Both copies valid, holding the same variables, and the current one (mtd1,
# the copy that every save writes last) one count ahead of the other.
env_copies_agree() {
  env_copy_valid /dev/mtd1 && env_copy_valid /dev/mtd2 || return 1
  env_copy_vars /dev/mtd1 >/tmp/env1.txt
  env_copy_vars /dev/mtd2 >/tmp/env2.txt
  cmp -s /tmp/env1.txt /tmp/env2.txt || return 1
  f1=$(env_copy_flag /dev/mtd1)
  f2=$(env_copy_flag /dev/mtd2)
  [ "$f1" = $(((f2 + 1) % 256)) ]
}

# ---------------------------------------------------------------------------
# Reading partitions back with dd, independently of the tool's verifier.

rig_ff_block() {
  [ -f /tmp/ff.blk ] ||
    dd if=/dev/zero bs=$RIG_BLOCK count=1 2>/dev/null | tr '\000' '\377' >/tmp/ff.blk
}

# block_erased DEV BLOCK: every byte of that erase block reads 0xFF.
block_erased() {
  rig_ff_block
  dd if="$1" bs=$RIG_BLOCK skip="$2" count=1 2>/dev/null | cmp -s - /tmp/ff.blk
}

# readback DEV FILE "BAD...": the partition holds FILE from its start, block
# by block, stepping over the listed (partition-relative) bad blocks; the
# rest of the last block used and the next good block read as erased.
readback() {
  dev=$1
  file=$2
  bad=" $3 "
  rig_ff_block
  size=$(stat -c %s "$file")
  blocks=$(((size + RIG_BLOCK - 1) / RIG_BLOCK))
  b=0
  i=0
  while [ $i -lt $blocks ]; do
    case "$bad" in *" $b "*)
      b=$((b + 1))
      continue
      ;;
    esac
    dd if="$dev" of=/tmp/rb.dev bs=$RIG_BLOCK skip=$b count=1 2>/dev/null
    dd if="$file" of=/tmp/rb.file bs=$RIG_BLOCK skip=$i count=1 2>/dev/null
    n=$(stat -c %s /tmp/rb.file)
    head -c "$n" /tmp/rb.dev | cmp -s - /tmp/rb.file || {
      echo "  readback: $dev block $b differs from $file block $i"
      return 1
    }
    if [ "$n" -lt $RIG_BLOCK ] &&
      [ "$(tail -c $((RIG_BLOCK - n)) /tmp/rb.dev | tr -d '\377' | wc -c)" != 0 ]; then
      echo "  readback: $dev block $b is not erased after the data"
      return 1
    fi
    i=$((i + 1))
    b=$((b + 1))
  done
  case "$bad" in *" $b "*) b=$((b + 1)) ;; esac
  block_erased "$dev" $b || {
    echo "  readback: $dev block $b after the data is not erased"
    return 1
  }
}

# log_is CODE MESSAGE: the result log is exactly the two 256-byte records
# "CODE\n" and "MESSAGE\n", each filled up with zero bytes.
log_record() {
  printf '%s\n' "$1" >"$2"
  head -c $((256 - $(stat -c %s "$2"))) /dev/zero >>"$2"
}
log_is() {
  log_record "$1" /tmp/want.log
  log_record "$2" /tmp/want.msg
  cat /tmp/want.msg >>/tmp/want.log
  cmp -s /mnt/nand/upfw.log /tmp/want.log
}
