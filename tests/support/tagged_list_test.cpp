// The tagged list: order of records, malformed and corrupt anchors and links,
// removal during a walk, the sort's stability and its comparator calls.
#include "support/tagged_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Body {
  DWORD dwKey;
  DWORD dwRank;
};

TaggedListLink* const kAllOnes = reinterpret_cast<TaggedListLink*>(~ULONG_PTR{0});

class TaggedListTest : public ::testing::Test {
 protected:
  void SetUp() override { dwBlocksBefore_ = MvfxRtHeapLiveBlocks(); }
  void TearDown() override {
    TaggedListRemove(&list_, nullptr);
    EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocksBefore_) << "a record block was leaked";
  }

  Body* Add(DWORD dwKey, DWORD dwWhere = LIST_AT_END, DWORD dwRank = 0) {
    auto* p = static_cast<Body*>(TaggedListAdd(&list_, dwWhere, sizeof(Body)));
    EXPECT_NE(p, nullptr);
    if (p) *p = Body{dwKey, dwRank};
    return p;
  }

  std::vector<DWORD> Keys() {
    std::vector<DWORD> keys;
    TaggedListTraverse(
        &list_,
        [](void* pBody, ULONG_PTR pUser) -> BOOL {
          reinterpret_cast<std::vector<DWORD>*>(pUser)->push_back(static_cast<Body*>(pBody)->dwKey);
          return TRUE;
        },
        reinterpret_cast<ULONG_PTR>(&keys));
    return keys;
  }

  // The links agree in both directions and with the anchor.
  void ExpectConsistent() {
    TaggedListLink* pPrev = nullptr;
    for (TaggedListLink* p = list_.pFirst; p != nullptr; p = p->pNext) {
      EXPECT_EQ(p->pPrev, pPrev);
      pPrev = p;
    }
    EXPECT_EQ(list_.pLast, pPrev);
  }

  TaggedList list_{};
  DWORD dwBlocksBefore_ = 0;
};

TEST_F(TaggedListTest, FirstAddSetsBothEndsAndGivesZeroFilledBody) {
  auto* p = static_cast<BYTE*>(TaggedListAdd(&list_, LIST_AT_END, 300));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(list_.pFirst, list_.pLast);
  EXPECT_EQ(list_.pFirst->pPrev, nullptr);
  EXPECT_EQ(list_.pFirst->pNext, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
}

TEST_F(TaggedListTest, AddAtEndAndFront) {
  Add(1);
  Add(2, LIST_AT_END);
  Add(0, LIST_AT_FRONT);
  EXPECT_EQ(Keys(), (std::vector<DWORD>{0, 1, 2}));
  ExpectConsistent();
}

TEST_F(TaggedListTest, AddRejectsBadArgumentsWithoutAllocating) {
  DWORD dwBefore = MvfxRtHeapLiveBlocks();
  EXPECT_EQ(TaggedListAdd(&list_, 2, 8), nullptr);
  EXPECT_EQ(TaggedListAdd(&list_, LIST_AT_END, 0), nullptr);
  EXPECT_EQ(TaggedListAdd(nullptr, LIST_AT_END, 8), nullptr);
  EXPECT_EQ(TaggedListAdd(reinterpret_cast<TaggedList*>(kAllOnes), LIST_AT_END, 8), nullptr);
  EXPECT_EQ(TaggedListAdd(&list_, LIST_AT_END, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore);
  EXPECT_EQ(list_.pFirst, nullptr);
}

TEST_F(TaggedListTest, AddFailsCleanlyWhenTheHeapIsExhausted) {
  Add(1);
  MvfxRtHeapFailNth(1);
  EXPECT_EQ(TaggedListAdd(&list_, LIST_AT_END, sizeof(Body)), nullptr);
  MvfxRtHeapFailNth(0);
  EXPECT_EQ(Keys(), (std::vector<DWORD>{1}));
}

TEST_F(TaggedListTest, MalformedAnchorIsRejectedButWalked) {
  Add(7);
  TaggedListLink* pOnly = list_.pFirst;
  list_.pLast = nullptr;  // pFirst set, pLast null
  DWORD dwBefore = MvfxRtHeapLiveBlocks();
  EXPECT_EQ(TaggedListAdd(&list_, LIST_AT_END, 8), nullptr);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore);
  EXPECT_FALSE(TaggedListRemove(&list_, nullptr));
  EXPECT_FALSE(TaggedListSort(&list_, [](void*, void*) -> LONG { return 0; }));
  EXPECT_EQ(Keys(), (std::vector<DWORD>{7}));  // the walk starts at pFirst, pLast unread
  list_.pLast = pOnly;
}

TEST_F(TaggedListTest, AllOnesEndsAreCorruptForAdd) {
  Add(1);
  TaggedListLink* pSaved = list_.pLast;
  DWORD dwBefore = MvfxRtHeapLiveBlocks();
  list_.pLast = kAllOnes;
  EXPECT_EQ(TaggedListAdd(&list_, LIST_AT_END, 8), nullptr);
  list_.pLast = pSaved;
  list_.pFirst = kAllOnes;
  EXPECT_EQ(TaggedListAdd(&list_, LIST_AT_FRONT, 8), nullptr);
  list_.pFirst = pSaved;
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore) << "the block of a failed add is freed";
}

