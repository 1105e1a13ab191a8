// TEMPORARY stubs; the module's owner replaces this file.
#include "image/image_verify.h"
#include "image/upfw_image.h"
const std::array<UpfwSlotInfo, kUpfwSlots> kUpfwSlotTable = {};
void upfw_header_decode(const unsigned char*, upfw_header*) {}
void upfw_header_encode(const upfw_header&, unsigned char*) {}
int image_get_header_info(const char*, unsigned char*) { return -1; }
int image_list(const char*) { return -1; }
int check_img_crc(const char*) { return -1; }
int image_range_copy(int, const char*, uint32_t, uint32_t) { return -1; }
int image_analysis_extract(const char*) { return -1; }
