// Words that threads share without a lock: every access is atomic, a store
// releases what the storing thread wrote before it and a load acquires it.
//
// Helgrind follows locks, not atomic instructions, so each access also tells
// it what happened: the word itself is not checked for races (every access to
// it goes through these functions), and a load that sees a store is ordered
// after it (its happens-before edge). Outside valgrind the annotations are a
// few instructions that do nothing; without valgrind's header they are gone.
#ifndef MVFX_SUPPORT_SHARED_WORD_H
#define MVFX_SUPPORT_SHARED_WORD_H

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#define MVFX_SHARED_WORD_ANNOTATED 1
#endif
#endif

namespace shared_word_detail {
#if defined(MVFX_SHARED_WORD_ANNOTATED)
inline void Untracked(const void* p, unsigned long cb) {
  VALGRIND_HG_DISABLE_CHECKING(const_cast<void*>(p), cb);
}
inline void Sent(const void* p) { ANNOTATE_HAPPENS_BEFORE(const_cast<void*>(p)); }
inline void Received(const void* p) { ANNOTATE_HAPPENS_AFTER(const_cast<void*>(p)); }
#else
inline void Untracked(const void*, unsigned long) {}
inline void Sent(const void*) {}
inline void Received(const void*) {}
#endif
}  // namespace shared_word_detail

template <typename T>
inline T LoadSharedWord(const T& w) {
  shared_word_detail::Untracked(&w, sizeof w);
  T v = __atomic_load_n(&w, __ATOMIC_ACQUIRE);
  shared_word_detail::Received(&w);
  return v;
}

template <typename T>
inline void StoreSharedWord(T& w, T v) {
  shared_word_detail::Untracked(&w, sizeof w);
  shared_word_detail::Sent(&w);
  __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}

// Stores v and returns the word's value before.
template <typename T>
inline T ExchangeSharedWord(T& w, T v) {
  shared_word_detail::Untracked(&w, sizeof w);
  shared_word_detail::Sent(&w);
  T old = __atomic_exchange_n(&w, v, __ATOMIC_ACQ_REL);
  shared_word_detail::Received(&w);
  return old;
}

// Stores desired when the word holds *pExpected and returns true; otherwise
// loads the word into *pExpected and returns false.
template <typename T>
inline bool CompareExchangeSharedWord(T& w, T* pExpected, T desired) {
  shared_word_detail::Untracked(&w, sizeof w);
  shared_word_detail::Sent(&w);
  bool bDone = __atomic_compare_exchange_n(&w, pExpected, desired, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
  shared_word_detail::Received(&w);
  return bDone;
}

// Adds d (which may be negative as a two's complement) and returns the new value.
template <typename T>
inline T AddSharedWord(T& w, T d) {
  shared_word_detail::Untracked(&w, sizeof w);
  shared_word_detail::Sent(&w);
  T v = __atomic_add_fetch(&w, d, __ATOMIC_ACQ_REL);
  shared_word_detail::Received(&w);
  return v;
}

// A counter that orders nothing: the additions are atomic and the word is
// not checked for races, but helgrind is told of no ordering (a hot path's
// counter, whose users order what they share by other means).
template <typename T>
inline T LoadSharedCount(const T& w) {
  shared_word_detail::Untracked(&w, sizeof w);
  return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}
template <typename T>
inline T AddSharedCount(T& w, T d) {
  shared_word_detail::Untracked(&w, sizeof w);
  return __atomic_add_fetch(&w, d, __ATOMIC_ACQ_REL);
}

// Sets or clears the bits of a mask.
template <typename T>
inline void OrSharedWord(T& w, T mask) {
  shared_word_detail::Untracked(&w, sizeof w);
  shared_word_detail::Sent(&w);
  __atomic_fetch_or(&w, mask, __ATOMIC_ACQ_REL);
  shared_word_detail::Received(&w);
}
template <typename T>
inline void AndSharedWord(T& w, T mask) {
  shared_word_detail::Untracked(&w, sizeof w);
  shared_word_detail::Sent(&w);
  __atomic_fetch_and(&w, mask, __ATOMIC_ACQ_REL);
  shared_word_detail::Received(&w);
}

#endif  // MVFX_SUPPORT_SHARED_WORD_H
