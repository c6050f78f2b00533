/*
 * Runs a CThreadAssist worker against callbacks that record its calls, and checks its state after
 * Start, Stop and SetCallback. The worker thread enters through a static callback, which casts its
 * pointer back to the test's own object and counts under a mutex. The test thread blocks on that
 * count, so results do not hang on how fast the machine is. Message boxes land in the fixture's
 * responder, where tests check that an error was reported or that none was.
 */
#include "library/ThreadAssist.h"
#include "library/MessagesSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using kestrin::CThreadAssist;

namespace {

// Counts the worker's calls; tests wait for a number of calls, never for time.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    // Set before Start, because the worker reads it without the mutex.
    CThreadAssist* stopFromInside = nullptr;
    bool stopReturned = false;

    static void Callback(void* self) { static_cast<Calls*>(self)->Called(); }
    void Called()
    {
        // Stop comes before the count goes up, so a test that has seen count 1 knows Stop has
        // already returned.
        if (stopFromInside)
            stopFromInside->Stop();
        std::lock_guard lock(mutex);
        ++count;
        stopReturned = stopFromInside != nullptr;
        changed.notify_all();
    }
    // False only if the worker never gets there (a hang, not a slow machine).
    bool WaitFor(int n)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so calls made earlier still count; >= allows
        // for a worker already past n.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
    int Count()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

class ThreadAssistTest : public ::testing::Test {
protected:
    kestrin::CScriptedResponder responder;
    // Declared after responder, which it refers to, so it is destroyed first.
    kestrin::ScopedResponder scope{responder};
};

TEST_F(ThreadAssistTest, CallsUntilStoppedAndAgainAfterStart)
{
    // Declared before t and so destroyed after it: the worker is still running when the test ends
    // and holds this pointer.
    Calls calls;
    CThreadAssist t(4096);
    EXPECT_TRUE(t.IsFinished());
    EXPECT_EQ(t.Period(), CThreadAssist::INFINITE);
    t.SetCallback(&Calls::Callback, &calls);
    EXPECT_FALSE(t.IsRunning()); // storing a callback does not start it
    t.SetPeriod(1);
    t.Start();
    EXPECT_TRUE(t.IsRunning());
    ASSERT_TRUE(calls.WaitFor(3));
    t.Stop();
    EXPECT_TRUE(t.IsFinished());
    const int stopped = calls.Count();
    t.Stop(); // twice is harmless
    EXPECT_EQ(calls.Count(), stopped);

    t.Start();
    // The count is not reset by a restart: if it stood at 3, this waits for 5.
    ASSERT_TRUE(calls.WaitFor(stopped + 2));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(ThreadAssistTest, SetCallbackRestartsARunningWorker)
{
    Calls first, second;
    CThreadAssist t;
    t.SetPeriod(1);
    t.SetCallback(&Calls::Callback, &first);
    t.Start();
    ASSERT_TRUE(first.WaitFor(1));
    t.SetCallback(&Calls::Callback, &second);
    EXPECT_TRUE(t.IsRunning());
    // Taken once SetCallback has returned, so a later call to the old callback would show as a
    // difference below.
    const int firstCalls = first.Count();
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(first.Count(), firstCalls);
}

TEST_F(ThreadAssistTest, StopFromTheCallbackDoesNotWait)
{
    Calls calls;
    {
        CThreadAssist t;
        calls.stopFromInside = &t;
        t.SetCallback(&Calls::Callback, &calls);
        t.SetPeriod(1);
        t.Start();
        ASSERT_TRUE(calls.WaitFor(1));
        EXPECT_TRUE(calls.stopReturned);
        EXPECT_FALSE(t.IsRunning());
        EXPECT_TRUE(t.IsFinished());
    } // the owner goes while the detached worker may still be ending
    EXPECT_EQ(calls.Count(), 1);
}

TEST_F(ThreadAssistTest, StartWithoutPeriodOrCallbackIsReportedAndWaits)
{
    Calls calls;
    CThreadAssist t;
    t.SetCallback(&Calls::Callback, &calls);
    t.Start(); // INFINITE period
    // An assertion that ends the test, since the next line indexes the first box.
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith("CThreadAssist::Start[1]: ")) << responder.boxes[0].text.toStdString();
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.IsFinished());
    t.Stop();
    EXPECT_TRUE(t.IsFinished());
    EXPECT_EQ(calls.Count(), 0);

    CThreadAssist noCallback;
    noCallback.SetPeriod(1);
    noCallback.Start();
    // Counts the box from the first worker too, so this Start added one.
    EXPECT_EQ(responder.boxes.size(), 2);
    noCallback.Stop(); // its time-outs called nothing
    EXPECT_TRUE(noCallback.IsFinished());
}

} // namespace

namespace {

// The callback stops its own worker while the owner stops it too.
struct RacingStop {
    CThreadAssist* owner = nullptr;
    std::atomic<bool> inCallback{false};
    static void Callback(void* self)
    {
        auto* r = static_cast<RacingStop*>(self);
        // Raised before Stop, to let the owner's Stop overlap with this one.
        r->inCallback = true;
        r->owner->Stop();
    }
};

TEST_F(ThreadAssistTest, StopFromOwnerAndCallbackAtOnce)
{
    // Whether the two stops overlap depends on scheduling, hence many rounds, each with a new
    // worker.
    for (int round = 0; round < 2000; ++round) {
        RacingStop race;
        CThreadAssist t;
        race.owner = &t;
        t.SetCallback(&RacingStop::Callback, &race);
        t.SetPeriod(0);
        t.Start();
        while (!race.inCallback)
            std::this_thread::yield();
        t.Stop();
        EXPECT_FALSE(t.IsRunning());
        ASSERT_TRUE(t.IsFinished()) << round;
    }
    EXPECT_TRUE(responder.boxes.isEmpty());
}

} // namespace
