/*
 * Checks the registry that holds the library's shared objects by slot, each with an optional stop
 * callback. TearDown runs the callbacks and drops the registry's own references in an order that
 * depends on the slot, not on the order of registration. After teardown, Register throws and a
 * second TearDown does nothing. Objects a caller still holds stay alive. When several threads
 * reach the real GetInstance accessors at the same time, each object is created once and ends up
 * in SingletonRegistry::Instance().
 */
#include "api/SingletonRegistry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"
#include "platform/Platform.h"

namespace dqx {
namespace {

// Records when it is destroyed.
struct Tracked {
    // Tracked keeps a reference to the log, so the log must outlive every Tracked; here the
    // registry is destroyed before the log.
    Tracked(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    ~Tracked() { log.push_back("released " + name); }
    std::vector<std::string>& log;
    std::string name;
};

TEST(SingletonRegistry, TeardownStopsThreadsThenReleasesInOrder) {
    std::vector<std::string> log;
    auto registry = std::make_unique<SingletonRegistry>();
    const std::pair<Slot, const char*> slots[] = {
        {Slot::InfoHandleManager, "info"}, {Slot::LibraryConfigurations, "settings"},
        {Slot::Logger, "logger"},          {Slot::ErrorInterpreter, "errors"},
        {Slot::ModbusInterpreter, "map"},  {Slot::DeviceFactory, "devices"},
        {Slot::Platform, "platform"},      {Slot::IntervalTimers, "intervals"},
    };
    for (const auto& slot : slots) {
        std::string name = slot.second;
        // "stopped" entries come from the stop callback, which copies the name and shares the log;
        // "released" entries come from ~Tracked, once the registry drops the only reference.
        registry->Register(slot.first, std::make_shared<Tracked>(log, name),
                           [&log, name] { log.push_back("stopped " + name); });
    }
    registry->TearDown();
    // DeviceFactory and Platform are both stopped before either is released, and they are released
    // in reverse (platform before devices). Every other slot is stopped and released in turn, from
    // intervals back to info, which is not the order in which they were registered.
    const std::vector<std::string> expected = {
        "stopped devices",   "stopped platform",   "released platform", "released devices",
        "stopped intervals", "released intervals", "stopped map",       "released map",
        "stopped errors",    "released errors",
        "stopped logger",  "released logger",  "stopped settings",  "released settings",
        "stopped info",    "released info",
    };
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(registry->IsTornDown());

    // Nothing can be registered afterwards, and a second teardown does nothing.
    try {
        // After teardown Register throws a bare int error code, which is why the handler catches
        // int.
        registry->Register(Slot::Logger, std::make_shared<int>(1));
        ADD_FAILURE() << "registered after teardown";
    } catch (int code) {
        EXPECT_EQ(code, DQXE_UNKNOWN_ERROR);
    }
    registry->TearDown();
    // An unchanged log size shows that the second TearDown ran no callback and released nothing.
    EXPECT_EQ(log.size(), expected.size());
}

TEST(SingletonRegistry, ObjectsHeldByCallersOutliveTeardown) {
    std::vector<std::string> log;
    SingletonRegistry registry;
    auto held = std::make_shared<Tracked>(log, "held");
    registry.Register(Slot::Logger, held);
    registry.TearDown();
    // Teardown dropped only the registry's share; the caller's pointer keeps the object alive
    // until reset.
    EXPECT_TRUE(log.empty());
    held.reset();
    EXPECT_EQ(log, std::vector<std::string>{"released held"});
}

TEST(SingletonRegistry, ConcurrentFirstUseCreatesEachObjectOnce) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<void*> settings(kThreads), loggers(kThreads), platforms(kThreads);
    std::atomic<int> ready{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Each thread spins until all eight have started, so their first calls overlap as much
            // as possible.
            while (ready.load() < kThreads) {
            }
            // Different threads reach the objects in different orders.
            if (i % 3 == 0) platforms[i] = Platform::GetInstance().get();
            if (i % 3 == 1) loggers[i] = Logger::GetInstance().get();
            settings[i] = LibraryConfigurations::GetInstance().get();
            loggers[i] = Logger::GetInstance().get();
            platforms[i] = Platform::GetInstance().get();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(settings[i], settings[0]);
        EXPECT_EQ(loggers[i], loggers[0]);
        EXPECT_EQ(platforms[i], platforms[0]);
    }
    // The logger that GetInstance handed out is the same object the process-wide registry holds in
    // its Logger slot.
    EXPECT_EQ(SingletonRegistry::Instance().Get(Slot::Logger).get(), loggers[0]);
}

}  // namespace
}  // namespace dqx
