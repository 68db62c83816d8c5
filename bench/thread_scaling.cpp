// Solves per second with 1, 2, 4, 8 and 16 host threads calling the module
// at once, for the metered and the unmetered module loaded side by side in
// this one process, and for the metered module loaded once per thread (a
// copy of its file each, so that every thread has counters of its own).
// Each round runs every thread count for each in turn, so that all meet the
// same load from whatever else runs on the machine; the table gives the
// best round of each.
//
//   thread_scaling [SECONDS [ROUNDS [N [PERMILLE [METERED UNMETERED]]]]]
//
// Defaults: 1 s per measurement, 3 rounds, n = 2000 at ratio 4.0 (4000
// clauses per 1000 variables), the modules of this build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "challenges/satisfiability/challenge.h"
#include "host/run/module_loader.h"

using zel_challenges::satisfiability::Challenge;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int thread_counts[] = {1, 2, 4, 8, 16};

zel_result ignore_report(void*, const zel_solution*) {
  return 0;
}

// Solves per second of `threads` threads solving `challenge` over and over
// for `seconds`, thread i calling modules[i % modules.size()].
double solves_per_second(const std::vector<zel_host::Module>& modules,
                         const zel_challenge& challenge, int threads, double seconds) {
  for (const zel_host::Module& module : modules)
    *module.fuel_remaining = std::int64_t{1} << 62;
  std::atomic<bool> stop{false};
  std::atomic<long> solves{0};
  std::vector<std::thread> workers;
  const zel_save_solution save{ignore_report, nullptr};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      const zel_host::Module& module = modules[static_cast<std::size_t>(i) % modules.size()];
      long done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (module.entry_point(&challenge, &save, zel_text{nullptr, 0}) != 0) std::abort();
        ++done;
      }
      solves += done;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& worker : workers)
    worker.join();
  return static_cast<double>(solves) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Copies of the module's file in a folder of their own, one per thread: a
// path loads only once in a process.
std::vector<zel_host::Module> loaded_copies(const std::string& path, int copies) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("thread_scaling." + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<zel_host::Module> modules;
  for (int i = 0; i < copies; ++i) {
    const std::filesystem::path copy = folder / ("copy" + std::to_string(i) + ".so");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    modules.push_back(zel_host::load_module(copy.string()));
  }
  std::filesystem::remove_all(folder); // the loaded copies stay mapped
  return modules;
}

} // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t n = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000;
  const auto permille =
      static_cast<std::uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 4000);
  const std::string metered_path = argc > 6 ? argv[5] : ZEL_METERED_MODULE;
  const std::vector<zel_host::Module> metered{zel_host::load_module(metered_path)};
  const std::vector<zel_host::Module> unmetered{
      zel_host::load_module(argc > 6 ? argv[6] : ZEL_UNMETERED_MODULE)};
  const std::vector<zel_host::Module> copies =
      loaded_copies(metered_path, thread_counts[std::size(thread_counts) - 1]);
  const Challenge challenge = Challenge::generate_instance({}, {n, permille});
  const zel_host::ChallengeView view = zel_host::view_of(challenge);

  const std::size_t counts = std::size(thread_counts);
  std::vector<double> best_metered(counts), best_unmetered(counts), best_copies(counts);
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < counts; ++i) {
      const int threads = thread_counts[i];
      best_metered[i] =
          std::max(best_metered[i], solves_per_second(metered, view.challenge, threads, seconds));
      best_unmetered[i] = std::max(best_unmetered[i],
                                   solves_per_second(unmetered, view.challenge, threads, seconds));
      best_copies[i] =
          std::max(best_copies[i], solves_per_second(copies, view.challenge, threads, seconds));
    }

  std::printf("n = %llu, %u clauses per 1000 variables, best of %d rounds of %.1f s\n\n",
              static_cast<unsigned long long>(n), permille, rounds, seconds);
  std::printf("| threads | metered solves/s | scaling | unmetered solves/s | scaling | "
              "metered scaling / unmetered | a copy per thread: solves/s | scaling |\n"
              "|---|---|---|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < counts; ++i) {
    const double metered_scaling = best_metered[i] / best_metered[0];
    const double unmetered_scaling = best_unmetered[i] / best_unmetered[0];
    std::printf("| %d | %.0f | %.2f | %.0f | %.2f | %.2f | %.0f | %.2f |\n", thread_counts[i],
                best_metered[i], metered_scaling, best_unmetered[i], unmetered_scaling,
                metered_scaling / unmetered_scaling, best_copies[i],
                best_copies[i] / best_copies[0]);
  }
}
