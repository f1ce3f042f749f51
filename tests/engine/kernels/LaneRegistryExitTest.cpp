// A key held by an object that outlives the registry at process exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/kernels/Lanes.h"

using kernels::RegisterPool;
using kernels::RunLanesClipping;
using kernels::UnregisterPool;

namespace {

// Gives its key back on destruction, as a correction-methods object does.
struct KeyHolder {
    int32_t key = RegisterPool();
    KeyHolder() = default;
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    ~KeyHolder() { UnregisterPool(key); }
};

// Constructed before main, so at exit it is destroyed after the registry, which is made later.
std::unique_ptr<KeyHolder> g_heldAcrossExit;

TEST(PoolRegistryDeathTest, KeyGivenBackAfterTheRegistryIsGoneAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no pool threads forked
    EXPECT_EXIT(
        {
            g_heldAcrossExit = std::make_unique<KeyHolder>();
            std::vector<uint16_t> frame(4096, 30000);
            RunLanesClipping(false, 4, frame.data(), frame.data(), 14, 20000, 4096, g_heldAcrossExit->key);
            std::exit(frame.back() == 16383 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
