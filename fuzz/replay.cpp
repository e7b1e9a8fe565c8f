// Runs the SQL fuzz target once over given files or directories, without libFuzzer: the
// regression cases (which must no longer crash) and the seed corpus (whose statements must all
// succeed, with --expect-success). Exits non-zero on a failure, and when there is nothing to
// replay; a crash is a crash.
#include "fuzz_sql.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    bool expectSuccess = false;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expect-success") == 0) {
            expectSuccess = true;
            continue;
        }
        const fs::path path(argv[i]);
        if (fs::is_directory(path)) {
            for (const auto &entry : fs::directory_iterator(path)) {
                // Dot files (.gitkeep) are not inputs.
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    inputs.push_back(entry.path());
            }
        } else if (fs::is_regular_file(path)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    // A replay of nothing proves nothing: an emptied or misnamed directory must not pass.
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs found\n");
        return 2;
    }

    fuzzsql::setExpectSuccess(expectSuccess);
    int failed = 0;
    for (const fs::path &input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("replaying %s\n", input.string().c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
        for (const std::string &failure : fuzzsql::takeUnexpectedFailures()) {
            std::fprintf(stderr, "%s: statement failed: %s\n", input.string().c_str(), failure.c_str());
            ++failed;
        }
    }
    std::printf("replayed %zu inputs, %d statements failed\n", inputs.size(), failed);
    return failed ? 1 : 0;
}
