// Saves one of the race documents to the given file over and over until the
// stop file appears, at most kMostSaves times (so that a helper whose test
// died ends by itself, however slow the machine). Exit code: 0 when every save
// succeeded, 1 when one failed, 2 on bad arguments.
#include <cstdio>
#include <string>

#include "config_save_race_config.hpp"
#include "veilmark/common/config_save.hpp"
#include "veilmark/common/file_system.hpp"

namespace {
constexpr int kMostSaves = 20000;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: config_save_race_helper <config file> <first|second> <stop file>\n");
        return 2;
    }
    const auto target = veilmark::path_from_utf8(argv[1]);
    const auto stop = veilmark::path_from_utf8(argv[3]);
    const veilmark::Config config = veilmark::race::document(argv[2]);
    int saves = 0;
    while (!veilmark::path_exists(stop) && saves < kMostSaves) {
        if (auto saved = veilmark::save_config_file(config, target); !saved) {
            std::fprintf(stderr, "save %d failed: %s\n", saves, veilmark::format_config_error(saved.error()).c_str());
            return 1;
        }
        ++saves;
    }
    std::fprintf(stderr, "%s: %d saves\n", argv[2], saves);
    return 0;
}
