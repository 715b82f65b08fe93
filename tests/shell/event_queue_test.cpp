// Events raised on several threads reach the main loop in the order each
// thread raised them, none lost or doubled, with one wake-up per idle spell.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/json.hpp"
#include "shell/event_queue.hpp"

namespace mlr::shell {
namespace {

// A stand-in for the main loop: wake-ups are counted and each one lets
// the "main thread" drain once.
class FakeLoop {
public:
    std::function<void()> waker() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++wakes_;
            ++pending_;
            cv_.notify_all();
        };
    }
    // Waits for a wake-up; false once `stop` is set and none is pending.
    bool wait(const std::atomic<bool>& stop) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return pending_ > 0 || stop; });
        if (pending_ == 0) return false;
        --pending_;
        return true;
    }
    void poke() { cv_.notify_all(); }
    int wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int wakes_ = 0, pending_ = 0;
};

TEST(EventQueue, ThreadsOrderKeptNothingLostOrDoubled) {
    constexpr int kThreads = 6, kEach = 5000;
    FakeLoop loop;
    EventQueue queue(loop.waker());
    std::vector<QueuedEvent> seen;
    std::atomic<bool> producers_done{false};
    std::thread main_thread([&] {
        while (loop.wait(producers_done))
            for (auto& e : queue.drain()) seen.push_back(std::move(e));
        for (auto& e : queue.drain()) seen.push_back(std::move(e));
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) queue.push({"progress", app::Json{{"thread", t}, {"seq", i}}.dump(), {}});
        });
    for (auto& p : producers) p.join();
    producers_done = true;
    loop.poke();
    main_thread.join();

    ASSERT_EQ(seen.size(), std::size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const QueuedEvent& e : seen) {
        EXPECT_EQ(e.name, "progress");
        const app::Json p = app::Json::parse(e.payload_json);
        const int t = p["thread"], seq = p["seq"];
        ASSERT_EQ(seq, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    // Bursts share wake-ups: far fewer than one per event.
    EXPECT_LT(loop.wakes(), kThreads * kEach);
}

TEST(EventQueue, WakesOnlyWhenGoingFromIdleToPending) {
    int wakes = 0;
    EventQueue queue([&] { ++wakes; });
    queue.push({"log", "1", {}});
    queue.push({"log", "2", {}});
    EXPECT_EQ(wakes, 1);
    const auto first = queue.drain();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].payload_json, "1");
    EXPECT_EQ(first[1].payload_json, "2");
    EXPECT_TRUE(queue.drain().empty());
    queue.push({"scan-done", "{}", {}});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.drain().size(), 1u);
}

}  // namespace
}  // namespace mlr::shell
