// The Windows platform layer, run under Windows or Wine: UTF-16 paths, environment, the shell's
// Documents folder, file access with non-ASCII names and the GL entry-point lookup.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/platform_windows_detail.h"

namespace {

using fx::platform::WidenPath;

// Gives the system's own reading of the bytes in the current ANSI code page, so the tests hold
// under whichever page is active. The first call only measures. The length is passed explicitly,
// so no terminator is counted and the string has exactly n characters.
std::wstring AnsiReference(std::string_view text) {
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

TEST(PlatformWindows, WidenPathDecodesUtf8) {
    struct Case {
        const char* label;
        std::string_view utf8;
        std::wstring_view wide;
    };
    // wchar_t has 16 bits on Windows, so the character outside the BMP takes two units, a
    // surrogate pair, in the expected text. An empty path is valid input and stays empty.
    const Case cases[] = {
        {"ascii", "C:\\Users\\vj\\Documents\\QorFX\\", L"C:\\Users\\vj\\Documents\\QorFX\\"},
        {"latin", "D:\\caf\xC3\xA9\\perf.log", L"D:\\caf\u00E9\\perf.log"},
        {"cyrillic", "\xD0\x94\xD0\xBE\xD0\xBA", L"\u0414\u043E\u043A"},
        {"outside the BMP", "\xF0\x9F\x8E\xA5.log", L"\U0001F3A5.log"},
        {"empty", "", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WidenPath(c.utf8), c.wide) << c.label;
    }
}

// One bad sequence makes the whole text count as ANSI, including the parts that are valid by
// themselves. The literal with "folder" is split because a hex escape would otherwise take the f
// as another digit.
TEST(PlatformWindows, WidenPathFallsBackToAnsiCodePageForInvalidUtf8) {
    // Text a host or the environment handed over in the ANSI code page, not UTF-8.
    const std::string_view cases[] = {
        "C:\\caf\xE9\\",  // Latin-1 e acute: a lead byte without continuation
        "\xC0\xAF"
        "folder",   // overlong encoding of '/'
        "end\xC3",  // truncated sequence at the end
        "\xED\xA0\x80"
        "x",  // encoded surrogate half
    };
    for (std::string_view text : cases) {
        const std::wstring wide = WidenPath(text);
        // A failed conversion would leave both sides empty and therefore equal, so the comparison
        // alone could not show it.
        EXPECT_FALSE(wide.empty()) << text;
        EXPECT_EQ(wide, AnsiReference(text)) << text;
    }
}

// GetEnvironmentVariableW returns 0 both for a missing variable and for an empty one, and only the
// last error tells them apart. GetEnv must turn that into nullopt or an empty string.
TEST(PlatformWindows, EnvironmentTellsAbsentFromEmpty) {
    // The same name is written again as narrow text in the GetEnv call below, and the two must
    // stay equal.
    const wchar_t* kName = L"FX_WINDOWS_TEST_VAR";
    struct Case {
        const char* label;
        std::optional<std::wstring> value;  // nullopt: remove the variable
        std::optional<std::string> expected;
    };
    // The 300 characters are meant to exceed the first buffer, so that the value has to be fetched
    // again at its full length instead of being cut.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", L"", std::string()},
        {"text", L"on", std::string("on")},
        {"non-ASCII, as UTF-8", L"C:\\\u0414\u043E\u043A",
         std::string("C:\\\xD0\x94\xD0\xBE\xD0\xBA")},
        {"longer than a first guess", std::wstring(300, L'x'), std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        ::SetEnvironmentVariableW(kName, c.value ? c.value->c_str() : nullptr);
        // A failed lookup before leaves ERROR_ENVVAR_NOT_FOUND behind; it must not leak into
        // the answer for a variable that exists.
        (void)fx::platform::GetEnv("FX_WINDOWS_TEST_SURELY_ABSENT");
        EXPECT_EQ(fx::platform::GetEnv("FX_WINDOWS_TEST_VAR"), c.expected) << c.label;
    }
    ::SetEnvironmentVariableW(kName, nullptr);
}

TEST(PlatformWindows, DocumentsFolderComesFromTheShell) {
    const std::string docs = fx::platform::DocumentsFolder();
    ASSERT_FALSE(docs.empty());
    // Callers append a name with its own backslash, so the folder must come without one at the
    // end.
    EXPECT_NE(docs.back(), '\\');
    // FileExists accepts a folder as well as a file.
    EXPECT_TRUE(fx::platform::FileExists(docs)) << docs;

    // The same folder the shell names, as UTF-8.
    wchar_t reference[MAX_PATH + 1] = {};
    using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    HMODULE shell = ::LoadLibraryW(L"shell32.dll");
    ASSERT_NE(shell, nullptr);
    // The cast goes through void* because compilers may warn about a direct cast between unlike
    // function pointer types.
    auto fn =
        reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(shell, "SHGetFolderPathW")));
    ASSERT_NE(fn, nullptr);
    // The path is written into this test's own buffer, so the library can be released before the
    // comparison.
    ASSERT_TRUE(SUCCEEDED(fn(nullptr, 5, nullptr, 0, reference)));
    ::FreeLibrary(shell);
    EXPECT_EQ(WidenPath(docs), std::wstring(reference));
}

