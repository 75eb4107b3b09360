/* Platform layer: bounded doubly linked lists of copied elements.
 *
 * The list copies each element in on insertion and out on reading and
 * removal. It keeps a current element that reads and insertions move or use,
 * searches with a caller-supplied compare function and can sort itself.
 *
 * Error convention as in every Tgt call: a null value pointer gives
 * EC_ERROR_VALUE_NULL; otherwise the value is set to 0 first, and a null list
 * or request gives EC_PARAMETER / EV_PARAM_NULL.
 *
 * Copying out (get, search, remove): the request's u32Size is read as the
 * room of the data buffer, so no copy ever writes past it or reads past the
 * element. Get and search copy min(room, element size) bytes; remove needs
 * room for the whole element (else EC_PARAMETER / EV_OUT_OF_RANGE and nothing
 * is removed). A room of 0 gives EC_PARAMETER / EV_INVALID_VALUE. On success
 * u32Size is set to the element's size. */
#ifndef KALVOR_TGT_LIST_H
#define KALVOR_TGT_LIST_H

#include "kalvor/kalvor_types.h"

/* compare(element, key or other element): 0 = equal, negative (-1) = the first
 * comes before the second. */
typedef i16 (*TgtListCompare)(const void *pvElement, const void *pvOther);

/* A node, allocated and owned by the list. */
typedef struct TgtListNode {
    void *pvData;                 /* the element's copy */
    u32 u32Size;                  /* its size in bytes */
    struct TgtListNode *psPrevious;
    struct TgtListNode *psNext;
} TgtListNode;

/* The list itself, owned by the caller. */
typedef struct TgtListRecord {
    u16 u16Count;                 /* elements in the list */
    u16 u16Maximum;               /* most elements allowed, not 0 */
    TgtListNode *psCurrent;
    TgtListNode *psHead;
    TgtListNode *psTail;
    TgtListCompare pfCompare;     /* set by the caller */
} TgtListRecord;

/* Operations of a request. */
enum TgtListOperation {
    TGT_LIST_HEAD = 0,
    TGT_LIST_TAIL = 1,
    TGT_LIST_CURRENT = 2,
    TGT_LIST_INSERT_BEFORE = 3,
    TGT_LIST_INSERT_AFTER = 4,
    TGT_LIST_NTH = 5,
    TGT_LIST_SEARCH_FROM_HEAD = 7,
    TGT_LIST_SEARCH_FROM_TAIL = 8
};

typedef struct TgtListRequest {
    u32 u32Operation;
    void *pvData;        /* element to copy in, or buffer to copy out to */
    u32 u32Size;         /* in: element size (add, insert) or buffer room; out: element size */
    const void *pvKey;   /* search key handed to compare */
    u16 u16Index;        /* 1-based position for TGT_LIST_NTH */
} TgtListRequest;

KALVOR_LAYOUT_ASSERT(sizeof(TgtListNode) == 32, "TgtListNode layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtListRecord) == 40, "TgtListRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtListRecord, psCurrent) == 8, "TgtListRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtListRecord, pfCompare) == 32, "TgtListRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtListRequest) == 40, "TgtListRequest layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtListRequest, u32Size) == 16, "TgtListRequest layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtListRequest, u16Index) == 32, "TgtListRequest layout");

/* Empties the record (count 0, no nodes); the maximum and compare are kept. */
KALVOR_EXPORT i16 TgtCreateList(TgtListRecord *psList, i16 *pi16ErrorValue);
/* Copies the element in at the head or the tail. Add and insert take their
 * node from TgtAllocMem: without memory, EC_MEMORY / EV_OUT_OF_MEMORY and the
 * list as it was. Removals and clears need no memory. */
KALVOR_EXPORT i16 TgtListAdd(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue);
/* Copies the element in before or after the current element. */
KALVOR_EXPORT i16 TgtListInsert(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue);
/* Copies out the head, tail, current or n-th element. */
KALVOR_EXPORT i16 TgtListGet(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue);
/* Finds the element that compares equal to the key and copies it out. */
KALVOR_EXPORT i16 TgtListSearch(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue);
/* Unlinks the head, tail, current or the key's match, copies it out, frees it. */
KALVOR_EXPORT i16 TgtListRemove(TgtListRecord *psList, TgtListRequest *psRequest, i16 *pi16ErrorValue);
/* Sorts ascending with compare; the current element stays current. */
KALVOR_EXPORT i16 TgtListSort(TgtListRecord *psList, i16 *pi16ErrorValue);
/* Frees every node and leaves an empty list (maximum and compare kept). */
KALVOR_EXPORT i16 TgtListDestroy(TgtListRecord *psList, i16 *pi16ErrorValue);

#endif
