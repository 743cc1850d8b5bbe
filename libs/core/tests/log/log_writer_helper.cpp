// Test helper: logs many lines from several threads into a log folder.
//   log_writer_helper <folder> <tag> <threads> <lines per thread>
// Each line reads "<tag> <thread> <index> " followed by a run of "x" long
// enough that a torn write would show.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "veilmark/core/log/log.hpp"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::filesystem::path folder = argv[1];
    const std::string tag = argv[2];
    const int threads = std::atoi(argv[3]);
    const int lines = std::atoi(argv[4]);

    veilmark::set_log_level(veilmark::LogLevel::Info);
    veilmark::init_log_dir(folder, 7);

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                veilmark::log_info(tag + " " + std::to_string(t) + " " + std::to_string(i) + " " +
                                   std::string(700, 'x'));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    return 0;
}
