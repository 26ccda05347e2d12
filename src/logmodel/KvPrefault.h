// One long-lived thread that makes fresh memory present ahead of its use, so
// that a log growing under a flood neither zeroes pages on its own thread nor
// starts a thread for every chunk it will need.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

// Queues `job` for the worker; jobs run one after another, in order.
void KvPrefaultQueue(std::function<void()> job);

// Runs `f` on the worker; its future is ready once it has run. Unlike
// std::async's, the future does not wait when destroyed.
template <class F> auto KvPrefault(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    KvPrefaultQueue([task] { (*task)(); });
    return result;
}
