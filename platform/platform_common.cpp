// Platform pieces that are plain text work and the same everywhere.
#include <chrono>

#include "platform.h"

namespace fx::platform {

int64_t MonotonicNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t SystemClockNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// DebuggerOutput does nothing on POSIX, so there the text reaches stderr alone. No newline is
// added: the caller's text must bring its own.
void DebugAndStderr(const char* text) noexcept {
    if (text == nullptr) return;
    DebuggerOutput(text);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

namespace detail {
namespace {

// Returns a view into the caller's text, not a copy. '\r' is in the set so that files with CRLF
// line ends parse the same.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// A shell-style value: optionally double-quoted, backslash escapes the next character.
std::string Unquote(std::string_view v) {
    // The size check keeps a lone quote, which is both front and back, from making size() - 2 wrap
    // around.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // Skips the backslash and copies what follows, so a\"b gives a"b. A backslash at the very
        // end has nothing to escape and is kept.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out.push_back(v[i]);
    }
    return out;
}

}  // namespace

std::string DocumentsFromUserDirs(std::string_view fileText, std::string_view home) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
    std::string found;
    while (!fileText.empty()) {
        const size_t eol = fileText.find('\n');
        std::string_view line = Trim(fileText.substr(0, eol));
        // The last line may lack a newline. The npos case must empty the view, since npos + 1
        // wraps to 0 and the loop would never end.
        fileText = eol == std::string_view::npos ? std::string_view{} : fileText.substr(eol + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string_view rest = Trim(line.substr(kKey.size()));
        // The key test above matches a prefix only: XDG_DOCUMENTS_DIRS=... leaves "S=..." here and
        // is skipped.
        if (rest.empty() || rest.front() != '=') continue;
        // The last assignment wins, as when the file is sourced by a shell.
        found = Unquote(Trim(rest.substr(1)));
    }
    if (found.empty()) return {};
    constexpr std::string_view kHome = "$HOME";
    // Tested after unquoting. With home "/home/a/", "$HOME/Docs/" has the tail "/Docs/"; both lose
    // their end slash and join as "/home/a/Docs".
    if (std::string_view(found).substr(0, kHome.size()) == kHome) {
        std::string_view tail = std::string_view(found).substr(kHome.size());
        if (!tail.empty() && tail.front() != '/') return {};  // "$HOMEX" is another variable
        while (!tail.empty() && tail.back() == '/') tail.remove_suffix(1);
        while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
        if (tail.empty() || home.empty()) return {};  // "$HOME/" means the folder is disabled
        return std::string(home) + std::string(tail);
    }
    if (found.front() != '/') return {};
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}

}  // namespace detail
}  // namespace fx::platform
