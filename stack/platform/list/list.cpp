// Bounded doubly linked lists of copied elements: create, add, insert, get,
// search, remove, destroy. The caller owns the record; nodes and element
// copies are the list's. Not thread-safe: a list is guarded by its user.
// Nodes come from the layer's allocator, like every block of the library.
#include <cstring>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_core.h"
#include "kalvor/tgt_list.h"
#include "platform/list/list_internal.h"

namespace {

// Stores the detail value through value and hands back the code, so a failure reads as one return
// statement; every caller has already checked that value is not null.
i16 Fail(i16 *value, i16 code, i16 ev) {
    *value = ev;
    return code;
}

// Copies size bytes of the caller's element into a block of the list's own, so the caller's buffer
// can be reused at once. When the second allocation fails the node is freed again, so a failed add
// or insert holds nothing. The links are left for the caller to set.
TgtListNode *NewNode(const void *data, u32 size) {
    auto *node = static_cast<TgtListNode *>(TgtAllocMem(1, sizeof(TgtListNode), nullptr));
    if (!node) return nullptr;
    node->pvData = TgtAllocMem(1, size, nullptr);
    if (!node->pvData) {
        TgtFreeMem(node, nullptr);
        return nullptr;
    }
    std::memcpy(node->pvData, data, size);
    node->u32Size = size;
    return node;
}

// The element copy goes first, because it is reached through the node.
void FreeNode(TgtListNode *node) {
    TgtFreeMem(node->pvData, nullptr);
    TgtFreeMem(node, nullptr);
}

// Copies an element out into a buffer of `room` bytes, never past either.
void CopyOut(const TgtListNode *node, TgtListRequest *req, u32 room) {
    // Copies at most room bytes but always reports the element's full size. For example, with room
    // 8 and a 12-byte element, 8 bytes are copied and u32Size becomes 12, so a caller can tell the
    // copy was cut.
    u32 n = room < node->u32Size ? room : node->u32Size;
    std::memcpy(req->pvData, node->pvData, n);
    req->u32Size = node->u32Size;
}

// Shared checks of add and insert; returns 0 or the failure code.
i16 CheckNewElement(TgtListRecord *list, TgtListRequest *req, i16 *value, i16 limitCode) {
    // The sum is taken in u32 so that a count of 65535 cannot wrap to 0 and pass. For example,
    // with maximum 3 and count 3, 4 > 3 refuses the element with the caller's own code and
    // EV_MAX_LIMIT.
    if (static_cast<u32>(list->u16Count) + 1 > list->u16Maximum)
        return Fail(value, limitCode, EV_MAX_LIMIT);
    if (!req || !req->pvData || req->u32Size == 0) return Fail(value, EC_PARAMETER, EV_PARAM_NULL);
    return EC_NONE;
}

// The first element is also made current, so an insert right after it has an anchor.
void MakeOnly(TgtListRecord *list, TgtListNode *node) {
    node->psPrevious = node->psNext = nullptr;
    list->psHead = list->psTail = list->psCurrent = node;
    list->u16Count = 1;
}

// When the anchor is the head, the new node becomes the head. The current element is left
// unchanged.
void LinkBefore(TgtListRecord *list, TgtListNode *at, TgtListNode *node) {
    node->psNext = at;
    node->psPrevious = at->psPrevious;
    if (at->psPrevious) at->psPrevious->psNext = node;
    else list->psHead = node;
    at->psPrevious = node;
}

// When the anchor is the tail, the new node becomes the tail.
void LinkAfter(TgtListRecord *list, TgtListNode *at, TgtListNode *node) {
    node->psPrevious = at;
    node->psNext = at->psNext;
    if (at->psNext) at->psNext->psPrevious = node;
    else list->psTail = node;
    at->psNext = node;
}

}  // namespace

