// The cost of one hop onto an AsioQueue (every completion and callback takes one): async() of a
// closure the size of a typical hop, against posting the same std::function straight into an
// io_context, which is what the queue did before it kept its closures itself.
// - Same thread (the loop polled by the benchmark's thread): the work of a hop alone, without
//   thread wake-ups. Goal: ≥ 0.8 of the raw post.
// - Across threads (the queue's own thread): what a producer on another thread sees; scheduling
//   noise dominates on a shared machine, so this ratio is informational.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <thread>

#include "base/asio_queue.h"
#include "bench_ratio.h"

namespace {

constexpr int kHops = 1000;

// A closure like a completion hop: a strong reference, a small value, a counter to bump.
std::function<void()> hop(const std::shared_ptr<int>& owner, int* counter) {
  return [owner, counter, value = uint64_t(7)] { *counter += int(value + uint64_t(*owner)); };
}

void BM_AsioQueueAsync(benchmark::State& state) {
  tavlio::AsioQueue queue("bench");
  auto owner = std::make_shared<int>(0);
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kHops; ++i)
      queue.async(hop(owner, &counter));
    queue.sync([] {});
  }
  queue.stop();
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(int64_t(state.iterations()) * kHops);
}

void BM_RawAsioPost(benchmark::State& state) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread thread([&io] { io.run(); });
  auto owner = std::make_shared<int>(0);
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kHops; ++i)
      boost::asio::post(io, hop(owner, &counter));
    std::promise<void> done;
    boost::asio::post(io, [&done] { done.set_value(); });
    done.get_future().wait();
  }
  guard.reset();
  io.stop();
  thread.join();
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(int64_t(state.iterations()) * kHops);
}

void BM_AsioQueueAsyncPolled(benchmark::State& state) {
  tavlio::AsioQueue queue("bench", /*ownThread=*/false);
  auto owner = std::make_shared<int>(0);
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kHops; ++i)
      queue.async(hop(owner, &counter));
    queue.ioContext().poll();
    queue.ioContext().restart();
  }
  queue.stop();
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(int64_t(state.iterations()) * kHops);
}

void BM_RawAsioPostPolled(benchmark::State& state) {
  boost::asio::io_context io;
  auto owner = std::make_shared<int>(0);
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kHops; ++i)
      boost::asio::post(io, hop(owner, &counter));
    io.poll();
    io.restart();
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(int64_t(state.iterations()) * kHops);
}

BENCHMARK(BM_AsioQueueAsyncPolled)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawAsioPostPolled)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AsioQueueAsync)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_RawAsioPost)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("AsioQueue async / raw io_context post, same thread",
                      "BM_AsioQueueAsyncPolled", "BM_RawAsioPostPolled", 0.8);
  reporter.printRatio("AsioQueue async / raw io_context post, across threads (informational)",
                      "BM_AsioQueueAsync/real_time", "BM_RawAsioPost/real_time", 0.8);
  benchmark::Shutdown();
  return 0;
}
