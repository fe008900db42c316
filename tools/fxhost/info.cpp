/*
 * Asks plugins what they are and turns the answers into text or JSON on stdout. For a single file,
 * RunInfo has DescribePlugin open and initialise the library, read its parameters through a
 * short-lived instance where one can be made, and hand the result to a formatter. For a folder,
 * ScanFolder passes each matching file to ScanOne; outside Windows that loads the library in a
 * forked child, which sends its answer back through a pipe, so that the parent can judge both the
 * answer and the way the child ended. The byte layout written by the child and the order in which
 * the parent reads it must stay in step.
 */
#include "info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bench_report.h"
#include "frame_runner.h"
#include "gl_context.h"
#include "host_os.h"
#include "image.h"

namespace fxhost {
namespace {

// A JSON string of text from a plugin: any bytes, made valid UTF-8 first.
std::string Json(const std::string& text) {
    return JsonString(ValidUtf8(text));
}

std::string Number(double v) {
    // JSON has no NaN or infinity, so those become null. Nine significant digits are enough to get
    // the same float back: 0.1f is written as 0.100000001.
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Six significant digits for people to read, so 0.1f prints as 0.1. The JSON values go through
// Number instead.
std::string Short(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

// Adds the quotes and escapes nothing, so it is for the text listings; JSON strings go through
// Json.
std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// Makes a context and one instance of the plugin, reads the parameter table and the thumbnail
// from it. False (with `why`) when no context or instance can be had.
bool ReadWithInstance(const Plugin& plugin, PluginDescription& d, std::string& why) {
    // Declared outside the try block so that it outlives the runner, which is destroyed first on
    // the normal path and when an error is thrown.
    GLContext gl;
    if (!gl.Create(why)) {
        why = "no OpenGL 4.1 context: " + why;
        return false;
    }
    try {
        // No frame is rendered here, the runner serves only to get an instance, so a small size is
        // enough.
        RunnerOptions options;
        options.width = 64;
        options.height = 64;
        options.connect = false;
        options.sendTime = false;
        FrameRunner runner(plugin, options);
        d.params = plugin.Parameters(runner.PluginInstance().Id());
        // Destroyed inside the try block, while the context still exists. A HostError thrown here
        // also ends in `why`, and the caller then reads the parameters again without an instance.
        runner.PluginInstance().Destroy();
    } catch (const HostError& e) {
        why = e.what();
        return false;
    }
    return true;
}

// The last column of the text table, by kind of parameter: options as `0 "Off", 1 "On"`, a buffer
// as `512 values`, a text with extensions as `files: png jpg`, and the rest as `0 .. 1`. A text
// without extensions gives an empty string.
std::string RangeText(const ParamInfo& p) {
    if (p.IsOption()) {
        std::string range;
        for (size_t i = 0; i < p.options.size(); ++i) {
            range += (i ? ", " : "") + Short(p.options[i].value) + " " + Quoted(p.options[i].label);
        }
        return range;
    }
    if (p.IsBuffer()) return std::to_string(p.bufferSize) + " values";
    if (p.IsText()) {
        std::string exts;
        for (const std::string& e : p.fileExtensions) exts += (exts.empty() ? "" : " ") + e;
        return exts.empty() ? "" : "files: " + exts;
    }
    return Short(p.min) + " .. " + Short(p.max);
}

// Loads `e.file`, asks for its record and unloads it, in this process.
// `answered` (when given) gets the outcome before the library is unloaded.
void ScanInProcess(ScanEntry& e, const std::function<void(const ScanEntry&)>& answered = {}) {
    try {
        // The plugin lives only inside this block, so leaving it unloads the library; that is why
        // `answered` is called as the last step in here.
        Plugin plugin = Plugin::Open(e.file);
        e.record = plugin.Record();
        // The version is judged first, and the type only for an API 2 record. In both failing
        // cases `ok` keeps its default of false, while the record stays filled in.
        if (e.record.apiMajor != 2) {
            e.error = "API " + std::to_string(e.record.apiMajor) + "." +
                      std::to_string(e.record.apiMinor) + ", not an FFGL 2.x plugin";
        } else if (e.record.type > ffgl::kTypeMixer) {
            e.error = "unknown plugin type " + std::to_string(e.record.type);
        } else {
            e.ok = true;
        }
        if (answered) answered(e);
    } catch (const HostError& err) {
        // Unwinding has already destroyed `plugin`, if it was opened at all, so this answer goes
        // out after the unload and not before it.
        e.error = err.what();
        if (answered) answered(e);
    }
}

#if defined(_WIN32)
void ScanOne(ScanEntry& e) {
    ScanInProcess(e);
}
#else
// How long a scanned file may take to load and answer, and how long its threads may take to end
// after the unload (a thread the library leaves running crashes a host scanning the folder as
// soon as it runs on in the unloaded code).
constexpr int kScanTimeoutMs = 10000;
constexpr int kThreadsEndMs = 100;

// The threads of this process (Linux: /proc/self/task); 0 where that cannot be read.
size_t ThreadCount() {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++n;
    }
    // A listing that broke off part-way also counts as unreadable, rather than giving a number
    // that is too low.
    return ec ? 0 : n;
}

// A length in the machine's own byte order, then the bytes. That is enough between a process and
// its fork, and it lets a plugin's text contain zero bytes.
void PutString(std::string& out, const std::string& s) {
    const auto n = static_cast<uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += s;
}

// The reverse of PutString. Both the length and the text are checked against what has arrived, so
// an answer cut short by a crash gives false and leaves `s` as it was. On success `at` stands at
// the next field.
bool GetString(const std::string& in, size_t& at, std::string& s) {
    uint32_t n = 0;
    if (in.size() < at + sizeof n) return false;
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    if (in.size() < at + n) return false;
    s = in.substr(at, n);
    at += n;
    return true;
}

// A write may take only part of the data, so it carries on from `done`, and it tries again after
// an interrupting signal. Other errors are not reported: the reader finds the answer cut short.
void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) done += static_cast<size_t>(n);
    }
}

