// The upgrade ("upfw") image format: a 2048-byte header of six 80-byte
// component entries and a 64-bit AI mask, followed by the component data.
// Also the header reader and the image listing printed for -l.
#ifndef UPDATE_IMAGE_UPFW_IMAGE_H_
#define UPDATE_IMAGE_UPFW_IMAGE_H_

#include <array>
#include <cstdint>

constexpr int kUpfwHeaderSize = 2048;
constexpr int kUpfwEntrySize = 80;
constexpr int kUpfwSlots = 6;
constexpr int kUpfwAiMaskOffset = 480;
constexpr int kUpfwNameSize = 52;

// Component slots: the index is the entry's position in the header.
enum UpfwSlot {
  kSlotCmd = 0,
  kSlotBld = 1,
  kSlotKer = 2,
  kSlotFs = 3,
  kSlotTool = 4,
  kSlotBld2 = 5,
};

struct UpfwSlotInfo {
  const char* name;          // "cmd", "bld", ...
  const char* extract_path;  // file a reader extracts the slot to, or nullptr
};
extern const std::array<UpfwSlotInfo, kUpfwSlots> kUpfwSlotTable;

// One decoded upfw_entry. The name is read within its 52 bytes and always
// terminated here.
struct upfw_entry {
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t version = 0;
  uint32_t addr = 0;
  uint32_t flag = 0;
  uint32_t date = 0;
  char name[kUpfwNameSize + 1] = {};
  uint32_t crc32 = 0;
};

// A decoded upfw_header.
struct upfw_header {
  std::array<upfw_entry, kUpfwSlots> entries;
  uint64_t ai_mask = 0;  // ai_upfw_val
};

// Decodes the 2048 raw header bytes.
void upfw_header_decode(const unsigned char* raw, upfw_header* header);
// Encodes a header into 2048 raw bytes (reserved bytes zero).
void upfw_header_encode(const upfw_header& header, unsigned char* raw);

// An entry describes a component when both its offset and size are non-zero.
inline bool entry_present(const upfw_entry& e) {
  return e.offset != 0 && e.size != 0;
}

struct ImageFile;

// Prints the listing of the open image's header for -l. Returns 0.
int image_list(const ImageFile& image);

#endif  // UPDATE_IMAGE_UPFW_IMAGE_H_