namespace tgt::list {

// The first node from the head whose compare with the key gives 0.
TgtListNode *FindFromHead(const TgtListRecord *list, const void *key) {
    // With no compare function nothing can match, so there is no walk.
    if (!list->pfCompare) return nullptr;
    for (TgtListNode *n = list->psHead; n; n = n->psNext)
        if (list->pfCompare(n->pvData, key) == 0) return n;
    return nullptr;
}

}  // namespace tgt::list

// Only resets the links and the count; u16Maximum must already be set by the caller, and pfCompare
// is left as the caller set it.
i16 TgtCreateList(TgtListRecord *psList, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psList->u16Maximum == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    psList->u16Count = 0;
    psList->psCurrent = psList->psHead = psList->psTail = nullptr;
    return EC_NONE;
}

// Copies the request's element into a new node and links it before or after
// the anchor (an empty list just gets it as its only element).
static i16 LinkNew(TgtListRecord *psList, const TgtListRequest *psRequest, TgtListNode *anchor, bool before,
            i16 *pi16ErrorValue) {
    // The copy is made before any link changes, so running out of memory leaves the list as it
    // was.
    TgtListNode *node = NewNode(psRequest->pvData, psRequest->u32Size);
    if (!node) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    // An empty list ignores the anchor and before; MakeOnly sets the count to 1 itself.
    if (!psList->psHead) {
        MakeOnly(psList, node);
        return EC_NONE;
    }
    if (before) LinkBefore(psList, anchor, node);
    else LinkAfter(psList, anchor, node);
    psList->u16Count++;
    return EC_NONE;
}

i16 TgtListAdd(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (i16 rc = CheckNewElement(psList, psRequest, pi16ErrorValue, EC_LIST_ADD)) return rc;
    const u32 op = psRequest->u32Operation;
    if (op != TGT_LIST_HEAD && op != TGT_LIST_TAIL) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);

    // HEAD links before the head and TAIL after the tail; the current element stays where it was.
    return LinkNew(psList, psRequest, op == TGT_LIST_HEAD ? psList->psHead : psList->psTail, op == TGT_LIST_HEAD,
                   pi16ErrorValue);
}

i16 TgtListInsert(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (i16 rc = CheckNewElement(psList, psRequest, pi16ErrorValue, EC_LIST_INSERT)) return rc;
    const u32 op = psRequest->u32Operation;
    if (op != TGT_LIST_INSERT_BEFORE && op != TGT_LIST_INSERT_AFTER)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    // A non-empty list without a current element has no place to insert at;
    // treating it as empty would drop the elements it holds.
    if (psList->psHead && !psList->psCurrent) return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_FOUND);

    // Before or after the current element; on an empty list the current pointer is null, but
    // LinkNew never uses it there.
    return LinkNew(psList, psRequest, psList->psCurrent, op == TGT_LIST_INSERT_BEFORE, pi16ErrorValue);
}

i16 TgtListGet(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList || !psRequest) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (!psList->psHead) return Fail(pi16ErrorValue, EC_PARAMETER, EV_LIST_IS_EMPTY);
    if (!psRequest->pvData) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    const u32 room = psRequest->u32Size;
    if (room == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    TgtListNode *node = nullptr;
    switch (psRequest->u32Operation) {
    case TGT_LIST_HEAD: node = psList->psHead; break;
    case TGT_LIST_TAIL: node = psList->psTail; break;
    case TGT_LIST_CURRENT:
        node = psList->psCurrent;
        if (!node) return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_FOUND);
        break;
    case TGT_LIST_NTH: {
        // Positions count from 1; index 0 passes this check and, like index 1, yields the head.
        // For example, with 3 elements, index 2 walks once from the head, and index 4 is refused.
        if (psRequest->u16Index > psList->u16Count) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
        node = psList->psHead;
        for (u32 pos = 1; pos < psRequest->u16Index && node->psNext; ++pos) node = node->psNext;
        break;
    }
    default: return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    }
    // The element read becomes current, so a later insert or remove of the current element acts on
    // it.
    psList->psCurrent = node;
    CopyOut(node, psRequest, room);
    return EC_NONE;
}

