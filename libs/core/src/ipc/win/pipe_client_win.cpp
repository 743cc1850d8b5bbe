#include <thread>

#include "veilmark/core/ipc/pipe_client_transport.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {
namespace {

class HandleStream final : public PipeStream {
public:
    explicit HandleStream(UniqueHandle pipe) : pipe_(std::move(pipe)) {}

    std::expected<std::size_t, OsError> read(std::span<char> buffer) override {
        DWORD got = 0;
        if (ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return got;
        const DWORD code = GetLastError();
        // The server closing or cutting the connection is the end of input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return 0;
        return std::unexpected(os_error(code));
    }

    std::expected<std::size_t, OsError> write(std::string_view bytes) override {
        DWORD put = 0;
        if (!WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) {
            return std::unexpected(last_os_error());
        }
        return put;
    }

private:
    UniqueHandle pipe_;
};

std::expected<std::unique_ptr<PipeStream>, OsError> open_pipe(const std::string& path) {
    const std::wstring name = string_to_wide(path);
    // Identification only: whoever serves the name may learn who the client
    // is but cannot act as it.
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    return std::make_unique<HandleStream>(UniqueHandle(pipe));
}

}  // namespace

PipeClientTransport system_pipe_transport() {
    return PipeClientTransport{open_pipe, [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); }};
}

}  // namespace veilmark