// In the scanning child: a crash ends it by the signal itself, at once, whatever handler the
// process had (a sanitizer's would take its time and end it with a status of its own).
void DieBySignal(int sig) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Each file in a child process of its own: a library that crashes or hangs while it loads,
// answers or unloads is named as broken, and the scan goes on.
void ScanOne(ScanEntry& e) {
    int fds[2];
    if (::pipe(fds) != 0) {
        // Without a pipe, or without a child further down, the file is still scanned, but a crash
        // of the library would then end fxhost itself.
        ScanInProcess(e);
        return;
    }
    // The child inherits a copy of any buffered output. Were it not flushed here, a library that
    // calls exit in the child would print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        ScanInProcess(e);
        return;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Installed before the library is loaded, so that a crash in its static initialisers is
        // covered too.
        struct sigaction crash {};
        crash.sa_handler = DieBySignal;
        sigemptyset(&crash.sa_mask);
        for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
            ::sigaction(sig, &crash, nullptr);
        }
        // The fork has its own memory, so filling the parent's entry from here is impossible; the
        // result travels only through the pipe.
        ScanEntry mine;
        mine.file = e.file;
        // Counted before the load, so that threads already running are not blamed on the library.
        const size_t threadsBefore = ThreadCount();
        // The answer goes to the parent before the unload, so that a crash in or after the
        // unload is known as such.
        ScanInProcess(mine, [&fds](const ScanEntry& done) {
            // One byte for the verdict, three 32-bit numbers, then id, name and error as counted
            // strings. An id and a name of four letters each and no error make 1 + 12 + 8 + 8 + 4
            // = 33 bytes. The thread count follows later, after the unload.
            std::string out(1, done.ok ? 'R' : 'E');
            const uint32_t fields[3] = {done.record.apiMajor, done.record.apiMinor,
                                        done.record.type};
            out.append(reinterpret_cast<const char*>(fields), sizeof fields);
            PutString(out, done.record.id);
            PutString(out, done.record.name);
            PutString(out, done.error);
            WriteAll(fds[1], out);
        });
        // Threads the library started and did not end: given a moment to end, then counted.
        size_t left = 0;
        // Counts every 5 ms and stops as soon as no extra thread is left, or at 100 ms: at most 21
        // counts with 20 sleeps between them. If the first count was 0 the threads cannot be read,
        // so the check is skipped and `left` stays 0.
        for (int waited = 0; threadsBefore > 0; waited += 5) {
            const size_t now = ThreadCount();
            left = now > threadsBefore ? now - threadsBefore : 0;
            if (left == 0 || waited >= kThreadsEndMs) break;
            ::usleep(5000);
        }
        const auto leftCount = static_cast<uint32_t>(left);
        // The last four bytes of the answer. The _exit after it runs no exit handlers or static
        // destructors, so nothing of that kind can change the outcome once the answer is complete.
        WriteAll(fds[1], std::string(reinterpret_cast<const char*>(&leftCount), sizeof leftCount));
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's copy of the write end had to be closed first: read reports the end of the data
    // only when no process holds that end open any more.
    std::string in;
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The wait starts afresh on each pass. A child has 10 s to send its record and, once that
        // has arrived, another 10 s to unload and finish.
        const int ready = ::poll(&p, 1, kScanTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // 0 means that the time ran out; a poll error other than an interruption is treated the
        // same way, so the child is killed and not waited for without end.
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // This has to come before waitpid, which would otherwise block for as long as the child hangs.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    // Collects the child so that no zombie is left for each scanned file, and gets the status that
    // the verdict below depends on.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Skips the fixed part, 1 + 3 * 4 = 13 bytes, to the first string. The three reads must keep
    // the order in which the child wrote them, as each one moves `at` on.
    size_t at = 1 + 3 * sizeof(uint32_t);
    const bool answered = in.size() >= at && GetString(in, at, e.record.id) &&
                          GetString(in, at, e.record.name) && GetString(in, at, e.error);
    if (answered) {
        uint32_t fields[3];
        // Copied rather than read through a pointer, because the numbers start at offset 1 and are
        // not aligned.
        std::memcpy(fields, in.data() + 1, sizeof fields);
        e.record.apiMajor = fields[0];
        e.record.apiMinor = fields[1];
        e.record.type = fields[2];
        // Only provisional: the checks below take it back if the child went wrong after it had
        // answered.
        e.ok = in[0] == 'R';
    }
    // Stays 0 when the child ended before it could send the count; the way it ended then decides.
    uint32_t threadsLeft = 0;
    if (answered && in.size() >= at + sizeof threadsLeft) {
        std::memcpy(&threadsLeft, in.data() + at, sizeof threadsLeft);
    }
    // The timeout is tested first because the kill above also makes WIFSIGNALED true, and a hang
    // would then be reported as a crash with signal 9. In these branches `answered` tells whether
    // the trouble came before the record was sent or after it.
    if (timedOut) {
        e.ok = false;
        e.error = std::string("did not ") + (answered ? "unload" : "load and answer its record") +
                  " within " + std::to_string(kScanTimeoutMs / 1000) + " s";
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        e.ok = false;
        e.error = "crashed with signal " + std::to_string(sig) + " (" +
                  (name != nullptr ? name : "?") + ") " +
                  (answered ? "as it was unloaded or after: a thread or handler of its own "
                              "outlives the library"
                            : "while it was loaded or asked for its record");
    } else if (threadsLeft > 0) {
        e.ok = false;
        e.error = "left " + std::to_string(threadsLeft) +
                  " thread(s) of its own running after it was unloaded: a host scanning the "
                  "folder crashes when one runs on";
    } else if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The child ends with 0 on its own; anything else is the library's doing (a call to
        // exit, or a crash caught by a handler that exits, as a sanitizer's does).
        e.ok = false;
        e.error = "ended the scanning process with exit status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " +
                  (answered ? "as it was unloaded or after"
                            : "while it was loaded or asked for its record");
    }
}
#endif

}  // namespace

