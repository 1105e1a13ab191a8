// What a piece of code prints, for the tests that check texts byte for
// byte. The one place that uses GoogleTest's stream capture.
#ifndef TESTS_SUPPORT_CAPTURE_H_
#define TESTS_SUPPORT_CAPTURE_H_

#include <functional>
#include <string>

struct Captured {
  std::string out, err;
};

// Runs `fn` with standard output and standard error captured.
Captured capture_output(const std::function<void()>& fn);

#endif  // TESTS_SUPPORT_CAPTURE_H_
