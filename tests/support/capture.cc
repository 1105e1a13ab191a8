#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>

Captured capture_output(const std::function<void()>& fn) {
  fflush(stdout);
  fflush(stderr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  fflush(stdout);
  fflush(stderr);
  Captured c;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}
