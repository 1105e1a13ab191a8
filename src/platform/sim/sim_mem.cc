// Simulated /dev/mem window onto the Ethernet MAC's MDIO block. dev/mem is a
// text file describing the PHY registers and how the bus misbehaves; a
// mapping of the MAC block answers read commands from that description.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_internal.h"

namespace platform {
namespace {

constexpr uint32_t kMdioBase = 0x10050000;
constexpr size_t kCommand = 0x3C0;
constexpr size_t kReadData = 0x3C4;
constexpr size_t kStatus = 0x3D0;
constexpr uint32_t kBusy = 1u << 20;
constexpr uint32_t kReadCommand = 0x120000;

enum class Busy { kNone, kBefore, kAfter };

struct MemConfig {
  std::map<uint32_t, uint16_t> regs;  // (phy << 8 | reg) -> value
  Busy busy = Busy::kNone;
  bool read_error = false;
  bool map_ok = true;
};

bool mem_error(const std::string& line) {
  fprintf(stderr, "update-sim: /dev/mem: malformed line '%s'\n", line.c_str());
  return false;
}

// Parses "phy<P>.reg<R>" into its two numbers.
bool parse_reg_key(std::string_view key, uint32_t* phy, uint32_t* reg) {
  if (key.substr(0, 3) != "phy") return false;
  size_t dot = key.find(".reg");
  if (dot == std::string_view::npos) return false;
  auto p = sim::parse_number(key.substr(3, dot - 3));
  auto r = sim::parse_number(key.substr(dot + 4));
  if (!p || !r || *p > 0xFF || *r > 0xFF) return false;
  *phy = static_cast<uint32_t>(*p);
  *reg = static_cast<uint32_t>(*r);
  return true;
}

bool parse_config(const std::string& text, MemConfig* cfg) {
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return mem_error(std::string(line));
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    uint32_t phy, reg;
    if (key == "busy") {
      if (value == "none") {
        cfg->busy = Busy::kNone;
      } else if (value == "before") {
        cfg->busy = Busy::kBefore;
      } else if (value == "after") {
        cfg->busy = Busy::kAfter;
      } else {
        return mem_error(std::string(line));
      }
    } else if (key == "read_error") {
      if (value != "0" && value != "1") return mem_error(std::string(line));
      cfg->read_error = value == "1";
    } else if (key == "map") {
      if (value != "ok" && value != "fail") return mem_error(std::string(line));
      cfg->map_ok = value == "ok";
    } else if (parse_reg_key(key, &phy, &reg)) {
      auto v = sim::parse_number(value);
      if (!v || *v > 0xFFFF) return mem_error(std::string(line));
      cfg->regs[phy << 8 | reg] = static_cast<uint16_t>(*v);
    } else {
      return mem_error(std::string(line));
    }
  }
  return true;
}

}  // namespace

struct PhysWindow::Impl {
  UniqueFd fd;
  MemConfig cfg;
  bool mapped = false;
  uint32_t phys = 0;
  size_t length = 0;
  std::vector<uint32_t> words;
  bool read_command_seen = false;

  // A stray access would fault on the camera; stop here just as loudly.
  size_t index(size_t offset) const {
    if (!mapped || offset % 4 != 0 || offset >= length || length - offset < 4) {
      fprintf(stderr,
              "update-sim: /dev/mem: access at offset 0x%x outside the "
              "mapping\n",
              static_cast<unsigned>(offset));
      abort();
    }
    return offset / 4;
  }
  bool is_mdio() const { return phys == kMdioBase; }
};

PhysWindow::PhysWindow() = default;
PhysWindow::~PhysWindow() { close(); }

int PhysWindow::open() {
  close();
  UniqueFd fd(::open(host_path("/dev/mem").c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return -1;
  std::string text;
  MemConfig cfg;
  if (!sim::read_host_file(host_path("/dev/mem"), &text) ||
      !parse_config(text, &cfg)) {
    errno = EIO;
    return -1;
  }
  impl_ = std::make_unique<Impl>();
  impl_->fd = std::move(fd);
  impl_->cfg = std::move(cfg);
  ++sim::counters().mem_handles;
  return impl_->fd.get();
}

int PhysWindow::map(uint32_t phys, size_t length) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  if (!impl_->cfg.map_ok || length == 0) {
    errno = EINVAL;
    return -1;
  }
  unmap();
  impl_->mapped = true;
  impl_->phys = phys;
  impl_->length = length;
  impl_->words.assign((length + 3) / 4, 0);
  impl_->read_command_seen = false;
  ++sim::counters().mappings;
  return 0;
}

void PhysWindow::unmap() {
  if (!impl_ || !impl_->mapped) return;
  impl_->mapped = false;
  impl_->words.clear();
  --sim::counters().mappings;
}

void PhysWindow::close() {
  if (!impl_) return;
  unmap();
  impl_.reset();
  --sim::counters().mem_handles;
}

bool PhysWindow::is_open() const { return impl_ != nullptr; }
bool PhysWindow::is_mapped() const { return impl_ && impl_->mapped; }

uint32_t PhysWindow::read32(size_t offset) {
  if (!impl_) {
    fprintf(stderr, "update-sim: /dev/mem: read without a mapping\n");
    abort();
  }
  uint32_t value = impl_->words[impl_->index(offset)];
  if (impl_->is_mdio() && offset == kCommand) {
    bool busy = false;
    switch (impl_->cfg.busy) {
      case Busy::kNone:
        break;
      case Busy::kBefore:
        busy = true;
        break;
      case Busy::kAfter:
        busy = impl_->read_command_seen;
        break;
    }
    value = busy ? value | kBusy : value & ~kBusy;
  }
  return value;
}

void PhysWindow::write32(size_t offset, uint32_t value) {
  if (!impl_) {
    fprintf(stderr, "update-sim: /dev/mem: write without a mapping\n");
    abort();
  }
  impl_->words[impl_->index(offset)] = value;
  if (!impl_->is_mdio() || offset != kCommand ||
      (value & kReadCommand) != kReadCommand) {
    return;
  }
  // A read command: the PHY answers at once into the data and status words.
  impl_->read_command_seen = true;
  uint32_t key = (value >> 8 & 0xFF) << 8 | (value & 0xFF);
  auto it = impl_->cfg.regs.find(key);
  uint32_t reg = it == impl_->cfg.regs.end() ? 0xFFFF : it->second;
  if (impl_->length >= kReadData + 4) impl_->words[kReadData / 4] = reg << 16;
  if (impl_->length >= kStatus + 4) {
    impl_->words[kStatus / 4] = impl_->cfg.read_error ? 1 : 0;
  }
}

}  // namespace platform
