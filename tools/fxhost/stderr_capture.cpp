/*
 * Points descriptor 2 at a temporary file and keeps a duplicate of the real one, which Finish puts
 * back before it reads the file from its start. The destructor goes through Finish too and prints
 * the text it gets.
 */
#include "stderr_capture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fxhost {

StderrCapture::StderrCapture() {
#if !defined(_WIN32)
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_ = ::dup(2);
    if (saved_ < 0 || ::dup2(::fileno(file_), 2) < 0) Finish();
#endif
}

StderrCapture::~StderrCapture() {
    const std::string rest = Finish();
    std::fputs(rest.c_str(), stderr);
}

std::string StderrCapture::Finish() {
    std::string text;
#if !defined(_WIN32)
    // Buffered text must reach the file before descriptor 2 is switched back, or it would land on
    // the real stream.
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    if (file_ != nullptr) {
        std::rewind(file_);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, n);
        std::fclose(file_);
        file_ = nullptr;
    }
#endif
    return text;
}

}  // namespace fxhost
