// Flash layouts of simulated devices: the camera's own partition table, a
// small one for tests, and a plain text form for anything else.
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "lib/simdev.h"

namespace simdev {

namespace {

constexpr uint32_t K = 1024;
constexpr uint32_t M = 1024 * 1024;

Layout make(uint32_t uboot, uint32_t ker, uint32_t fs, uint32_t misc) {
  Layout l;
  l.parts = {{"uboot", uboot}, {"env1", 512 * K},  {"env2", 512 * K},
             {"ker1", ker},    {"ker2", ker},      {"fs1", fs},
             {"fs2", fs},      {"cfg", misc},      {"oem", misc},
             {"rsd", misc},    {"lorawanns", misc}};
  return l;
}

// A number with an optional K or M suffix; false when it is not one or does
// not fit 32 bits.
bool parse_size(const std::string& s, uint32_t* out) {
  if (s.empty() || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str()) return false;
  std::string suffix(end);
  if (suffix == "K" || suffix == "k")
    v *= K;
  else if (suffix == "M" || suffix == "m")
    v *= M;
  else if (!suffix.empty())
    return false;
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

Layout default_layout() { return make(1 * M, 6 * M, 40 * M, 8 * M); }

Layout small_layout() { return make(256 * K, 256 * K, 1 * M, 128 * K); }

bool parse_layout(const std::string& text, Layout* layout, std::string* err) {
  Layout l;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  auto bad = [&](const std::string& why) {
    *err = "layout line " + std::to_string(lineno) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineno;
    if (size_t hash = line.find('#'); hash != std::string::npos)
      line.erase(hash);
    std::istringstream words(line);
    std::string first, second, extra;
    if (!(words >> first)) continue;
    if (size_t eq = first.find('='); eq != std::string::npos) {
      std::string key = first.substr(0, eq);
      uint32_t v;
      if (!parse_size(first.substr(eq + 1), &v) || (words >> extra))
        return bad("bad value in \"" + first + "\"");
      if (key == "writesize")
        l.writesize = v;
      else if (key == "oobsize")
        l.oobsize = v;
      else if (key == "erasesize")
        l.erasesize = v;
      else if ((key == "type" || key == "env_type") && v <= 255)
        (key == "type" ? l.type : l.env_type) = static_cast<uint8_t>(v);
      else
        return bad("unknown setting \"" + first + "\"");
      continue;
    }
    uint32_t size;
    if (!(words >> second) || (words >> extra))
      return bad("expected \"name size\"");
    if (!parse_size(second, &size) || size == 0)
      return bad("bad size \"" + second + "\"");
    if (first.size() > 31) return bad("name longer than 31 characters");
    l.parts.push_back({first, size});
  }
  if (l.parts.empty()) {
    *err = "layout has no partitions";
    return false;
  }
  if (!power_of_two(l.erasesize) || !power_of_two(l.writesize) ||
      l.writesize > l.erasesize) {
    *err =
        "layout: erasesize and writesize must be powers of two, "
        "writesize <= erasesize";
    return false;
  }
  for (const PartSpec& p : l.parts) {
    if (p.size % l.erasesize != 0) {
      *err = "layout: size of " + p.name + " is not a multiple of erasesize";
      return false;
    }
  }
  *layout = l;
  return true;
}

}  // namespace simdev
