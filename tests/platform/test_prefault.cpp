// The worker that makes a growing log's memory present ahead of its use.
#include "logmodel/KvPrefault.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(Prefault, JobsRunInOrderOnOneNamedThreadBesideTheCaller) {
    struct TRan {
        std::thread::id Id;
        std::string Name;
    };
    // Jobs append under this lock. The final comparison reads the list without it, because by then
    // get() has returned for each job.
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::future<TRan>> ran;
    for (int k = 0; k < 32; ++k)
        ran.push_back(KvPrefault([k, &lock, &order] {
            {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(k);
            }
            // Linux limits a thread name to 16 bytes with its terminating zero; "kv-prefault"
            // needs 12.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            return TRan{std::this_thread::get_id(), name};
        }));
    std::set<std::thread::id> ids;
    for (auto& f : ran) {
        const TRan r = f.get();
        ids.insert(r.Id);
        EXPECT_EQ(r.Name, "kv-prefault");
    }
    // One id for 32 jobs means that a single thread ran them, which is also what makes their order
    // predictable.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(*ids.begin(), std::this_thread::get_id());
    std::vector<int> expected(32);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}
