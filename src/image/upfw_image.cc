// The upgrade image header: its slot table, the decoding and encoding of the
// raw 2048 bytes and the -l listing.
#include "image/upfw_image.h"

#include <cstdio>
#include <cstring>

#include "common/words.h"
#include "image/image_file.h"

const std::array<UpfwSlotInfo, kUpfwSlots> kUpfwSlotTable = {{
    {"cmd", "/dev/shm/update"},
    {"bld", nullptr},
    {"ker", nullptr},
    {"fs", nullptr},
    {"tool", "/mnt/nand/vur2/VUR_config.bin"},
    {"bld2", nullptr},
}};

namespace {

// Field offsets inside one 80-byte entry.
constexpr int kOffOffset = 0;
constexpr int kOffSize = 4;
constexpr int kOffVersion = 8;
constexpr int kOffAddr = 12;
constexpr int kOffFlag = 16;
constexpr int kOffDate = 20;
constexpr int kOffName = 24;
constexpr int kOffCrc = 76;

}  // namespace

void upfw_header_decode(const unsigned char* raw, upfw_header* header) {
  for (int i = 0; i < kUpfwSlots; ++i) {
    const unsigned char* p = raw + i * kUpfwEntrySize;
    upfw_entry& e = header->entries[i];
    e.offset = get_le32(p + kOffOffset);
    e.size = get_le32(p + kOffSize);
    e.version = get_le32(p + kOffVersion);
    e.addr = get_le32(p + kOffAddr);
    e.flag = get_le32(p + kOffFlag);
    e.date = get_le32(p + kOffDate);
    // The name field need not hold its terminating zero: never read past it.
    size_t n =
        strnlen(reinterpret_cast<const char*>(p + kOffName), kUpfwNameSize);
    memcpy(e.name, p + kOffName, n);
    e.name[n] = '\0';
    e.crc32 = get_le32(p + kOffCrc);
  }
  header->ai_mask = get_le64(raw + kUpfwAiMaskOffset);
}

void upfw_header_encode(const upfw_header& header, unsigned char* raw) {
  memset(raw, 0, kUpfwHeaderSize);
  for (int i = 0; i < kUpfwSlots; ++i) {
    unsigned char* p = raw + i * kUpfwEntrySize;
    const upfw_entry& e = header.entries[i];
    put_le32(p + kOffOffset, e.offset);
    put_le32(p + kOffSize, e.size);
    put_le32(p + kOffVersion, e.version);
    put_le32(p + kOffAddr, e.addr);
    put_le32(p + kOffFlag, e.flag);
    put_le32(p + kOffDate, e.date);
    // A name that fills all 52 bytes is stored without its zero byte.
    memcpy(p + kOffName, e.name, strnlen(e.name, kUpfwNameSize));
    put_le32(p + kOffCrc, e.crc32);
  }
  put_le64(raw + kUpfwAiMaskOffset, header.ai_mask);
}

int image_list(const ImageFile& image) {
  const upfw_header& header = image.header;
  printf("Image info: \n");
  for (const upfw_entry& e : header.entries) {
    if (e.name[0] == '\0') continue;
    printf("%s: \n", e.name);
    if (entry_present(e)) {
      printf("offset  = 0x%08X\n", static_cast<unsigned>(e.offset));
      printf("size    = %d K\n", static_cast<int>(e.size / 1024));
      printf("addr    = 0x%08X\n", static_cast<unsigned>(e.addr));
      printf("flag    = 0x%08X\n", static_cast<unsigned>(e.flag));
      printf("date    = %d/%d/%d\n", date_year(e.date), date_month(e.date),
             date_day(e.date));
      printf("crc32   = 0x%08X\n", static_cast<unsigned>(e.crc32));
    }
    printf("version = %d.%d.%d.%d\n", ver_platform(e.version),
           ver_major(e.version), ver_minor(e.version), ver_build(e.version));
  }
  return 0;
}