// Goes from one lead byte to the next, taking from it the sequence length and the smallest code
// point that length may encode. Good sequences are copied unchanged. A bad one costs a single
// byte, and the scan resumes right behind it: 41 C3 42 gives A, U+FFFD, B, so the B is not
// swallowed.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // Stays 0 for bytes that cannot start a sequence: lone continuation bytes, C0 and C1,
        // which could only begin overlong forms, and F5 and above.
        size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        // The length is checked before the continuation bytes are read, so a sequence cut off by
        // the end of the text is never read past it.
        bool ok = len > 0 && i + len <= n;
        // The mask keeps the payload bits of the lead byte: 1F for two bytes, 0F for three, 07 for
        // four. E2 82 AC starts with 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is
        // U+20AC.
        uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // These three bytes are U+FFFD itself. Only one input byte is passed over, so an
            // encoded surrogate such as ED A0 80 turns into three of them.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

PluginDescription DescribePlugin(const std::string& path) {
    Plugin plugin = Plugin::Open(path);
    plugin.Initialise();
    PluginDescription d;
    d.path = plugin.Path();
    d.record = plugin.Record();
    d.extended = plugin.Extended();
    d.logCallback = plugin.HasSetLogCallback();
    d.capSetTime = plugin.Capability(ffgl::kCapSetTime);
    d.capMinInputs = plugin.Capability(ffgl::kCapMinInputFrames);
    d.capMaxInputs = plugin.Capability(ffgl::kCapMaxInputFrames);
    d.capTopLeft = plugin.Capability(ffgl::kCapTopLeftTextureOrientation);
    // The instance is gone again when this returns, so the calls below, Deinitialise among them,
    // run without one.
    d.withInstance = ReadWithInstance(plugin, d, d.noInstanceWhy);
    // Replaces whatever the failed attempt may already have stored in `params`.
    if (!d.withInstance) d.params = plugin.Parameters();
    Thumbnail thumb;
    // A missing thumbnail is no error here; the optional stays empty and the formatters say so.
    if (plugin.GetThumbnail(thumb)) d.thumbnail = std::move(thumb);
    plugin.Deinitialise();
    return d;
}

