#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace sorvil::bench {

// A console reporter that keeps the fastest repetition of each benchmark, the figure least
// disturbed by other load: its wall and CPU seconds per iteration, by the benchmark's name
// ("BM_Grab/1" for one with arguments).
class BestRuns : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double n = static_cast<double>(r.iterations);
            const double t = r.real_accumulated_time / n;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            auto it = best_.find(name);
            if (it == best_.end() || t < it->second) {
                best_[name] = t;
                cpu_[name] = r.cpu_accumulated_time / n;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

  protected:
    std::map<std::string, double> best_, cpu_;  // wall and this process's CPU an iteration
};

}  // namespace sorvil::bench
