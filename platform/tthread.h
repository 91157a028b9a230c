// A worker thread with the life cycle the serial component relies on: created suspended,
// started by Resume, asked to end by Terminate, able to run a method on the main thread while
// it waits (Synchronize), and destroyed only after its body has returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TThread {
 public:
  // The thread never runs before Resume, whatever `CreateSuspended` says: a body that started
  // inside the constructor would run before the derived object exists.
  explicit TThread(bool CreateSuspended = true);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Waits for the body as WaitFor does. A derived class whose body uses its own members calls
  // WaitFor in its own destructor, before those members go away.
  virtual ~TThread();

  // Starts the body on its own thread; later calls do nothing.
  void Resume();
  // Sets the terminated flag and nothing more.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // True once the body has returned (or was never started and never will be).
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Main thread: waits until the body has returned, meanwhile running every method the body
  // hands over with Synchronize, so the two never wait for each other.
  void WaitFor();

 protected:
  virtual void Execute() = 0;
  // Runs `method` on the main thread while this thread waits; an exception it raises is raised
  // again here. Called on the main thread itself, it runs `method` directly.
  void Synchronize(const std::function<void()>& method);

 public:
  struct Shared;  // the hand-over of synchronous calls, shared with queued events

 private:
  void Run();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
};
