#include "support/sim_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/sim.h"

namespace {

std::string make_temp_dir() {
  char tmpl[] = "/tmp/simroot-XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    abort();
  }
  return tmpl;
}

}  // namespace

SimRoot::SimRoot(const Empty& empty) : path_(make_temp_dir()) {
  for (const std::string& dir : empty.dirs)
    std::filesystem::create_directories(host(dir));
  platform::sim::set_root(path_);
  platform::sim::reset_counters();
}

SimRoot::SimRoot(const simdev::Layout& layout, simdev::DeviceOptions opts)
    : path_(make_temp_dir()) {
  std::string err;
  if (simdev::create_device(path_, layout, opts, &err) != 0) {
    fprintf(stderr, "SimRoot: %s\n", err.c_str());
    abort();
  }
  platform::sim::set_root(path_);
  platform::sim::reset_counters();
}

SimRoot::~SimRoot() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string SimRoot::host(const std::string& camera_path) const {
  return path_ + camera_path;
}

std::string SimRoot::read_file(const std::string& camera_path) const {
  std::ifstream in(host(camera_path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SimRoot::write_file(const std::string& camera_path,
                         const std::string& data) const {
  std::filesystem::path p = host(camera_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

bool SimRoot::exists(const std::string& camera_path) const {
  std::error_code ec;
  return std::filesystem::exists(
      std::filesystem::symlink_status(host(camera_path), ec));
}

void SimRoot::remove_file(const std::string& camera_path) const {
  std::error_code ec;
  std::filesystem::remove(host(camera_path), ec);
}

std::vector<std::string> SimRoot::events() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file("/var/log/sim-events"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

simdev::BootEnv SimRoot::boot_env() const {
  return simdev::read_boot_env(path_);
}

std::string SimRoot::env(const std::string& name) const {
  return simdev::env_get(boot_env().vars, name).value_or("");
}

void SimRoot::set_env(const std::vector<std::string>& assignments) const {
  std::string err;
  if (simdev::set_boot_env(path_, assignments, true, &err) != 0)
    ADD_FAILURE() << "set_env: " << err;
}

void SimRoot::mark_bad(int mtd, uint32_t block) const {
  std::string err;
  if (simdev::mark_bad(path_, mtd, block, &err) != 0)
    ADD_FAILURE() << "mark_bad: " << err;
}
