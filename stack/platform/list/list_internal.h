// Helpers shared by the list's source files.
#pragma once

#include "kalvor/tgt_list.h"

namespace tgt::list {

// The first node from the head whose compare with the key gives 0; null when
// none matches or the list has no compare function.
TgtListNode *FindFromHead(const TgtListRecord *list, const void *key);

// True when compare puts a before b.
inline bool Before(const TgtListRecord *list, const TgtListNode *a, const TgtListNode *b) {
    return list->pfCompare(a->pvData, b->pvData) < 0;
}

}  // namespace tgt::list
