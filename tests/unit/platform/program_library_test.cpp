// A library loaded by its first use: once for the process, from any thread, and tried again
// after a failure. libm stands for the program's libraries (it is mapped by every C++ program,
// so loading it again only takes a reference).

#include "platform/program_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/error_codes.h"

namespace dorvella::platform {
namespace {

// The table of functions that bind_math fills. Callers get it as a pointer to const from get().
struct MathLibrary {
    double (*cos)(double) = nullptr;
    double (*sqrt)(double) = nullptr;
};

constexpr ProgramLibrary MATH{"msvcrt.dll", "libm.so.6"};
constexpr ProgramLibrary MISSING{"dorvella-missing.dll", "libdorvella-missing.so.1"};

// Counts the runs of bind_math, which are the loads that got as far as looking up functions. Both
// globals are atomic because bind_math may run on a thread other than the test's.
std::atomic<int> binds{0};
std::atomic<bool> lacks_a_function{false};

// A failed lookup does not end the binding; result() reports it at the end. With lacks_a_function
// set, sqrt is first bound to a missing name and then to the right one, and the later success must
// not hide the earlier failure.
Result<void> bind_math(LibraryFunctions& functions, MathLibrary& math) {
    ++binds;
    functions.bind("cos", math.cos);
    if (lacks_a_function) {
        functions.bind("dorvella_no_such_function", math.sqrt);
    }
    functions.bind("sqrt", math.sqrt);
    return functions.result();
}

class LazyProgramLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are globals shared by the tests, so each test has to start from zero.
        binds = 0;
        lacks_a_function = false;
    }
};

TEST_F(LazyProgramLibraryTest, LoadsOnceWithItsFunctions) {
    LazyProgramLibrary<MathLibrary> library(MATH, bind_math);
    EXPECT_EQ(binds, 0) << "nothing is loaded before the first use";
    Result<const MathLibrary*> first = library.get();
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ((*first)->cos(0.0), 1.0);
    EXPECT_EQ((*first)->sqrt(9.0), 3.0);
    Result<const MathLibrary*> again = library.get();
    ASSERT_TRUE(again);
    // The same table and not an equal copy, so a pointer from an earlier call can be compared with
    // a later one.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(binds, 1);
}

TEST_F(LazyProgramLibraryTest, AMissingLibraryIsReportedAndTriedAgain) {
    LazyProgramLibrary<MathLibrary> library(MISSING, bind_math);
    for (int call = 0; call < 2; ++call) {
        Result<const MathLibrary*> loaded = library.get();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, ERROR_CODE_MOD_NOT_FOUND);
    }
    // The library fails to open before any function is looked up, so bind_math is not reached.
    EXPECT_EQ(binds, 0);
}

TEST_F(LazyProgramLibraryTest, AMissingFunctionIsNamedAndTheNextCallTriesAgain) {
    LazyProgramLibrary<MathLibrary> library(MATH, bind_math);
    lacks_a_function = true;
    Result<const MathLibrary*> failed = library.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ERROR_CODE_PROC_NOT_FOUND);
    EXPECT_NE(failed.error().message.find("dorvella_no_such_function"), std::string::npos)
        << to_string(failed.error());

    lacks_a_function = false;
    Result<const MathLibrary*> loaded = library.get();
    ASSERT_TRUE(loaded) << to_string(loaded.error());
    EXPECT_EQ((*loaded)->sqrt(16.0), 4.0);
    // One run for the failed attempt and one for the good one.
    EXPECT_EQ(binds, 2);
}

TEST_F(LazyProgramLibraryTest, ThreadsAtTheFirstUseShareOneLoad) {
    LazyProgramLibrary<MathLibrary> library(MATH, bind_math);
    // Sized before the threads start, so each thread writes a slot of its own without a lock;
    // growing the vector meanwhile would move the slots.
    std::vector<const MathLibrary*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            Result<const MathLibrary*> loaded = library.get();
            seen[i] = loaded ? *loaded : nullptr;
        });
    }
    // The joins must come before the reads below: they make the threads' writes visible here.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(binds, 1);
    for (const MathLibrary* table : seen) {
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table, seen[0]);
    }
}

}  // namespace
}  // namespace dorvella::platform
