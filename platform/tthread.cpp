#include "tthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "tsan.h"

// The hand-over of one synchronous call. It is shared with the events queued on the main
// thread, so a queued event that runs after the thread object is gone finds nothing to do.
struct TThread::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  const std::function<void()>* call = nullptr;  // the method waiting to run, if any
  bool claimed = false;                         // the main thread has taken `call`
  bool done = false;                            // `call` has returned
  std::exception_ptr error;
  bool bodyEnded = false;

  // Main thread: runs the pending call unless somebody else already took it.
  void RunPending() {
    const std::function<void()>* method = nullptr;
    {
      std::lock_guard lock(mutex);
      if (call == nullptr || claimed)
        return;
      claimed = true;
      method = call;
    }
    std::exception_ptr raised;
    try {
      (*method)();
    } catch (...) {
      raised = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      error = raised;
      done = true;
    }
    cv.notify_all();
  }
};

namespace {
// Asks the main thread to run a pending synchronous call.
class TSyncEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 0x197);
  explicit TSyncEvent(std::shared_ptr<TThread::Shared> shared)
      : QEvent(kType), shared_(std::move(shared)) {}
  std::shared_ptr<TThread::Shared> shared_;
};

// Lives on the main thread and runs the calls that TSyncEvent asks for.
class TSyncReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    TsanAcquire(e);
    if (e->type() != TSyncEvent::kType)
      return QObject::event(e);
    static_cast<TSyncEvent*>(e)->shared_->RunPending();
    return true;
  }
};

QObject* SyncReceiver() {
  // Made on the main thread by the first thread object; moved there if made elsewhere.
  static QObject* receiver = [] {
    auto* r = new TSyncReceiver;
    if (QCoreApplication* app = QCoreApplication::instance())
      r->moveToThread(app->thread());
    return r;
  }();
  return receiver;
}

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}
}  // namespace

TThread::TThread(bool /*CreateSuspended*/) : shared_(std::make_shared<Shared>()) {
  SyncReceiver();
}

TThread::~TThread() {
  WaitFor();
}

void TThread::Resume() {
  if (started_)
    return;
  started_ = true;
  thread_ = std::thread(&TThread::Run, this);
}

void TThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // A body that lets an exception escape simply ends.
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->bodyEnded = true;
  }
  finished_.store(true, std::memory_order_release);
  shared_->cv.notify_all();
}

void TThread::WaitFor() {
  if (!started_) {
    finished_.store(true, std::memory_order_release);
    return;
  }
  if (!thread_.joinable())
    return;
  if (thread_.get_id() == std::this_thread::get_id())
    return;  // a body cannot wait for itself
  for (;;) {
    {
      std::unique_lock lock(shared_->mutex);
      shared_->cv.wait(lock, [this] {
        return shared_->bodyEnded || (shared_->call != nullptr && !shared_->claimed);
      });
      if (shared_->bodyEnded)
        break;
    }
    shared_->RunPending();
  }
  thread_.join();
}

void TThread::Synchronize(const std::function<void()>& method) {
  if (OnMainThread()) {
    method();
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->call = &method;
    shared_->claimed = false;
    shared_->done = false;
    shared_->error = nullptr;
  }
  shared_->cv.notify_all();  // a WaitFor in progress serves it too
  if (QCoreApplication::instance() != nullptr) {
    auto* event = new TSyncEvent(shared_);
    TsanRelease(event);
    QCoreApplication::postEvent(SyncReceiver(), event);
  }
  std::exception_ptr raised;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->cv.wait(lock, [this] { return shared_->done; });
    shared_->call = nullptr;
    raised = shared_->error;
    shared_->error = nullptr;
  }
  if (raised)
    std::rethrow_exception(raised);
}
