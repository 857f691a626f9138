// ThreadSanitizer and helgrind annotations. ThreadSanitizer: the runtime's own Win32 mutexes. The
// runtime builds those from its internal lock and condition variables, so
// ThreadSanitizer would not see them as locks; these calls describe each
// acquisition and release to it, and it then checks the lock order of
// WaitForSingleObject / ReleaseMutex users like that of any other lock. They
// compile to nothing outside a ThreadSanitizer build.
#ifndef MVFXRT_COMMON_TSAN_H
#define MVFXRT_COMMON_TSAN_H

#if defined(__SANITIZE_THREAD__)
#define MVFXRT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MVFXRT_TSAN 1
#endif
#endif

#if defined(MVFXRT_TSAN)
#include <sanitizer/tsan_interface.h>
#endif
#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#define MVFXRT_HELGRIND 1
#endif
#endif

namespace mvfxrt {

#if defined(MVFXRT_TSAN)
inline void TsanMutexCreate(void* p) {
  __tsan_mutex_create(p, __tsan_mutex_write_reentrant | __tsan_mutex_not_static);
}
inline void TsanMutexDestroy(void* p) { __tsan_mutex_destroy(p, __tsan_mutex_not_static); }
// A completed acquisition (first or recursive) by the calling thread.
inline void TsanMutexLocked(void* p) {
  __tsan_mutex_pre_lock(p, 0);
  __tsan_mutex_post_lock(p, 0, 0);
}
// One level of ownership given up, or all of them (bAll) when the owner ends.
inline void TsanMutexUnlocking(void* p, bool bAll) {
  unsigned flags = bAll ? __tsan_mutex_recursive_unlock : 0;
  __tsan_mutex_pre_unlock(p, flags);
  __tsan_mutex_post_unlock(p, flags);
}
#else
inline void TsanMutexCreate(void*) {}
inline void TsanMutexDestroy(void*) {}
inline void TsanMutexLocked(void*) {}
inline void TsanMutexUnlocking(void*, bool) {}
#endif

// Helgrind follows locks, not atomic counts: an object freed by whichever
// owner drops the last reference tells it that every Release came before the
// delete. Outside valgrind these are a few instructions that do nothing.
#if defined(MVFXRT_HELGRIND)
inline void HelgrindHappensBefore(const void* p) { ANNOTATE_HAPPENS_BEFORE(const_cast<void*>(p)); }
inline void HelgrindHappensAfter(const void* p) { ANNOTATE_HAPPENS_AFTER(const_cast<void*>(p)); }
#else
inline void HelgrindHappensBefore(const void*) {}
inline void HelgrindHappensAfter(const void*) {}
#endif

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_TSAN_H
