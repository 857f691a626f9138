// TaggedList: the intrusive doubly linked list that holds every heap record of
// the manager (devices, plug-ins, event registrations, registry key handles).
//
// Each record is one zero-filled block from the process heap: a link header
// of two pointers followed by the caller's body. Operations hand out and take
// body pointers. The anchor is embedded in its owner; a zero-filled anchor is
// an empty list, so zero-filled owners need no set-up.
//
// The all-ones pointer value is treated as corruption wherever a link, the
// anchor or a body pointer is read: the operation stops and fails. An anchor
// with exactly one end null is malformed and rejected. Results are 1 for
// success and 0 for failure (TaggedListAdd: the body or null); nothing sets
// the thread's last error. The list takes no lock: its owner guards it.
#ifndef MVFX_SUPPORT_TAGGED_LIST_H
#define MVFX_SUPPORT_TAGGED_LIST_H

#include "mvfxrt/win32.h"

// Link header in front of every body.
struct TaggedListLink {
  TaggedListLink* pPrev;  // header of the preceding record, null for the first
  TaggedListLink* pNext;  // header of the following record, null for the last
};

// The anchor, embedded by value in its owner.
struct TaggedList {
  TaggedListLink* pLast;   // header of the last record, null when empty
  TaggedListLink* pFirst;  // header of the first record, null when empty
};

#define LIST_AT_END 0    // append after the last record
#define LIST_AT_FRONT 1  // insert before the first record

// Called for each body of a walk; returns non-zero to go on, 0 to stop.
typedef BOOL (*TraverseProc)(void* pBody, ULONG_PTR pUser);
// Orders two bodies, the earlier record's first; only a negative result moves.
typedef LONG (*CompareProc)(void* pEarlier, void* pLater);

// Adds a zero-filled body of `dwSize` bytes at the end or the front.
void* TaggedListAdd(TaggedList* pList, DWORD dwWhere, DWORD dwSize);
// Unlinks and frees one body; with a null body frees every record.
BOOL TaggedListRemove(TaggedList* pList, void* pBody);
// Calls `pfnProc(body, pUser)` from the first record to the last. The next
// link is read before each call, so the procedure may remove its own record.
BOOL TaggedListTraverse(TaggedList* pList, TraverseProc pfnProc, ULONG_PTR pUser);
// Stable insertion sort by `pfnCompare`.
BOOL TaggedListSort(TaggedList* pList, CompareProc pfnCompare);

// Both ends null: the list has no record.
inline bool TaggedListIsEmpty(const TaggedList* pList) {
  return pList->pFirst == nullptr && pList->pLast == nullptr;
}

// The all-ones pointer value that marks a corrupt link or pointer.
inline bool IsAllOnes(const void* p) { return reinterpret_cast<ULONG_PTR>(p) == ~ULONG_PTR{0}; }
// Null or all ones: a pointer that no operation may follow.
inline bool IsBadPointer(const void* p) { return p == nullptr || IsAllOnes(p); }

#endif  // MVFX_SUPPORT_TAGGED_LIST_H
