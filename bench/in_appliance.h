// Runs a benchmark program's measurements inside an appliance sandbox: the
// program copies itself in, prepares the appliance, and runs itself there
// with "--inside"; the results come back as Google Benchmark JSON, and the
// ratios of paired measurements are printed beside the targets.
#ifndef ZARN_BENCH_IN_APPLIANCE_H
#define ZARN_BENCH_IN_APPLIANCE_H

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "system/appliance.h"

namespace zarn::bench {

struct Ratio {
    std::string measured, baseline;
    double target;
    double allowance = 0; // added to target x baseline, in the benchmarks' unit
};

// real_time of every benchmark in Google Benchmark's JSON output.
inline std::map<std::string, double> RealTimes(const std::string &json)
{
    std::map<std::string, double> out;
    size_t pos = 0;
    while ((pos = json.find("\"name\": \"", pos)) != std::string::npos) {
        pos += 9;
        size_t end = json.find('"', pos);
        std::string name = json.substr(pos, end - pos);
        size_t rt = json.find("\"real_time\": ", end);
        if (rt == std::string::npos) break;
        out[name] = std::strtod(json.c_str() + rt + 13, nullptr);
        pos = rt;
    }
    return out;
}

// Outer side: prepare(app) sets up the appliance; returns the exit status.
inline int RunInside(int argc, char **argv, const std::function<void(zarn::test::Appliance &)> &prepare,
                     const std::vector<Ratio> &ratios)
{
    zarn::test::Appliance app;
    prepare(app);
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    app.CopyIn(self, "/bench/self");
    std::vector<std::string> args{"/bench/self", "--inside", "--benchmark_out=/tmp/bench.json",
                                  "--benchmark_out_format=json"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    zarn::test::RunOptions opts;
    opts.timeout = std::chrono::seconds(1800);
    zarn::test::RunResult r = app.Run(args, opts);
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    if (r.status != 0) return r.status;
    auto times = RealTimes(app.ReadFile("/tmp/bench.json"));
    int rc = 0;
    for (const auto &q : ratios) {
        // Of repeated measurements, the medians.
        auto find = [&](const std::string &name) {
            auto median = times.find(name + "_median");
            return median != times.end() ? median : times.find(name);
        };
        auto m = find(q.measured), b = find(q.baseline);
        if (m == times.end() || b == times.end() || b->second <= 0) continue;
        double ratio = m->second / b->second;
        const bool within = m->second <= q.target * b->second + q.allowance;
        // The two real times too, in the benchmarks' unit.
        if (q.allowance > 0)
            std::printf("ratio %s / %s = %.2f (%.0f against %.0f, target %.2fx + %.0f)%s\n", q.measured.c_str(),
                        q.baseline.c_str(), ratio, m->second, b->second, q.target, q.allowance, within ? "" : "  OVER");
        else
            std::printf("ratio %s / %s = %.2f (%.0f against %.0f, target %.2f)%s\n", q.measured.c_str(),
                        q.baseline.c_str(), ratio, m->second, b->second, q.target, within ? "" : "  OVER");
    }
    return rc;
}

inline bool Inside(int argc, char **argv) { return argc > 1 && std::string(argv[1]) == "--inside"; }

// The main of a benchmark program measured in the appliance: outside it sets
// up the appliance with prepare and judges the ratios; inside it runs
// ready() (the data the benchmarks need), then the registered benchmarks.
inline int Main(int argc, char **argv, const std::function<void(zarn::test::Appliance &)> &prepare,
                const std::vector<Ratio> &ratios, const std::function<void()> &ready = {})
{
    if (!Inside(argc, argv)) return RunInside(argc, argv, prepare, ratios);
    if (ready) ready();
    argv[1] = argv[0];
    ++argv;
    --argc;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace zarn::bench

#endif
