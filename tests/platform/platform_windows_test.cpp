// The Windows side of the platform layer: the debugger output channel, received here the way a
// debug-output viewer receives it; the documents folders from the shell and the environment; and
// the file functions with UTF-8 paths beyond ASCII and the ANSI code page, and with paths in the
// ANSI code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/perf.h"
#include "gl/platform.h"
#include "gl/shader_program.h"
#include "support/gl_test.h"
#include "support/temp_dir.h"

namespace {

// Receives what OutputDebugStringA sends while no debugger is attached: the sender waits until
// the event "DBWIN_BUFFER_READY" says the shared 4 KiB buffer "DBWIN_BUFFER" is free, writes its
// process id and the text into it, and sets "DBWIN_DATA_READY".
class DebugOutputListener {
public:
    DebugOutputListener() {
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                      L"DBWIN_BUFFER");
        bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        if (mapping_) view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
        if (listening()) thread_ = std::thread([this] { run(); });
    }

    ~DebugOutputListener() {
        finish();
        if (view_) UnmapViewOfFile(view_);
        for (HANDLE h : {mapping_, bufferReady_, dataReady_})
            if (h) CloseHandle(h);
    }

    bool listening() const { return view_ && bufferReady_ && dataReady_; }

    // Everything this process sent, one entry per OutputDebugStringA call; stops listening.
    std::vector<std::string> finish() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    static constexpr DWORD kBufferSize = 4096;

    void run() {
        SetEvent(bufferReady_);
        for (;;) {
            if (WaitForSingleObject(dataReady_, 50) != WAIT_OBJECT_0) {
                // A text sent before finish() has set the event already: stop only when idle.
                if (stop_) return;
                continue;
            }
            DWORD sender = 0;
            std::memcpy(&sender, view_, sizeof sender);
            const char* text = view_ + sizeof sender;
            if (sender == GetCurrentProcessId()) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.emplace_back(text, strnlen(text, kBufferSize - sizeof sender));
            }
            SetEvent(bufferReady_);
        }
    }

    HANDLE mapping_ = nullptr, bufferReady_ = nullptr, dataReady_ = nullptr;
    const char* view_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
};

TEST(DebuggerOutput, TextGoesToTheDebugOutputChannel) {
    ASSERT_FALSE(glplatform::debuggerAttached()) << "the listener stands in for a debugger; run without one";
    DebugOutputListener listener;
    ASSERT_TRUE(listener.listening()) << "cannot open the debug output buffer (Windows error " << GetLastError() << ")";
    glplatform::debuggerOutput("first line");
    glplatform::debuggerOutput("second line");
    EXPECT_EQ(listener.finish(), (std::vector<std::string>{"first line", "second line"}));
}

class ShaderErrorLines : public qktest::GLTest {};

// A failed compile is reported to the debugger as its own text followed by a newline, and the
// same line goes to standard output.
TEST_F(ShaderErrorLines, ReachTheDebuggerAndStandardOutput) {
    const char vertex[] = "#version 410 core\nlayout(location = 0) in vec4 vPosition;\n"
                          "void main() { gl_Position = vPosition; }\n";
    const char brokenFragment[] = "#version 410 core\nout vec4 fragColor;\n"
                                  "void main() { fragColor = undeclared; }\n";
    DebugOutputListener listener;
    ASSERT_TRUE(listener.listening());
    ffglex::ShaderProgram program;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(program.build(vertex, brokenFragment));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<std::string> received = listener.finish();
    program.release();

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].rfind("Fragment Shader error: ", 0), 0u) << received[0];
    EXPECT_GT(received[0].size(), std::strlen("Fragment Shader error: ")) << "the compiler's log follows the prefix";
    EXPECT_EQ(received[1], "\n");
    EXPECT_EQ(printed, received[0] + "\n");
    context_.clearErrorMessages();  // the driver may report the failure there as well
}

// ---- documents folders --------------------------------------------------------------------

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string utf8(const wchar_t* text) { return fs::path(text).u8string(); }

// The documents folder as the shell names it (asked here the way the platform asks it).
std::string shellDocuments() {
    wchar_t path[MAX_PATH] = {};
    using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    auto get = shell ? reinterpret_cast<GetFolderPath>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")))
                     : nullptr;
    return get && SUCCEEDED(get(nullptr, 5 /* CSIDL_PERSONAL */, nullptr, 0, path)) ? utf8(path) : "";
}

struct EnvCase {
    const char* name;
    const wchar_t* oneDrive;  // null: unset
    const wchar_t* profile;
    const wchar_t* publicFolder;
    Strings want;  // after the shell's folder; "\\Documents\\QorFX\\" follows each
};

