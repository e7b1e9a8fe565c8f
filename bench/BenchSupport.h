// What the benchmark programs share: their clock, percentiles of sorted samples and the
// description of the machine the figures come from.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The sample at p percent of a sorted, non-empty list (p = 50: the median).
inline double percentile(const std::vector<double> &sorted, double p)
{
    const size_t i = std::min(sorted.size() - 1, size_t(p / 100.0 * double(sorted.size())));
    return sorted[i];
}

inline std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// A number option ("--rows N", a whole number from 1 to 100,000,000) and a flag ("--no-pin").
struct NumberOption
{
    const char *name;
    int *value;
};
struct FlagOption
{
    const char *name;
    bool *set;
};

// Reads a benchmark's command line. -h or --help prints the usage to standard output and exits
// 0; an unknown argument, or an option without a good number, prints why and the usage to
// standard error and exits 2.
inline void parseOptions(int argc, char **argv, const char *usage,
                         std::initializer_list<NumberOption> numbers,
                         std::initializer_list<FlagOption> flags = {})
{
    const auto usageError = [&](const std::string &why) {
        std::fprintf(stderr, "%s: %s\n\n%s", argv[0], why.c_str(), usage);
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        bool known = false;
        for (const FlagOption &flag : flags) {
            if (std::strcmp(arg, flag.name) == 0) {
                *flag.set = true;
                known = true;
            }
        }
        for (const NumberOption &number : numbers) {
            if (known || std::strcmp(arg, number.name) != 0)
                continue;
            if (i + 1 == argc)
                usageError(std::string(arg) + " needs a number");
            char *end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end || v <= 0 || v > 100000000)
                usageError(std::string(arg) + " needs a number from 1 to 100000000");
            *number.value = int(v);
            known = true;
        }
        if (!known)
            usageError(std::string("unknown argument: ") + arg);
    }
}

} // namespace bench
