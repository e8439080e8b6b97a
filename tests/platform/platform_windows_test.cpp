// The Windows side of the platform layer: the debugger output channel, received here the way a
// debug-output viewer receives it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/platform.h"
#include "gl/shader_program.h"
#include "support/gl_test.h"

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

}  // namespace