TEST_F(TaggedListTest, SortRefusesAnAllOnesFirstRecord) {
  Add(1);
  Add(2);
  TaggedListLink* pSaved = list_.pFirst;
  list_.pFirst = kAllOnes;
  EXPECT_FALSE(TaggedListSort(&list_, [](void*, void*) -> LONG { return -1; }));
  list_.pFirst = pSaved;
}

TEST_F(TaggedListTest, RemoveOnEmptyListSucceedsForAnyBody) {
  Body unrelated{};
  EXPECT_TRUE(TaggedListRemove(&list_, nullptr));
  EXPECT_TRUE(TaggedListRemove(&list_, &unrelated));
  EXPECT_FALSE(TaggedListRemove(nullptr, nullptr));
}

TEST_F(TaggedListTest, RemoveMovesTheEnds) {
  struct Case {
    const char* name;
    int iRemove;
    std::vector<DWORD> expected;
  };
  const Case cases[] = {
      {"first", 0, {2, 3}},
      {"middle", 1, {1, 3}},
      {"last", 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body* bodies[3] = {Add(1), Add(2), Add(3)};
    EXPECT_TRUE(TaggedListRemove(&list_, bodies[c.iRemove]));
    EXPECT_EQ(Keys(), c.expected);
    ExpectConsistent();
    TaggedListRemove(&list_, nullptr);
  }
  Body* pOnly = Add(9);
  EXPECT_TRUE(TaggedListRemove(&list_, pOnly));
  EXPECT_EQ(list_.pFirst, nullptr);
  EXPECT_EQ(list_.pLast, nullptr);
}

TEST_F(TaggedListTest, RemoveRefusesCorruptNeighboursAndChangesNothing) {
  Add(1);
  Body* pMiddle = Add(2);
  Add(3);
  auto* pLink = reinterpret_cast<TaggedListLink*>(pMiddle) - 1;
  TaggedListLink* pSaved = pLink->pNext;
  pLink->pNext = kAllOnes;
  DWORD dwBefore = MvfxRtHeapLiveBlocks();
  EXPECT_FALSE(TaggedListRemove(&list_, pMiddle));
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore);
  pLink->pNext = pSaved;
  EXPECT_EQ(Keys(), (std::vector<DWORD>{1, 2, 3}));
  EXPECT_FALSE(TaggedListRemove(&list_, reinterpret_cast<void*>(~ULONG_PTR{0})));
}

TEST_F(TaggedListTest, RemoveAllFreesEveryRecord) {
  DWORD dwBefore = MvfxRtHeapLiveBlocks();
  Add(1);
  Add(2);
  Add(3);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore + 3);
  EXPECT_TRUE(TaggedListRemove(&list_, nullptr));
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore);
  EXPECT_EQ(list_.pFirst, nullptr);
  EXPECT_EQ(list_.pLast, nullptr);
}

TEST_F(TaggedListTest, TraverseRules) {
  int calls = 0;
  auto count = [](void*, ULONG_PTR pUser) -> BOOL {
    ++*reinterpret_cast<int*>(pUser);
    return FALSE;  // stop at once
  };
  EXPECT_FALSE(TaggedListTraverse(&list_, count, reinterpret_cast<ULONG_PTR>(&calls)));
  EXPECT_EQ(calls, 0);
  Add(1);
  Add(2);
  EXPECT_TRUE(TaggedListTraverse(&list_, count, reinterpret_cast<ULONG_PTR>(&calls)));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(TaggedListTraverse(&list_, nullptr, 0));
  EXPECT_FALSE(TaggedListTraverse(&list_, reinterpret_cast<TraverseProc>(~ULONG_PTR{0}), 0));
  EXPECT_FALSE(TaggedListTraverse(&list_, reinterpret_cast<TraverseProc>(ULONG_PTR{0x10}), 0));
}