TEST(PlatformWindows, FilesWithNonAsciiNamesAreFoundAndAppended) {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW ends its result with a backslash, so the name is joined on directly. It mixes a
    // space, Cyrillic and accented Latin letters, which no single common ANSI code page holds
    // together.
    const std::wstring folderW = std::wstring(temp) + L"fx \u0414\u043E\u043A \u00E9t\u00E9";
    ::CreateDirectoryW(folderW.c_str(), nullptr);
    // With -1 as the length the count includes the terminating zero. The conversion writes it into
    // the string, and pop_back then removes it, or paths built from folder would hold a zero in
    // the middle.
    int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, folderW.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string folder(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, folderW.c_str(), -1, folder.data(), bytes, nullptr, nullptr);
    folder.pop_back();
    // A log left by an interrupted run is deleted next. Its old lines would otherwise fail both
    // the absence check and the comparison of the contents.
    const std::string log = folder + "\\perf.log";
    ::DeleteFileW((folderW + L"\\perf.log").c_str());

    EXPECT_TRUE(fx::platform::FileExists(folder));
    EXPECT_FALSE(fx::platform::FileExists(log));
    // The file is closed and reopened between the lines, so a mode that truncates would leave only
    // the second one.
    for (const char* line : {"one\n", "two\n"}) {
        std::FILE* f = fx::platform::OpenForAppend(log);
        ASSERT_NE(f, nullptr);
        std::fputs(line, f);
        std::fclose(f);
    }
    ASSERT_TRUE(fx::platform::FileExists(log));
    // Binary append: both lines, no CR added.
    std::FILE* f = ::_wfopen((folderW + L"\\perf.log").c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // Text mode would have stored a CR before each newline, giving 10 bytes instead of 8.
    EXPECT_EQ(std::string(text, n), "one\ntwo\n");

    // Opening creates a missing file but not a missing folder, and the failure is reported as a
    // null pointer.
    EXPECT_EQ(fx::platform::OpenForAppend(folder + "\\missing folder\\perf.log"), nullptr);
    EXPECT_EQ(fx::platform::OpenForAppend(""), nullptr);
    EXPECT_FALSE(fx::platform::FileExists(""));
    ::DeleteFileW((folderW + L"\\perf.log").c_str());
    ::RemoveDirectoryW(folderW.c_str());
}

// Some drivers return 1, 2, 3 or -1 from wglGetProcAddress instead of null, and calling such a
// value would crash. 4 and -2 are the nearest values outside that set and must pass.
TEST(PlatformWindows, WglFailureValuesAreRejected) {
    struct Case {
        // A signed integer of pointer width, so that -1 becomes a pointer with all its bits set in
        // 32-bit and 64-bit builds alike.
        intptr_t bits;
        bool failure;
    };
    const Case cases[] = {{0, true},  {1, true},  {2, true},        {3, true},
                          {-1, true}, {4, false}, {0x10000, false}, {-2, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(fx::platform::detail::IsWglLookupFailure(reinterpret_cast<const void*>(c.bits)),
                  c.failure)
            << c.bits;
    }
}

TEST(PlatformWindows, GLLookupWithoutContextUsesOpenGL32Exports) {
    // No context is current here: wglGetProcAddress knows nothing, so the 1.1 entry points must
    // come from opengl32.dll's export table and later ones must be reported missing.
    EXPECT_EQ(fx::platform::CurrentGLContext(), nullptr);
    // GetModuleHandleW adds no reference to the library, so there is nothing to free afterwards.
    HMODULE gl = ::GetModuleHandleW(L"opengl32.dll");
    ASSERT_NE(gl, nullptr) << "the platform layer imports opengl32.dll";
    for (const char* name : {"glBindTexture", "glViewport", "glGetIntegerv"}) {
        const auto expected = reinterpret_cast<fx::platform::GLProc>(
            reinterpret_cast<void*>(::GetProcAddress(gl, name)));
        ASSERT_NE(expected, nullptr) << name;
        EXPECT_EQ(fx::platform::LookupGLProc(name), expected) << name;
    }
    // glCreateShader is a real function of a later GL version, yet it has no export to fall back
    // on. The null needs its cast because the list's elements must share one type.
    for (const char* name :
         {"glNoSuchEntryPoint", "glCreateShader", "", static_cast<const char*>(nullptr)}) {
        // The message replaces a null name with text, as streaming a null char pointer is not
        // allowed.
        EXPECT_EQ(fx::platform::LookupGLProc(name), nullptr) << (name ? name : "(null)");
    }
}

}  // namespace
