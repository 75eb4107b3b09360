// Sorting a list: a two-way natural merge sort over the next links.
#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_list.h"
#include "platform/list/list_internal.h"

namespace {

// A consistent order needs about log2(count) passes (16 for the largest
// list); the bound only stops a compare that contradicts itself.
constexpr int kMaxPasses = 64;

struct Chain {
    TgtListNode *head = nullptr;
    TgtListNode *tail = nullptr;
    void Append(TgtListNode *n) {
        n->psNext = nullptr;
        if (tail) tail->psNext = n;
        else head = n;
        tail = n;
    }
};

// One pass: merges the runs of the two input chains into two output chains,
// switching output at each run boundary. Returns true when everything went
// into one chain, which is then out[0].
bool MergePass(const TgtListRecord *list, TgtListNode *in[2], Chain out[2]) {
    int o = 0;
    const TgtListNode *last = nullptr;
    while (in[0] || in[1]) {
        TgtListNode *a = in[0];
        TgtListNode *b = in[1];
        const bool ca = a && (!last || !tgt::list::Before(list, a, last));
        const bool cb = b && (!last || !tgt::list::Before(list, b, last));
        int take;
        if (ca && cb) {
            take = tgt::list::Before(list, a, b) ? 0 : 1;  // a tie takes the second chain's
        } else if (ca || cb) {
            take = ca ? 0 : 1;
        } else {
            take = (a && b) ? (tgt::list::Before(list, a, b) ? 0 : 1) : (a ? 0 : 1);
            o ^= 1;  // a new run starts on the other output
        }
        TgtListNode *n = in[take];
        in[take] = n->psNext;
        out[o].Append(n);
        last = n;
    }
    if (!out[0].head) {
        out[0] = out[1];
        out[1] = Chain{};
    }
    return !out[1].head;
}

}  // namespace

i16 TgtListSort(TgtListRecord *psList, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    if (!psList->psHead) {
        *pi16ErrorValue = EV_LIST_IS_EMPTY;
        return EC_PARAMETER;
    }
    if (!psList->pfCompare) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }

    TgtListNode *in[2] = {psList->psHead, nullptr};
    Chain out[2];
    bool sorted = false;
    for (int pass = 0; pass < kMaxPasses && !sorted; ++pass) {
        out[0] = out[1] = Chain{};
        sorted = MergePass(psList, in, out);
        in[0] = out[0].head;
        in[1] = out[1].head;
    }
    if (!sorted) {
        // Keep every element, in whatever order the last pass left them.
        if (out[0].tail) out[0].tail->psNext = out[1].head;
    }

    // Rebuild the previous links and the tail; current stays the same node.
    psList->psHead = out[0].head;
    TgtListNode *prev = nullptr;
    for (TgtListNode *n = psList->psHead; n; n = n->psNext) {
        n->psPrevious = prev;
        prev = n;
    }
    psList->psTail = prev;
    if (!sorted) {
        *pi16ErrorValue = EV_INVALID_VALUE;
        return EC_PARAMETER;
    }
    return EC_NONE;
}