std::string FormatInfoText(const PluginDescription& d) {
    std::string s;
    char line[512];
    auto add = [&](const char* label, const std::string& value) {
        // The labels are padded to 11 columns, the length of `description`, so that the values
        // line up. `log callback` has 12 letters and is therefore written on its own further down.
        std::snprintf(line, sizeof line, "%-11s %s\n", label, value.c_str());
        s += line;
    };
    add("plugin", d.path);
    add("id", Quoted(d.record.id));
    add("name", Quoted(d.record.name));
    add("type", std::to_string(d.record.type) + " (" + PluginTypeName(d.record.type) + ")");
    add("API", std::to_string(d.record.apiMajor) + "." + std::to_string(d.record.apiMinor));
    add("version",
        std::to_string(d.extended.versionMajor) + "." + std::to_string(d.extended.versionMinor));
    add("description", Quoted(d.extended.description));
    add("about", Quoted(d.extended.about));
    add("colour", AlphaName(OutputAlpha(d.record)));
    add("thumbnail",
        d.thumbnail ? std::to_string(d.thumbnail->width) + "x" + std::to_string(d.thumbnail->height)
                    : "none");
    s += std::string("log callback ") + (d.logCallback ? "exported" : "not exported") + "\n";
    std::snprintf(line, sizeof line,
                  "capabilities: set time %u, min inputs %u, max inputs %u, top-left textures "
                  "%u\n",
                  d.capSetTime, d.capMinInputs, d.capMaxInputs, d.capTopLeft);
    s += line;
    if (!d.withInstance) {
        s += "parameters read without an instance (" + d.noInstanceWhy +
             "): display names and groups may be missing\n";
    }
    s += "parameters: " + std::to_string(d.params.size()) + "\n";
    // The column widths here and in the row format inside the loop have to be changed together, or
    // the headings no longer stand over their values.
    std::snprintf(line, sizeof line, "%5s  %-16s %-18s %-12s %-10s %10s  %s\n", "index", "name",
                  "display name", "group", "type", "default", "range / options");
    s += line;
    for (const ParamInfo& p : d.params) {
        // A buffer has no single default, so its column shows a dash.
        const std::string def = p.IsText()     ? Quoted(p.textDefault)
                                : p.IsBuffer() ? "-"
                                               : Short(p.defaultValue);
        std::string notes;
        if (p.usage == 1) notes += "  (audio spectrum)";
        if (!p.visible) notes += "  (hidden)";
        std::snprintf(line, sizeof line, "%5u  %-16s %-18s %-12s %-10s %10s  %s%s\n", p.index,
                      p.name.c_str(), p.displayName.c_str(), p.group.c_str(), ParamTypeName(p.type),
                      def.c_str(), RangeText(p).c_str(), notes.c_str());
        s += line;
    }
    return s;
}

