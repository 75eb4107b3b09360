/*
 * Exercises the doubly linked list library through the fixture, which rebuilds the record with a
 * chosen maximum and compare function before each scenario. Each test drives add, insert, get,
 * search, remove, sort or destroy through a TgtListRequest, then checks three things: the return
 * code, the detail code written through the value pointer, and where psCurrent ends up. Keys()
 * walks the links in both directions, so every content check also verifies head, tail, previous
 * links and the count. TearDown destroys whatever list the test left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_list.h"

namespace {

// Elements: a key that compare looks at and a tag that tells equal keys apart.
struct Item {
    int key;
    int tag;
};

// Orders by key alone and returns -1, 0 or 1, so two items with the same key but different tags
// compare equal.
i16 CompareItems(const void *a, const void *b) {
    const int x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
    return x == y ? 0 : (x < y ? -1 : 1);
}

// Compares an element with a bare int key.
i16 CompareKey(const void *element, const void *key) {
    // Reads its first argument as an Item and its second as a bare int, which matches how the
    // tests that set pvKey use it with search and remove.
    const int x = static_cast<const Item *>(element)->key, y = *static_cast<const int *>(key);
    return x == y ? 0 : (x < y ? -1 : 1);
}

class ListTest : public ::testing::Test {
protected:
    // Every test starts from an empty list that holds at most 100 elements and is ordered by
    // CompareItems.
    void SetUp() override { Reset(100, &CompareItems); }
    void TearDown() override {
        // A local detail value keeps teardown from overwriting the fixture's value member.
        i16 v = 0;
        TgtListDestroy(&list, &v);
    }
    // Rebuilds the list in place. Because ASSERT_EQ sits in a void helper, a failed create ends
    // only this helper, not the calling test.
    void Reset(u16 maximum, TgtListCompare compare) {
        i16 v = 0;
        // Only a list that still has nodes is destroyed first; a destroyed list keeps pfCompare
        // but has no head.
        if (list.psHead) TgtListDestroy(&list, &v);
        // Zeroing clears count, links and current so that create sees only the new maximum and
        // compare function.
        list = TgtListRecord{};
        list.u16Maximum = maximum;
        list.pfCompare = compare;
        ASSERT_EQ(TgtCreateList(&list, &v), EC_NONE);
    }
    i16 Add(u32 op, Item item) {
        // Aggregate order is operation, data pointer, data size, key pointer, index; here there is
        // no key and the index is 0.
        TgtListRequest r{op, &item, sizeof item, nullptr, 0};
        return TgtListAdd(&list, &r, &value);
    }
    i16 Insert(u32 op, Item item) {
        TgtListRequest r{op, &item, sizeof item, nullptr, 0};
        return TgtListInsert(&list, &r, &value);
    }
    i16 Get(u32 op, u16 index, Item *out) {
        // The output buffer doubles as the data pointer with its size as the room, and the index
        // is what TGT_LIST_NTH reads.
        TgtListRequest r{op, out, sizeof *out, nullptr, index};
        return TgtListGet(&list, &r, &value);
    }
    // Keys from head to tail, checking both directions and the count agree.
    std::vector<int> Keys() {
        std::vector<int> fwd, back;
        const TgtListNode *last = nullptr;
        // The forward walk requires each node's previous link to name the node visited just before
        // it, with null for the head.
        for (const TgtListNode *n = list.psHead; n; n = n->psNext) {
            EXPECT_EQ(n->psPrevious, last);
            fwd.push_back(static_cast<const Item *>(n->pvData)->key);
            last = n;
        }
        EXPECT_EQ(list.psTail, last);
        // The backward walk from the tail, once reversed, must equal the forward walk, and both
        // must match u16Count.
        for (const TgtListNode *n = list.psTail; n; n = n->psPrevious)
            back.push_back(static_cast<const Item *>(n->pvData)->key);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(fwd, back);
        EXPECT_EQ(fwd.size(), list.u16Count);
        return fwd;
    }
    // Returns -1 when nothing is current; every key used in these tests is zero or more, so -1
    // cannot be mistaken for a real key.
    int CurrentKey() const { return list.psCurrent ? static_cast<const Item *>(list.psCurrent->pvData)->key : -1; }

    // Shared by the helpers; value receives the detail code of the most recent call.
    TgtListRecord list{};
    i16 value = 0;
};

// Each entry point rejects a null value pointer with EC_ERROR_VALUE_NULL. A null record gets
// EC_PARAMETER with EV_PARAM_NULL written back.
TEST_F(ListTest, NullValuePointerAndNullRecords) {
    TgtListRequest r{};
    // These five share one signature, so one loop covers them all.
    const std::vector<i16 (*)(TgtListRecord *, TgtListRequest *, i16 *)> withRequest = {
        &TgtListAdd, &TgtListInsert, &TgtListGet, &TgtListSearch, &TgtListRemove};
    for (auto f : withRequest) {
        EXPECT_EQ(f(&list, &r, nullptr), EC_ERROR_VALUE_NULL);
        // Presetting value to 5 proves that the null-record path really writes EV_PARAM_NULL.
        value = 5;
        EXPECT_EQ(f(nullptr, &r, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
    }
    // The three functions that take only a record and a value pointer get the same two checks.
    for (auto f : {&TgtCreateList, &TgtListSort, &TgtListDestroy}) {
        EXPECT_EQ(f(&list, nullptr), EC_ERROR_VALUE_NULL);
        EXPECT_EQ(f(nullptr, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
    }
    // A record left entirely zeroed is refused as an invalid value rather than as a null one.
    TgtListRecord zero{};
    EXPECT_EQ(TgtCreateList(&zero, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_INVALID_VALUE);
}

TEST_F(ListTest, AddRespectsTheMaximumAndOperations) {
    // With a maximum of 2, the third add fails with EC_LIST_ADD and EV_MAX_LIMIT, and the first
    // two elements stay.
    Reset(2, &CompareItems);
    ASSERT_EQ(Add(TGT_LIST_TAIL, {1, 0}), EC_NONE);
    EXPECT_EQ(CurrentKey(), 1) << "the first element becomes current";
    ASSERT_EQ(Add(TGT_LIST_TAIL, {2, 0}), EC_NONE);
    EXPECT_EQ(Add(TGT_LIST_TAIL, {3, 0}), EC_LIST_ADD);
    EXPECT_EQ(value, EV_MAX_LIMIT);
    EXPECT_EQ(Keys(), (std::vector<int>{1, 2}));

    Reset(10, &CompareItems);
    ASSERT_EQ(Add(TGT_LIST_TAIL, {1, 0}), EC_NONE);
    ASSERT_EQ(Add(TGT_LIST_TAIL, {2, 0}), EC_NONE);
    // Adding at the head puts 0 before 1 and 2 while current stays on 1.
    ASSERT_EQ(Add(TGT_LIST_HEAD, {0, 0}), EC_NONE);
    EXPECT_EQ(Keys(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(CurrentKey(), 1) << "adding does not move current";

    // Each row breaks one rule. CURRENT and INSERT_AFTER are not add operations and give
    // EV_OUT_OF_RANGE; missing data or a zero size gives EV_PARAM_NULL.
    struct Bad {
        u32 op;
        bool data;
        u32 size;
        i16 value;
    } bad[] = {{TGT_LIST_CURRENT, true, 8, EV_OUT_OF_RANGE},
               {TGT_LIST_INSERT_AFTER, true, 8, EV_OUT_OF_RANGE},
               {TGT_LIST_TAIL, false, 8, EV_PARAM_NULL},
               {TGT_LIST_TAIL, true, 0, EV_PARAM_NULL}};
    Item item{9, 9};
    for (const Bad &b : bad) {
        TgtListRequest r{b.op, b.data ? &item : nullptr, b.size, nullptr, 0};
        EXPECT_EQ(TgtListAdd(&list, &r, &value), EC_PARAMETER);
        EXPECT_EQ(value, b.value) << "op " << b.op;
    }
    // None of the refused adds changed the list.
    EXPECT_EQ(Keys(), (std::vector<int>{0, 1, 2}));
}

TEST_F(ListTest, InsertAroundTheCurrentElement) {
    // On an empty list, insert-after needs no current element; the new element becomes the only
    // one and current.
    ASSERT_EQ(Insert(TGT_LIST_INSERT_AFTER, {5, 0}), EC_NONE) << "an empty list takes the element";
    EXPECT_EQ(CurrentKey(), 5);
    ASSERT_EQ(Insert(TGT_LIST_INSERT_BEFORE, {4, 0}), EC_NONE);
    // Inserting before current 5 when 5 is the head makes 4 the new head, with 5 as its successor.
    EXPECT_EQ(list.psHead->psNext, list.psCurrent) << "before the head: new head";
    // Each insert-after goes directly after current, and current does not move. Inserting 7 then 6
    // after 5 therefore yields 5, 6, 7.
    ASSERT_EQ(Insert(TGT_LIST_INSERT_AFTER, {7, 0}), EC_NONE);
    ASSERT_EQ(Insert(TGT_LIST_INSERT_AFTER, {6, 0}), EC_NONE);
    EXPECT_EQ(Keys(), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(CurrentKey(), 5);
    // TGT_LIST_TAIL is not an insert operation.
    EXPECT_EQ(Insert(TGT_LIST_TAIL, {8, 0}), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);

    // With elements but no current one there is no place to insert.
    list.psCurrent = nullptr;
    EXPECT_EQ(Insert(TGT_LIST_INSERT_AFTER, {9, 0}), EC_PARAMETER);
    EXPECT_EQ(value, EV_NOT_FOUND);
    EXPECT_EQ(Keys(), (std::vector<int>{4, 5, 6, 7}));

    // With a maximum of 1, the second insert fails with its own code, EC_LIST_INSERT.
    Reset(1, &CompareItems);
    ASSERT_EQ(Insert(TGT_LIST_INSERT_AFTER, {1, 0}), EC_NONE);
    EXPECT_EQ(Insert(TGT_LIST_INSERT_AFTER, {2, 0}), EC_LIST_INSERT);
    EXPECT_EQ(value, EV_MAX_LIMIT);
}

TEST_F(ListTest, GetMovesCurrent) {
    Item out{};
    // A get on an empty list fails before any operation is examined.
    EXPECT_EQ(Get(TGT_LIST_HEAD, 0, &out), EC_PARAMETER);
    EXPECT_EQ(value, EV_LIST_IS_EMPTY);
    for (int k = 1; k <= 4; ++k) ASSERT_EQ(Add(TGT_LIST_TAIL, {k, 0}), EC_NONE);

    // Cases run in order against the keys 1 to 4, and each starts from the current left by the
    // previous one. NTH counts from 1 and treats 0 like 1: index 3 gives key 3, and index 5 is out
    // of range. The two failing cases leave current on 4, where index 4 put it.
    struct Case {
        u32 op;
        u16 index;
        i16 code;
        i16 value;
        int key;  // expected element and new current
    } cases[] = {
        {TGT_LIST_TAIL, 0, EC_NONE, 0, 4},      {TGT_LIST_CURRENT, 0, EC_NONE, 0, 4},
        {TGT_LIST_HEAD, 0, EC_NONE, 0, 1},      {TGT_LIST_NTH, 3, EC_NONE, 0, 3},
        {TGT_LIST_NTH, 0, EC_NONE, 0, 1},       {TGT_LIST_NTH, 1, EC_NONE, 0, 1},
        {TGT_LIST_NTH, 4, EC_NONE, 0, 4},       {TGT_LIST_NTH, 5, EC_PARAMETER, EV_OUT_OF_RANGE, 4},
        {TGT_LIST_INSERT_BEFORE, 0, EC_PARAMETER, EV_OUT_OF_RANGE, 4},
    };
    for (const Case &c : cases) {
        // Resetting out to -1 makes a stale copy from an earlier case visible on success.
        out = {-1, -1};
        EXPECT_EQ(Get(c.op, c.index, &out), c.code) << "op " << c.op << " index " << c.index;
        EXPECT_EQ(value, c.value);
        if (c.code == EC_NONE) {
            EXPECT_EQ(out.key, c.key);
        }
        EXPECT_EQ(CurrentKey(), c.key);
    }
}

TEST_F(ListTest, CopiesOutStayInsideBufferAndElement) {
    // A 16-byte element is stored so that each copy-out case can be compared against room sizes on
    // either side of it.
    const unsigned char element[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TgtListRequest in{TGT_LIST_TAIL, const_cast<unsigned char *>(element), sizeof element, nullptr, 0};
    ASSERT_EQ(TgtListAdd(&list, &in, &value), EC_NONE);
    const int key = 0x04030201;  // the element's first four bytes as a key

    struct Case {
        const char *what;
        u32 op;
        u32 room;
        u32 copied;
    } cases[] = {
        {"head, small buffer", TGT_LIST_HEAD, 4, 4},
        {"nth, size above the element", TGT_LIST_NTH, 40, 16},
        {"current, exact", TGT_LIST_CURRENT, 16, 16},
        {"search from tail, small", TGT_LIST_SEARCH_FROM_TAIL, 6, 6},
        {"search from head, large", TGT_LIST_SEARCH_FROM_HEAD, 64, 16},
    };
    // The search cases pass &key, so compare must read a bare int. The get cases receive the same
    // key pointer and index 1, which for NTH names the only element.
    list.pfCompare = &CompareKey;
    for (const Case &c : cases) {
        unsigned char buffer[64];
        // The 0xAA fill shows any byte written past the copied length.
        std::memset(buffer, 0xAA, sizeof buffer);
        TgtListRequest r{c.op, buffer, c.room, &key, 1};
        // Operation codes from TGT_LIST_SEARCH_FROM_HEAD upward go to TgtListSearch; the others go
        // to TgtListGet.
        const i16 code = c.op >= TGT_LIST_SEARCH_FROM_HEAD ? TgtListSearch(&list, &r, &value)
                                                            : TgtListGet(&list, &r, &value);
        ASSERT_EQ(code, EC_NONE) << c.what;
        EXPECT_EQ(r.u32Size, 16u) << c.what << ": the element's size is reported";
        // Exactly the smaller of room and element size is copied. For example, room 6 copies 6
        // bytes and room 40 copies 16, while u32Size always reports 16.
        EXPECT_EQ(std::memcmp(buffer, element, c.copied), 0) << c.what;
        for (u32 i = c.copied; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAA) << c.what << " byte " << i;
    }

    unsigned char small[8];
    // A get with zero room is an invalid value rather than a size error.
    TgtListRequest zero{TGT_LIST_HEAD, small, 0, nullptr, 0};
    EXPECT_EQ(TgtListGet(&list, &zero, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_INVALID_VALUE);
    // Removing into an 8-byte buffer fails as out of range, reports the element's 16 bytes, and
    // leaves the element in place.
    TgtListRequest shortRemove{TGT_LIST_HEAD, small, sizeof small, nullptr, 0};
    EXPECT_EQ(TgtListRemove(&list, &shortRemove, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);
    EXPECT_EQ(shortRemove.u32Size, 16u);
    EXPECT_EQ(list.u16Count, 1) << "an element too large for the buffer stays in the list";
}

TEST_F(ListTest, SearchFromEitherEnd) {
    Item out{};
    const int key = 2;
    TgtListRequest r{TGT_LIST_SEARCH_FROM_HEAD, &out, sizeof out, &key, 0};
    list.pfCompare = nullptr;
    // The missing compare function is reported even though the list is also empty, so that check
    // comes first.
    EXPECT_EQ(TgtListSearch(&list, &r, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL) << "no compare function";
    list.pfCompare = &CompareKey;
    EXPECT_EQ(TgtListSearch(&list, &r, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_LIST_IS_EMPTY);

    // Keys 2 appear twice, with tags 1 and 2. A search from the head finds tag 1, a search from
    // the tail finds tag 2, and the match becomes current each time.
    for (Item it : {Item{1, 0}, Item{2, 1}, Item{3, 0}, Item{2, 2}, Item{4, 0}}) ASSERT_EQ(Add(TGT_LIST_TAIL, it), EC_NONE);
    ASSERT_EQ(TgtListSearch(&list, &r, &value), EC_NONE);
    EXPECT_EQ(out.tag, 1);
    EXPECT_EQ(static_cast<Item *>(list.psCurrent->pvData)->tag, 1);
    r.u32Operation = TGT_LIST_SEARCH_FROM_TAIL;
    ASSERT_EQ(TgtListSearch(&list, &r, &value), EC_NONE);
    EXPECT_EQ(out.tag, 2);
    EXPECT_EQ(static_cast<Item *>(list.psCurrent->pvData)->tag, 2);

    const int none = 9;
    r.pvKey = &none;
    // Key 9 matches nothing, and the failed search leaves the head as current.
    EXPECT_EQ(TgtListSearch(&list, &r, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_NOT_FOUND);
    EXPECT_EQ(list.psCurrent, list.psHead) << "no match leaves the head current";
    // NTH is not a search operation and is refused as out of range.
    r.u32Operation = TGT_LIST_NTH;
    EXPECT_EQ(TgtListSearch(&list, &r, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);
}

TEST_F(ListTest, RemoveKeepsLinksAndCurrent) {
    Item out{};
    TgtListRequest r{TGT_LIST_HEAD, &out, sizeof out, nullptr, 0};
    // Removing from an empty list fails before any key or operation is used.
    EXPECT_EQ(TgtListRemove(&list, &r, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_LIST_IS_EMPTY);

    for (int k = 1; k <= 5; ++k) ASSERT_EQ(Add(TGT_LIST_TAIL, {k, 0}), EC_NONE);
    // Steps run in order on keys 1 to 5, optionally moving current by a search first. Removing
    // current 3 makes its successor 4 current. Removing current 5 at the tail falls back to its
    // predecessor 4. Removing the head while it is current moves current to 2. Removing tail 4
    // while 2 is current leaves 2 current.
    struct Step {
        u32 op;
        int key;          // 0: no key
        int moveCurrent;  // get this key first (0: leave)
        int removed;
        int current;      // after
        std::vector<int> keys;
    } steps[] = {
        {TGT_LIST_CURRENT, 0, 3, 3, 4, {1, 2, 4, 5}},  // successor takes over
        {TGT_LIST_CURRENT, 0, 5, 5, 4, {1, 2, 4}},     // at the tail, the predecessor
        {TGT_LIST_HEAD, 0, 1, 1, 2, {2, 4}},           // current head: its neighbour
        {TGT_LIST_TAIL, 0, 0, 4, 2, {2}},              // current elsewhere stays
    };
    for (const Step &s : steps) {
        if (s.moveCurrent) {
            const int k = s.moveCurrent;
            list.pfCompare = &CompareKey;
            TgtListRequest find{TGT_LIST_SEARCH_FROM_HEAD, &out, sizeof out, &k, 0};
            ASSERT_EQ(TgtListSearch(&list, &find, &value), EC_NONE);
        }
        r = {s.op, &out, sizeof out, nullptr, 0};
        ASSERT_EQ(TgtListRemove(&list, &r, &value), EC_NONE) << "removing " << s.removed;
        EXPECT_EQ(out.key, s.removed);
        // The size written back is that of the removed element, which here is sizeof(Item).
        EXPECT_EQ(r.u32Size, sizeof(Item));
        EXPECT_EQ(CurrentKey(), s.current);
        EXPECT_EQ(Keys(), s.keys);
    }

    // By key: a miss keeps current, a hit on the only element empties the list.
    const int miss = 42, hit = 2;
    // A key in the request selects the element by key even though the operation is HEAD. pfCompare
    // is still CompareKey from the steps. A miss gives EV_NOT_FOUND and leaves current on 2.
    r = {TGT_LIST_HEAD, &out, sizeof out, &miss, 0};
    EXPECT_EQ(TgtListRemove(&list, &r, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_NOT_FOUND);
    EXPECT_EQ(CurrentKey(), 2);
    r = {TGT_LIST_HEAD, &out, sizeof out, &hit, 0};
    ASSERT_EQ(TgtListRemove(&list, &r, &value), EC_NONE);
    // A hit rewrites the request to TGT_LIST_CURRENT with no key. Removing the only element then
    // empties every pointer.
    EXPECT_EQ(r.u32Operation, static_cast<u32>(TGT_LIST_CURRENT));
    EXPECT_EQ(r.pvKey, nullptr);
    EXPECT_EQ(list.u16Count, 0);
    EXPECT_EQ(list.psHead, nullptr);
    EXPECT_EQ(list.psTail, nullptr);
    EXPECT_EQ(list.psCurrent, nullptr);
}

TEST_F(ListTest, SortOrdersAndRelinks) {
    Item dummy{};
    // Sorting an empty list is refused with EV_LIST_IS_EMPTY.
    EXPECT_EQ(TgtListSort(&list, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_LIST_IS_EMPTY);

    // The fixed seed 7 makes the 300 keys in 0 to 49 the same on every run, with many duplicates.
    std::mt19937 rng(7);
    std::vector<int> random(300);
    for (int &k : random) k = static_cast<int>(rng() % 50);
    const std::vector<std::vector<int>> inputs = {
        {3, 1, 2}, {1}, {1, 2, 3, 4}, {9, 7, 5, 3, 1}, {2, 2, 1, 1, 3, 3}, {5, 1, 4, 2, 3, 0}, random,
    };
    for (const auto &in : inputs) {
        // A maximum of 1000 leaves room for the 300 random keys.
        Reset(1000, &CompareItems);
        for (int k : in) ASSERT_EQ(Add(TGT_LIST_TAIL, {k, 0}), EC_NONE);
        // The get makes the head current, so the sort must keep a known node current.
        ASSERT_EQ(Get(TGT_LIST_HEAD, 0, &dummy), EC_NONE);
        const TgtListNode *current = list.psCurrent;
        ASSERT_EQ(TgtListSort(&list, &value), EC_NONE);
        std::vector<int> expected = in;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Keys(), expected);
        // Comparing node pointers rather than keys checks that the same node is still current
        // after relinking.
        EXPECT_EQ(list.psCurrent, current) << "the current element is kept";
    }

    // A null compare function is caught on a non-empty list with EV_PARAM_NULL.
    list.pfCompare = nullptr;
    EXPECT_EQ(TgtListSort(&list, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
}

TEST_F(ListTest, SortWithAContradictoryCompareEndsWithEveryElement) {
    // A compare that always returns -1 is contradictory. The sort's return code is ignored; only
    // the outcome is checked, which is all 20 keys with consistent links.
    Reset(100, [](const void *, const void *) -> i16 { return -1; });
    for (int k = 0; k < 20; ++k) ASSERT_EQ(Add(TGT_LIST_TAIL, {k, 0}), EC_NONE);
    TgtListSort(&list, &value);
    std::vector<int> keys = Keys();
    std::sort(keys.begin(), keys.end());
    std::vector<int> all(20);
    for (int k = 0; k < 20; ++k) all[k] = k;
    EXPECT_EQ(keys, all);
}

TEST_F(ListTest, DestroyLeavesAnEmptyUsableList) {
    for (int k = 0; k < 5; ++k) ASSERT_EQ(Add(TGT_LIST_TAIL, {k, 0}), EC_NONE);
    Item out{};
    // Making the tail current first means destroy has to clear a non-null current.
    ASSERT_EQ(Get(TGT_LIST_TAIL, 0, &out), EC_NONE);
    ASSERT_EQ(TgtListDestroy(&list, &value), EC_NONE);
    EXPECT_EQ(list.u16Count, 0);
    EXPECT_EQ(list.psHead, nullptr);
    EXPECT_EQ(list.psTail, nullptr);
    EXPECT_EQ(list.psCurrent, nullptr);
    // Destroy empties the list but keeps the compare function in the record.
    EXPECT_EQ(list.pfCompare, &CompareItems);

    // Reads refuse; adding starts afresh without touching freed nodes.
    EXPECT_EQ(Get(TGT_LIST_CURRENT, 0, &out), EC_PARAMETER);
    EXPECT_EQ(value, EV_LIST_IS_EMPTY);
    ASSERT_EQ(Add(TGT_LIST_TAIL, {9, 0}), EC_NONE);
    EXPECT_EQ(Keys(), std::vector<int>{9});
    EXPECT_EQ(CurrentKey(), 9);
}

}  // namespace
