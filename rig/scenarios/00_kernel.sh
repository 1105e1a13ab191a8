# What the kernel's MTD stack does, measured: the simulated flash of the
# device tool must behave the same way (never kinder).
. /rig/lib.sh

# cfg (mtd7) holds chip blocks 752-815; chip block 760 is its block 8.
check "nandsim with the camera's partition table" rig_nand 760

cat >/tmp/want.mtd <<'TABLE'
dev:    size   erasesize  name
mtd0: 00100000 00020000 "uboot"
mtd1: 00080000 00020000 "env1"
mtd2: 00080000 00020000 "env2"
mtd3: 00600000 00020000 "ker1"
mtd4: 00600000 00020000 "ker2"
mtd5: 02800000 00020000 "fs1"
mtd6: 02800000 00020000 "fs2"
mtd7: 00800000 00020000 "cfg"
mtd8: 00800000 00020000 "oem"
mtd9: 00800000 00020000 "rsd"
mtd10: 00800000 00020000 "lorawanns"
TABLE
check "/proc/mtd lists the camera's partitions" same_file /proc/mtd /tmp/want.mtd

head -c 2048 /dev/zero | tr '\000' '\017' >/tmp/p0f
head -c 2048 /dev/zero | tr '\000' '\360' >/tmp/pf0
head -c 2048 /dev/zero >/tmp/p00

dd if=/tmp/p0f of=/dev/mtd7 bs=2048 count=1 2>/dev/null &&
  dd if=/tmp/pf0 of=/dev/mtd7 bs=2048 count=1 2>/dev/null
dd if=/dev/mtd7 bs=2048 count=1 2>/dev/null >/tmp/rd
check "a page programmed twice without erase holds the AND of both" \
  same_file /tmp/rd /tmp/p00

# nandsim's chip takes sub-page writes: 512-byte pieces at 512-byte
# boundaries (its ECC works in steps that allow it); anything finer is
# refused. The tool itself only ever writes whole pages.
check "a write of 100 bytes is refused" \
  not dd if=/tmp/p0f of=/dev/mtd7 bs=100 seek=40 count=1
check "a page write that starts 100 bytes into a page is refused" \
  not dd if=/tmp/p0f of=/dev/mtd7 bs=2048 seek=4196 oflag=seek_bytes count=1
check "a 512-byte write at a 512-byte boundary is accepted" \
  dd if=/tmp/p0f of=/dev/mtd7 bs=512 seek=9 count=1
n=$(dd if=/dev/mtd7 bs=2048 skip=4096 count=1 2>/dev/null | wc -c)
check "a read at the end of the partition returns nothing" [ "$n" = 0 ]
check "a write at the end of the partition is refused" \
  not dd if=/tmp/p0f of=/dev/mtd7 bs=2048 seek=4096 count=1

# Block 8 of cfg is marked bad.
dd if=/tmp/p0f of=/dev/mtd7 bs=2048 seek=512 count=1 2>/dev/null
wrc=$?
dd if=/dev/mtd7 bs=2048 skip=512 count=1 2>/dev/null >/tmp/rd
check "a page write into a block marked bad is accepted (status $wrc)" [ $wrc = 0 ]
check "a page written into a bad block reads back" same_file /tmp/rd /tmp/p0f

flash_erase /dev/mtd7 0 0 >/tmp/out 2>/tmp/err
RC=$?
check "flash_erase over a partition with a bad block exits 0" exit_is 0
check "flash_erase erased the good blocks" block_erased /dev/mtd7 0
check "flash_erase left the bad block as it was" \
  not block_erased /dev/mtd7 8
grep -q . /tmp/err && echo "INFO ${SCEN}: flash_erase stderr: $(head -n 3 /tmp/err | tr '\n' '|')"