// Puts the JSON together by hand. Each top-level member before `parameters` ends in a comma, which
// is valid only because `parameters` is always written and always last; new members belong above
// it.
std::string FormatInfoJson(const PluginDescription& d) {
    std::string s = "{\n";
    s += "  \"plugin\": " + Json(d.path) + ",\n";
    s += "  \"id\": " + Json(d.record.id) + ",\n";
    s += "  \"name\": " + Json(d.record.name) + ",\n";
    s += "  \"type\": " + Json(PluginTypeName(d.record.type)) + ",\n";
    s += "  \"typeCode\": " + std::to_string(d.record.type) + ",\n";
    s += "  \"api\": " +
         Json(std::to_string(d.record.apiMajor) + "." + std::to_string(d.record.apiMinor)) + ",\n";
    // A string and not a number, since 1.10 and 1.1 would be the same number.
    s += "  \"version\": " +
         Json(std::to_string(d.extended.versionMajor) + "." +
              std::to_string(d.extended.versionMinor)) +
         ",\n";
    s += "  \"description\": " + Json(d.extended.description) + ",\n";
    s += "  \"about\": " + Json(d.extended.about) + ",\n";
    s += "  \"colour\": " +
         Json(OutputAlpha(d.record) == Alpha::kStraight ? "straight" : "premultiplied") + ",\n";
    s += "  \"logCallback\": " + Bool(d.logCallback) + ",\n";
    s += "  \"capabilities\": {\"setTime\": " + std::to_string(d.capSetTime) +
         ", \"minInputs\": " + std::to_string(d.capMinInputs) +
         ", \"maxInputs\": " + std::to_string(d.capMaxInputs) +
         ", \"topLeftTextures\": " + std::to_string(d.capTopLeft) + "},\n";
    s += "  \"readWithInstance\": " + Bool(d.withInstance) + ",\n";
    if (d.thumbnail) {
        s += "  \"thumbnail\": {\"width\": " + std::to_string(d.thumbnail->width) +
             ", \"height\": " + std::to_string(d.thumbnail->height) + "},\n";
    } else {
        // Written as null so that the key is present with or without a thumbnail.
        s += "  \"thumbnail\": null,\n";
    }
    s += "  \"parameters\": [";
    for (size_t i = 0; i < d.params.size(); ++i) {
        const ParamInfo& p = d.params[i];
        s += i ? ",\n    {" : "\n    {";
        s += "\"index\": " + std::to_string(p.index);
        s += ", \"name\": " + Json(p.name);
        s += ", \"displayName\": " + Json(p.displayName);
        s += ", \"group\": " + Json(p.group);
        s += ", \"type\": " + Json(ParamTypeName(p.type));
        s += ", \"typeCode\": " + std::to_string(p.type);
        // Texts get a string default, buffers no default or range at all but a size further down,
        // and the rest three numbers, any of which is null if the plugin gave a value that is not
        // finite.
        if (p.IsText()) {
            s += ", \"default\": " + Json(p.textDefault);
        } else if (!p.IsBuffer()) {
            s += ", \"default\": " + Number(p.defaultValue);
            s += ", \"min\": " + Number(p.min) + ", \"max\": " + Number(p.max);
        }
        s += ", \"visible\": " + Bool(p.visible);
        s += ", \"usage\": " + Json(p.usage == 1 ? "audio spectrum" : "standard");
        if (p.IsBuffer()) s += ", \"bufferSize\": " + std::to_string(p.bufferSize);
        if (p.type == ffgl::kParamFile) {
            s += ", \"fileExtensions\": [";
            for (size_t k = 0; k < p.fileExtensions.size(); ++k) {
                s += (k ? ", " : "") + Json(p.fileExtensions[k]);
            }
            s += "]";
        }
        if (p.IsOption()) {
            s += ", \"options\": [";
            for (size_t k = 0; k < p.options.size(); ++k) {
                // One side has to be a std::string here, as two character pointers cannot be
                // added.
                s += (k ? ", " : "") + std::string("{\"label\": ") + Json(p.options[k].label) +
                     ", \"value\": " + Number(p.options[k].value) + "}";
            }
            s += "]";
        }
        s += "}";
    }
    // An empty list closes on the same line as `[]`; otherwise the bracket goes on a line of its
    // own.
    s += d.params.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return s;
}