TEST_F(TaggedListTest, TraverseStopsAtAnAllOnesLinkAfterTheRecordsBeforeIt) {
  Add(1);
  Body* pSecond = Add(2);
  auto* pLink = reinterpret_cast<TaggedListLink*>(pSecond) - 1;
  TaggedListLink* pSaved = pLink->pNext;
  pLink->pNext = kAllOnes;
  std::vector<DWORD> seen;
  EXPECT_FALSE(TaggedListTraverse(
      &list_,
      [](void* pBody, ULONG_PTR pUser) -> BOOL {
        reinterpret_cast<std::vector<DWORD>*>(pUser)->push_back(static_cast<Body*>(pBody)->dwKey);
        return TRUE;
      },
      reinterpret_cast<ULONG_PTR>(&seen)));
  EXPECT_EQ(seen, (std::vector<DWORD>{1, 2}));
  pLink->pNext = pSaved;
}

struct RemoveWalk {
  TaggedList* pList;
  std::vector<DWORD> seen;
};

TEST_F(TaggedListTest, ProcedureMayRemoveItsOwnRecord) {
  for (DWORD k = 1; k <= 4; ++k) Add(k);
  RemoveWalk walk{&list_, {}};
  EXPECT_TRUE(TaggedListTraverse(
      &list_,
      [](void* pBody, ULONG_PTR pUser) -> BOOL {
        auto* w = reinterpret_cast<RemoveWalk*>(pUser);
        w->seen.push_back(static_cast<Body*>(pBody)->dwKey);
        return TaggedListRemove(w->pList, pBody);
      },
      reinterpret_cast<ULONG_PTR>(&walk)));
  EXPECT_EQ(walk.seen, (std::vector<DWORD>{1, 2, 3, 4}));
  EXPECT_EQ(list_.pFirst, nullptr);
  EXPECT_EQ(list_.pLast, nullptr);
}

int g_compareCalls = 0;

LONG NeverNegative(void*, void*) {
  ++g_compareCalls;
  return 1;
}

// Orders by rank: the later record moves back while its rank is lower.
LONG ByRank(void* pEarlier, void* pLater) {
  ++g_compareCalls;
  return static_cast<Body*>(pLater)->dwRank < static_cast<Body*>(pEarlier)->dwRank ? -1 : 0;
}

LONG AlwaysNegative(void*, void*) {
  ++g_compareCalls;
  return -1;
}

TEST_F(TaggedListTest, SortOfOneRecordCallsNoComparator) {
  Add(1);
  g_compareCalls = 0;
  EXPECT_TRUE(TaggedListSort(&list_, NeverNegative));
  EXPECT_EQ(g_compareCalls, 0);
  TaggedListRemove(&list_, nullptr);
  EXPECT_FALSE(TaggedListSort(&list_, NeverNegative));  // empty
}

TEST_F(TaggedListTest, SortWithoutNegativesComparesEachAdjacentPairOnce) {
  for (DWORD k = 1; k <= 5; ++k) Add(k);
  g_compareCalls = 0;
  EXPECT_TRUE(TaggedListSort(&list_, NeverNegative));
  EXPECT_EQ(g_compareCalls, 4);
  EXPECT_EQ(Keys(), (std::vector<DWORD>{1, 2, 3, 4, 5}));
}

TEST_F(TaggedListTest, SortIsStable) {
  // key: insertion order; rank: sort key. Equal ranks keep their order.
  const DWORD ranks[] = {3, 1, 2, 1, 3, 0, 2};
  for (DWORD k = 0; k < 7; ++k) Add(k, LIST_AT_END, ranks[k]);
  EXPECT_TRUE(TaggedListSort(&list_, ByRank));
  EXPECT_EQ(Keys(), (std::vector<DWORD>{5, 1, 3, 2, 6, 0, 4}));
  ExpectConsistent();
}

TEST_F(TaggedListTest, SortEndsWithAComparatorThatCallsEveryPairNegative) {
  for (DWORD k = 1; k <= 4; ++k) Add(k);
  g_compareCalls = 0;
  EXPECT_TRUE(TaggedListSort(&list_, AlwaysNegative));
  EXPECT_LT(g_compareCalls, 100);
  EXPECT_EQ(Keys().size(), 4u);
  ExpectConsistent();
}

}  // namespace