// The shell is asked first, with the environment as the process started; the variables are read
// anew on every call, in their order, those that are set.
TEST(DocumentFolders, ShellFolderThenOneDriveProfileAndPublic) {
    const std::string shell = shellDocuments();
    ASSERT_FALSE(shell.empty()) << "SHGetFolderPathW names no documents folder";
    ASSERT_EQ(glplatform::documentFolders().at(0), shell);

    const EnvCase cases[] = {
        {"all three", L"D:\\OneDrive - Stra\u00dfe", L"C:\\Users\\J\u00fcrgen \u03a9", L"C:\\Users\\Public",
         {"D:\\OneDrive - Stra\xC3\x9F" "e", "C:\\Users\\J\xC3\xBCrgen \xCE\xA9", "C:\\Users\\Public"}},
        {"no OneDrive", nullptr, L"C:\\Users\\\u65e5\u672c", L"C:\\Users\\Public",
         {"C:\\Users\\\xE6\x97\xA5\xE6\x9C\xAC", "C:\\Users\\Public"}},
        {"only PUBLIC", nullptr, nullptr, L"P:\\Shared", {"P:\\Shared"}},
        {"none", nullptr, nullptr, nullptr, {}},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        _wputenv_s(L"OneDrive", c.oneDrive ? c.oneDrive : L"");
        _wputenv_s(L"USERPROFILE", c.profile ? c.profile : L"");
        _wputenv_s(L"PUBLIC", c.publicFolder ? c.publicFolder : L"");
        Strings want = {shell};
        Strings candidates = {shell + "\\QorFX\\"};
        for (const std::string& f : c.want) {
            want.push_back(f + "\\Documents");
            candidates.push_back(f + "\\Documents\\QorFX\\");
        }
        const Strings folders = glplatform::documentFolders();
        EXPECT_EQ(folders, want);
        EXPECT_EQ(fxperf::candidateFolders(folders), candidates);
    }
}

// ---- files ----------------------------------------------------------------------------------

std::string contents(const fs::path& path) {
    std::string text;
    if (std::FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Folders and files named in UTF-8 beyond the ANSI code page: made, found, appended to.
TEST(Files, Utf8PathsReachTheWideFunctions) {
    const qktest::TempDir dir("qk-platform-\xCE\xA9-");  // Ω
    ASSERT_FALSE(dir.path().empty());
    const std::string base = dir.path().u8string();
    const std::string folder = base + "\\J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC\\Documents\\QorFX\\";  // Jürgen 日本
    const std::string log = folder + "perf.log";

    EXPECT_FALSE(glplatform::fileExists(folder));
    EXPECT_TRUE(glplatform::makeFolders(folder));
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));
    EXPECT_TRUE(glplatform::fileExists(folder)) << "a folder, with the separator at its end";
    EXPECT_TRUE(glplatform::makeFolders(folder)) << "folders that exist already";

    EXPECT_FALSE(glplatform::fileExists(log));
    for (const char* text : {"one\n", "two\n"}) {
        std::FILE* f = glplatform::openForAppend(log);
        ASSERT_NE(f, nullptr) << log;
        std::fputs(text, f);
        std::fclose(f);
    }
    EXPECT_TRUE(glplatform::fileExists(log));
    // Appended in text mode, as the C runtime writes text files on Windows.
    EXPECT_EQ(contents(fs::u8path(log)), "one\r\ntwo\r\n");

    EXPECT_FALSE(glplatform::makeFolders(log + "\\below a file"));
    EXPECT_EQ(glplatform::openForAppend(base + "\\missing\\perf.log"), nullptr);
}

// A path that is not valid UTF-8 is taken as text in the ANSI code page: the file that the
// C runtime's narrow functions (which speak the ANSI code page) made with the same bytes.
TEST(Files, TextThatIsNotUtf8IsReadInTheAnsiCodePage) {
    const qktest::TempDir dir("qk-platform-ansi-");
    ASSERT_FALSE(dir.path().empty());
    const std::string base = dir.path().u8string();  // ASCII only: the same bytes in either
    const std::string ansi = base + "\\caf\xE9 \xC4pfel";  // "café Äpfel" in Windows-1252, not UTF-8
    std::FILE* made = std::fopen((ansi + ".txt").c_str(), "w");
    ASSERT_NE(made, nullptr) << "the ANSI code page (" << GetACP() << ") has no characters 0xE9 and 0xC4";
    std::fclose(made);

    EXPECT_TRUE(glplatform::fileExists(ansi + ".txt"));
    EXPECT_TRUE(glplatform::makeFolders(ansi + "\\QorFX\\"));
    std::FILE* f = std::fopen((ansi + "\\QorFX\\perf_on").c_str(), "w");
    ASSERT_NE(f, nullptr) << "the folder made from ANSI text is where the narrow functions look";
    std::fclose(f);
    EXPECT_TRUE(glplatform::fileExists(ansi + "\\QorFX\\perf_on"));
}

}  // namespace
