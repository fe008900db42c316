// Holds what the process writes to the standard error stream (a loaded plugin's lines included:
// it shares the C runtime's stream) in a temporary file while it lives, and hands the text back.
// Used by fxhost bench to take the plugin's pass-times lines and by the tests to read a plugin's
// messages. On Windows it captures nothing and hands back an empty text.
#pragma once

#include <cstdio>
#include <string>

namespace fxhost {

class StderrCapture {
  public:
    StderrCapture();
    // Text that nobody took (an exception left the scope) goes to the standard error stream.
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and returns the text written since construction; later calls return "".
    std::string Finish();

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace fxhost
