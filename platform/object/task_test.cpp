/*
 * Tests tasks from two sides: as results of reflected methods that finish on a worker, and as
 * objects completed directly by the test. Together they check return kinds, boxed results, errors
 * for each final state, and that one outcome sticks even when threads race. The fixture module
 * must be registered first, which SetUp does.
 */
#include "platform/object/task.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/object/fixture_module.h"

namespace corvend::object {
namespace {

using fixture::Animal;

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::RegisterFixture(); }
};

// Main-thread style observation: poll the status, as the frame loop does.
void PollUntilFinished(const Task& t) {
  while (!t.IsCompleted()) std::this_thread::yield();
}

TEST_F(TaskTest, TaskReturningMethodsCompletedOnAWorker) {
  const Method& later = *TypeOf<Animal>().GetMethods("ComputeLater")[0];
  EXPECT_EQ(later.GetReturnKind(), ReturnKind::TaskWithResult);
  EXPECT_EQ(&later.ReturnType(), &TypeOf<TaskOf<int>>());
  EXPECT_EQ(later.ReturnType().GenericArguments()[0], &TypeOf<int>());
  EXPECT_EQ(TypeOf<Animal>().GetMethods("Rest")[0]->GetReturnKind(), ReturnKind::Task);
  EXPECT_EQ(TypeOf<Animal>().GetMethods("Speak")[0]->GetReturnKind(), ReturnKind::Value);
  EXPECT_EQ(TypeOf<Animal>().GetMethods("Explode")[0]->GetReturnKind(), ReturnKind::Void);

  Value a(MakeRef<Animal>());
  // The fixture method doubles its input, so 21 comes back as the boxed 42 checked below.
  Value args[] = {21};
  Ref<Task> task = later.Invoke(a, args).GetRef<Task>();
  ASSERT_TRUE(task);
  PollUntilFinished(*task);
  EXPECT_EQ(task->Status(), TaskStatus::Completed);
  EXPECT_EQ(task->ResultValue(), Value(42));
  EXPECT_EQ(task->ResultType(), &TypeOf<int>());

  // A negative input makes the task itself fault; Invoke still returns a task, and the error
  // appears only when the result is read.
  Value negative[] = {-1};
  Ref<Task> failed = later.Invoke(a, negative).GetRef<Task>();
  PollUntilFinished(*failed);
  EXPECT_TRUE(failed->IsFaulted());
  EXPECT_EQ(failed->ErrorMessage(), "negative input");
  EXPECT_THROW(failed->ResultValue(), std::runtime_error);

  Ref<Task> rest = TypeOf<Animal>().GetMethods("Rest")[0]->Invoke(a, {}).GetRef<Task>();
  rest->Wait();
  EXPECT_EQ(rest->Status(), TaskStatus::Completed);
  EXPECT_EQ(rest->ResultType(), nullptr);
  // The missing result type is checked before the status, so even a completed plain task throws
  // logic_error.
  EXPECT_THROW(rest->ResultValue(), std::logic_error);
}

TEST_F(TaskTest, TheFirstOutcomeWins) {
  auto t = MakeRef<TaskOf<std::string>>();
  EXPECT_FALSE(t->IsCompleted());
  EXPECT_THROW(t->ResultValue(), std::logic_error);
  EXPECT_TRUE(t->SetResult("done"));
  EXPECT_FALSE(t->SetFaulted("late"));
  EXPECT_FALSE(t->SetCancelled());
  EXPECT_EQ(t->Result(), "done");

  auto c = MakeRef<TaskOf<int>>();
  EXPECT_TRUE(c->SetCancelled());
  EXPECT_TRUE(c->IsCancelled());
  EXPECT_THROW(c->Result(), std::runtime_error);
  // Text does not convert to int, and a plain Task has no result type at all; both give
  // BindingError.
  EXPECT_THROW(MakeRef<TaskOf<int>>()->SetResultValue(Value("x")), BindingError);
  EXPECT_THROW(MakeRef<Task>()->SetResultValue(Value(1)), BindingError);
}

TEST_F(TaskTest, RacingCompletionsFromManyThreadsSettleOnce) {
  for (int round = 0; round < 20; ++round) {
    auto t = MakeRef<TaskOf<int>>();
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // Odd threads set their index as the result, even ones fault with it as the message, so
        // the parity checked below shows that status and payload came from the same winner.
        if (i % 2 ? t->SetResult(i) : t->SetFaulted(std::to_string(i))) ++winners;
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(t->IsCompleted());
    if (t->Status() == TaskStatus::Completed) EXPECT_EQ(t->Result() % 2, 1);
    else EXPECT_EQ(std::stoi(t->ErrorMessage()) % 2, 0);
  }
}

}  // namespace
}  // namespace corvend::object
