// A bare static file server: serves the files of one folder on 127.0.0.1
// as they are, writes its port into a file and runs until it is killed.
//   bench_static_server <folder> <port file>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_static_server <folder> <port file>\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    httplib::Server server;
    if (!server.set_mount_point("/", folder.string())) {
        std::fprintf(stderr, "no folder %ls\n", argv[1]);
        return 1;
    }
    server.set_file_request_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    {
        std::ofstream out{std::filesystem::path(argv[2])};
        out << port << "\n";
    }
    return server.listen_after_bind() ? 0 : 1;
}
