// The tagged intrusive list; see tagged_list.h for the contract.
#include "support/tagged_list.h"

#include <cassert>

namespace {

TaggedListLink* HeaderOf(void* pBody) {
  return reinterpret_cast<TaggedListLink*>(static_cast<BYTE*>(pBody) - sizeof(TaggedListLink));
}

void* BodyOf(TaggedListLink* pLink) {
  return reinterpret_cast<BYTE*>(pLink) + sizeof(TaggedListLink);
}

bool IsMalformed(const TaggedList* pList) {
  return (pList->pFirst == nullptr) != (pList->pLast == nullptr);
}

void FreeBlock(TaggedListLink* pLink) { HeapFree(GetProcessHeap(), 0, pLink); }

// The code-pointer test takes any function's address as a FARPROC.
template <typename Proc>
FARPROC AsCodePtr(Proc pfn) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(pfn));
}

}  // namespace

void* TaggedListAdd(TaggedList* pList, DWORD dwWhere, DWORD dwSize) {
  if (IsBadPointer(pList)) return nullptr;
  if (dwWhere != LIST_AT_END && dwWhere != LIST_AT_FRONT) return nullptr;
  if (dwSize == 0) return nullptr;
  if (IsMalformed(pList)) return nullptr;
  // A size whose header would wrap the allocation size is refused, not truncated.
  if (dwSize > static_cast<SIZE_T>(-1) - sizeof(TaggedListLink)) return nullptr;

  auto* pLink = static_cast<TaggedListLink*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TaggedListLink) + dwSize));
  if (pLink == nullptr) return nullptr;

  if (TaggedListIsEmpty(pList)) {
    pList->pFirst = pList->pLast = pLink;
    return BodyOf(pLink);
  }
  if (dwWhere == LIST_AT_END) {
    if (IsAllOnes(pList->pLast)) {
      FreeBlock(pLink);
      return nullptr;
    }
    pList->pLast->pNext = pLink;
    pLink->pPrev = pList->pLast;
    pList->pLast = pLink;
  } else {
    if (IsAllOnes(pList->pFirst)) {
      FreeBlock(pLink);
      return nullptr;
    }
    pLink->pNext = pList->pFirst;
    pList->pFirst->pPrev = pLink;
    pList->pFirst = pLink;
  }
  return BodyOf(pLink);
}

BOOL TaggedListRemove(TaggedList* pList, void* pBody) {
  if (IsBadPointer(pList)) return FALSE;
  if (TaggedListIsEmpty(pList)) return TRUE;
  if (IsMalformed(pList)) return FALSE;

  if (pBody == nullptr) {
    TaggedListLink* pLink = pList->pFirst;
    while (pLink != nullptr && !IsAllOnes(pLink)) {
      TaggedListLink* pNext = pLink->pNext;
      FreeBlock(pLink);
      pLink = pNext;
    }
    pList->pFirst = pList->pLast = nullptr;
    return TRUE;
  }

  if (IsAllOnes(pBody)) return FALSE;
  TaggedListLink* pLink = HeaderOf(pBody);
  if (IsAllOnes(pLink)) return FALSE;
  TaggedListLink* pPrev = pLink->pPrev;
  TaggedListLink* pNext = pLink->pNext;
  if (IsAllOnes(pPrev) || IsAllOnes(pNext)) return FALSE;

  if (pPrev == nullptr && pNext == nullptr) {
    pList->pFirst = pList->pLast = nullptr;
  } else if (pPrev == nullptr) {
    pList->pFirst = pNext;
    pNext->pPrev = nullptr;
  } else if (pNext == nullptr) {
    pList->pLast = pPrev;
    pPrev->pNext = nullptr;
  } else {
    pPrev->pNext = pNext;
    pNext->pPrev = pPrev;
  }
  FreeBlock(pLink);
  return TRUE;
}

BOOL TaggedListTraverse(TaggedList* pList, TraverseProc pfnProc, ULONG_PTR pUser) {
  if (IsBadPointer(pList) || pList->pFirst == nullptr || pfnProc == nullptr) return FALSE;
  if (IsBadCodePtr(AsCodePtr(pfnProc))) return FALSE;
  for (TaggedListLink* pLink = pList->pFirst; pLink != nullptr;) {
    if (IsAllOnes(pLink)) return FALSE;
    TaggedListLink* pNext = pLink->pNext;
    if (!pfnProc(BodyOf(pLink), pUser)) return TRUE;
    pLink = pNext;
  }
  return TRUE;
}

namespace {

// Moves `pLink` out of its place and in right after `pAfter` (or to the front
// when `pAfter` is null). Both are records of `pList`.
void MoveAfter(TaggedList* pList, TaggedListLink* pLink, TaggedListLink* pAfter) {
  assert(pLink->pPrev != nullptr);  // only a record with a predecessor moves back
  pLink->pPrev->pNext = pLink->pNext;
  if (pLink->pNext != nullptr) {
    pLink->pNext->pPrev = pLink->pPrev;
  } else {
    pList->pLast = pLink->pPrev;
  }
  TaggedListLink* pBefore = pAfter != nullptr ? pAfter->pNext : pList->pFirst;
  pLink->pPrev = pAfter;
  pLink->pNext = pBefore;
  if (pAfter != nullptr) {
    pAfter->pNext = pLink;
  } else {
    pList->pFirst = pLink;
  }
  // pBefore cannot be null: pLink itself stood somewhere after pAfter.
  pBefore->pPrev = pLink;
}

}  // namespace

BOOL TaggedListSort(TaggedList* pList, CompareProc pfnCompare) {
  if (IsBadPointer(pList) || pList->pFirst == nullptr || pfnCompare == nullptr) return FALSE;
  if (IsBadCodePtr(AsCodePtr(pfnCompare))) return FALSE;
  if (pList->pLast == nullptr) return FALSE;
  if (pList->pFirst == pList->pLast) return TRUE;
  if (IsAllOnes(pList->pFirst)) return FALSE;

  TaggedListLink* pPrev = pList->pFirst;
  TaggedListLink* pCur = pPrev->pNext;
  while (pCur != nullptr) {
    if (IsAllOnes(pPrev) || IsAllOnes(pCur)) return FALSE;
    if (pfnCompare(BodyOf(pPrev), BodyOf(pCur)) < 0) {
      // Pass over every earlier record that also compares negative.
      TaggedListLink* pStop = pPrev->pPrev;
      while (pStop != nullptr) {
        if (IsAllOnes(pStop)) return FALSE;
        if (pfnCompare(BodyOf(pStop), BodyOf(pCur)) >= 0) break;
        pStop = pStop->pPrev;
      }
      MoveAfter(pList, pCur, pStop);
      // The walk goes on from the moved record's old place: its predecessor
      // and the record that followed it. Going on from its new place instead
      // would compare it once more with the records it passed, and a
      // comparator that calls both orders of a pair negative would then swap
      // them back and forth for ever.
      pCur = pPrev->pNext;
      continue;
    }
    pPrev = pCur;
    pCur = pCur->pNext;
  }
  return TRUE;
}
