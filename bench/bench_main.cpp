// The benchmarks' entry point: Google Benchmark's own, with one addition to the console table. Every row
// carries `steal_pct`, the share of the benchmark's time that the hypervisor took from the cores this process
// may run on (the steal column of /proc/stat, summed over the affinity mask, from the previous row to this
// one). Figures taken while the host steals are not comparable with others, so each row says it beside
// itself.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CpuTimes {
  std::uint64_t total = 0;
  std::uint64_t steal = 0;
};

// The summed jiffies of the CPUs in this process's affinity mask. An unreadable /proc/stat gives zeros, and
// the rows then carry no steal figure.
CpuTimes read_cpu_times() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const bool have_mask = sched_getaffinity(0, sizeof mask, &mask) == 0;
  CpuTimes sum;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    fields >> cpu;
    if (cpu < 0 || (have_mask && (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mask)))) continue;
    // user nice system idle iowait irq softirq steal (guest time is already inside user and nice).
    std::uint64_t value = 0;
    for (int field = 0; field < 8 && fields >> value; ++field) {
      sum.total += value;
      if (field == 7) sum.steal += value;
    }
  }
  return sum;
}

class StealReporter : public benchmark::ConsoleReporter {
 public:
  using benchmark::ConsoleReporter::ConsoleReporter;

  bool ReportContext(const Context& context) override {
    last_ = read_cpu_times();
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    const CpuTimes now = read_cpu_times();
    std::vector<Run> marked = runs;
    if (now.total > last_.total) {
      const double pct =
          100.0 * static_cast<double>(now.steal - last_.steal) / static_cast<double>(now.total - last_.total);
      for (Run& run : marked) run.counters["steal_pct"] = benchmark::Counter(pct);
    }
    last_ = now;
    ConsoleReporter::ReportRuns(marked);
  }

 private:
  CpuTimes last_;
};

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

bool has_prefix(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Another output format than the console's is the library's own reporter, unchanged.
  const bool console =
      !has_prefix(argc, argv, "--benchmark_format=") || has_flag(argc, argv, "--benchmark_format=console");
  int options = benchmark::ConsoleReporter::OO_None;
  if (isatty(STDOUT_FILENO) && !has_flag(argc, argv, "--benchmark_color=false")) {
    options |= benchmark::ConsoleReporter::OO_Color;
  }
  if (has_flag(argc, argv, "--benchmark_counters_tabular=true") ||
      has_flag(argc, argv, "--benchmark_counters_tabular")) {
    options |= benchmark::ConsoleReporter::OO_Tabular;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    StealReporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