i16 TgtListSearch(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList || !psList->pfCompare || !psRequest || !psRequest->pvKey)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (!psList->psHead) return Fail(pi16ErrorValue, EC_PARAMETER, EV_LIST_IS_EMPTY);
    if (!psRequest->pvData) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    const u32 room = psRequest->u32Size;
    if (room == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    TgtListNode *found = nullptr;
    if (psRequest->u32Operation == TGT_LIST_SEARCH_FROM_HEAD) {
        found = tgt::list::FindFromHead(psList, psRequest->pvKey);
    } else if (psRequest->u32Operation == TGT_LIST_SEARCH_FROM_TAIL) {
        // Stops at the first match from the tail, which is the last matching element in list
        // order.
        for (TgtListNode *n = psList->psTail; n && !found; n = n->psPrevious)
            if (psList->pfCompare(n->pvData, psRequest->pvKey) == 0) found = n;
    } else {
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    }
    if (!found) {
        // A failed search leaves the head as current, not the previous current element.
        psList->psCurrent = psList->psHead;
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_FOUND);
    }
    psList->psCurrent = found;
    CopyOut(found, psRequest, room);
    return EC_NONE;
}

i16 TgtListRemove(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList || !psRequest) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (!psList->psHead) return Fail(pi16ErrorValue, EC_PARAMETER, EV_LIST_IS_EMPTY);
    if (!psRequest->pvData) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psRequest->u32Size == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    // A key turns this into a remove of the first match from the head. The request is rewritten to
    // TGT_LIST_CURRENT with the key cleared, and the caller sees that change.
    if (psRequest->pvKey) {
        TgtListNode *match = tgt::list::FindFromHead(psList, psRequest->pvKey);
        if (!match) return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_FOUND);
        psList->psCurrent = match;
        psRequest->u32Operation = TGT_LIST_CURRENT;
        psRequest->pvKey = nullptr;
    }

    TgtListNode *node = nullptr;
    switch (psRequest->u32Operation) {
    case TGT_LIST_HEAD: node = psList->psHead; break;
    case TGT_LIST_TAIL: node = psList->psTail; break;
    case TGT_LIST_CURRENT:
        node = psList->psCurrent;
        if (!node) return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_FOUND);
        break;
    default: return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    }
    // The element leaves the list only when the caller can take all of it.
    if (psRequest->u32Size < node->u32Size) {
        // The required size is written back so the caller can retry with a large enough buffer.
        psRequest->u32Size = node->u32Size;
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    }

    // Removing any other element leaves current as it was; removing the only element leaves
    // current null.
    if (psList->psCurrent == node) {
        // The successor takes over, or the predecessor at the tail.
        psList->psCurrent = node->psNext ? node->psNext : node->psPrevious;
    }
    // Unlinks the node on both sides, moving the head or tail when the node was at an end.
    if (node->psPrevious) node->psPrevious->psNext = node->psNext;
    else psList->psHead = node->psNext;
    if (node->psNext) node->psNext->psPrevious = node->psPrevious;
    else psList->psTail = node->psPrevious;

    // Copied out before the free; the size check above guarantees the whole element fits.
    CopyOut(node, psRequest, node->u32Size);
    psList->u16Count--;
    FreeNode(node);
    return EC_NONE;
}

// Frees every node and its copy. The record's maximum and compare function are kept, so the list
// can take new elements without another create.
i16 TgtListDestroy(TgtListRecord *psList, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    TgtListNode *n = psList->psHead;
    while (n) {
        // The next link is read before the node is freed.
        TgtListNode *next = n->psNext;
        FreeNode(n);
        n = next;
    }
    // Nothing may point at freed nodes afterwards.
    psList->psHead = psList->psTail = psList->psCurrent = nullptr;
    psList->u16Count = 0;
    return EC_NONE;
}