std::vector<ScanEntry> ScanFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With an error code a path that does not exist simply gives false, so the caller gets a
    // HostError and no filesystem_error.
    if (!fs::is_directory(folder, ec)) throw HostError("'" + folder + "' is not a folder");
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // Has its own error code because `ec` steers the loop: a file whose type cannot be read is
        // left out and does not end the listing. Symbolic links are followed, so a link to a
        // plugin file counts.
        if (it->path().extension() == PluginFileSuffix() && it->is_regular_file(typeError)) {
            files.push_back(it->path());
        }
    }
    // The loop also stops on an error, so this check keeps a half-read folder from passing for a
    // complete one.
    if (ec) throw HostError("cannot list the folder '" + folder + "': " + ec.message());
    // A directory is listed in no particular order; sorting makes two scans of the same folder
    // comparable.
    std::sort(files.begin(), files.end());
    std::vector<ScanEntry> entries;
    for (const fs::path& f : files) {
        ScanEntry e;
        e.file = f.string();
        ScanOne(e);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string FormatScanText(const std::vector<ScanEntry>& entries) {
    std::string s;
    char line[1024];
    size_t broken = 0;
    for (const ScanEntry& e : entries) {
        // The text shows the bare file name, while the JSON listing gives the path as it was
        // scanned.
        const std::string name = std::filesystem::path(e.file).filename().string();
        if (e.ok) {
            std::snprintf(line, sizeof line, "%-6s %-18s %-6s API %u.%u  %s\n",
                          Quoted(e.record.id).c_str(), Quoted(e.record.name).c_str(),
                          PluginTypeName(e.record.type), e.record.apiMajor, e.record.apiMinor,
                          name.c_str());
        } else {
            ++broken;
            std::snprintf(line, sizeof line, "broken %s: %s\n", name.c_str(), e.error.c_str());
        }
        s += line;
    }
    s += std::to_string(entries.size() - broken) + " plugins, " + std::to_string(broken) +
         " broken\n";
    return s;
}

std::string FormatScanJson(const std::vector<ScanEntry>& entries) {
    std::string s = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const ScanEntry& e = entries[i];
        s += i ? ",\n  {" : "\n  {";
        s += "\"file\": " + Json(e.file) + ", \"ok\": " + Bool(e.ok);
        // Which members follow depends on `ok`: the record's fields for a usable plugin, only the
        // error for a broken one.
        if (e.ok) {
            s += ", \"id\": " + Json(e.record.id) + ", \"name\": " + Json(e.record.name) +
                 ", \"type\": " + Json(PluginTypeName(e.record.type)) + ", \"api\": " +
                 Json(std::to_string(e.record.apiMajor) + "." + std::to_string(e.record.apiMinor));
        } else {
            s += ", \"error\": " + Json(e.error);
        }
        s += "}";
    }
    s += entries.empty() ? "]\n" : "\n]\n";
    return s;
}

void WriteThumbnailPng(const std::string& path, const Thumbnail& t) {
    Image image(t.width, t.height);
    const size_t row = size_t{t.width} * 4;
    // A thumbnail has its top row first and an Image its bottom row first, so row y goes to height
    // - 1 - y: of three rows, 0 goes to 2, 1 stays and 2 goes to 0. WritePng turns them round
    // again for the file. The copy relies on `rgba` holding width * height * 4 bytes.
    for (uint32_t y = 0; y < t.height; ++y) {
        std::copy_n(t.rgba.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                    image.rgba.begin() + static_cast<std::ptrdiff_t>(row * (t.height - 1 - y)));
    }
    WritePng(path, image, Alpha::kStraight);
}

int RunInfo(const InfoArgs& args) {
    std::error_code ec;
    // A path that does not exist is no directory either, so it goes on to DescribePlugin and is
    // reported from there.
    if (std::filesystem::is_directory(args.plugin, ec)) {
        // Checked before the scan, so that a wrong command line loads no library.
        if (!args.thumbnail.empty()) {
            throw UsageError("info: --thumbnail needs one plugin file, not a folder");
        }
        const std::vector<ScanEntry> entries = ScanFolder(args.plugin);
        std::fputs((args.json ? FormatScanJson(entries) : FormatScanText(entries)).c_str(), stdout);
        const bool anyBroken =
            std::any_of(entries.begin(), entries.end(), [](const ScanEntry& e) { return !e.ok; });
        return anyBroken ? 1 : 0;
    }
    const PluginDescription d = DescribePlugin(args.plugin);
    // Done before anything is printed, so a missing thumbnail or a failed write gives an error
    // without a description on stdout.
    if (!args.thumbnail.empty()) {
        if (!d.thumbnail) throw HostError("'" + args.plugin + "' has no thumbnail");
        WriteThumbnailPng(args.thumbnail, *d.thumbnail);
    }
    std::fputs((args.json ? FormatInfoJson(d) : FormatInfoText(d)).c_str(), stdout);
    // Left out with JSON, where an extra line would make the output unparsable.
    if (!args.thumbnail.empty() && !args.json) {
        std::printf("thumbnail written to %s\n", args.thumbnail.c_str());
    }
    return 0;
}

}  // namespace fxhost
