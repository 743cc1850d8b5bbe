// A bare one-connection pipe server for client tests: it reads the request
// line, then answers with fixed bytes, or cuts the connection without a word.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark::testing {

class RawPipeServer {
public:
    enum class Ending { Close, Disconnect };

    RawPipeServer(const std::string& name, std::string answer, Ending ending = Ending::Close)
        : pipe_(CreateNamedPipeW(string_to_wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr)) {
        thread_ = std::thread([this, answer = std::move(answer), ending] {
            if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            std::string got;
            char block[512];
            DWORD n = 0;
            while (got.find('\n') == std::string::npos && ReadFile(pipe_.get(), block, sizeof block, &n, nullptr) && n > 0) {
                got.append(block, n);
            }
            request = got;
            DWORD put = 0;
            if (!answer.empty()) WriteFile(pipe_.get(), answer.data(), static_cast<DWORD>(answer.size()), &put, nullptr);
            if (ending == Ending::Disconnect) {
                FlushFileBuffers(pipe_.get());
                DisconnectNamedPipe(pipe_.get());
            } else {
                FlushFileBuffers(pipe_.get());
                pipe_.reset();
            }
        });
    }
    ~RawPipeServer() { thread_.join(); }

    bool valid() const { return created_; }

    // The bytes the client sent (read once the client is served).
    std::string request;

private:
    UniqueHandle pipe_;
    bool created_ = pipe_.valid();
    std::thread thread_;
};

// This test program's own executable, for clients that are to accept the
// servers it runs as core.
inline std::filesystem::path this_program() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

}  // namespace veilmark::testing
