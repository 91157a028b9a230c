// Hand-offs through Qt's event queue, made visible to ThreadSanitizer. Qt's own locks are not
// instrumented, so an event built on one thread and delivered on another would look like a
// race. The poster releases the event and the application acquires it before delivery; in
// builds without ThreadSanitizer both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void TsanRelease(void* addr) {
  __tsan_release(addr);
}
inline void TsanAcquire(void* addr) {
  __tsan_acquire(addr);
}
#else
inline void TsanRelease(void*) {}
inline void TsanAcquire(void*) {}
#endif
