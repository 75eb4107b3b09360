// Number to text lookups over the two error tables.
#include "api/error_tables.h"

namespace {

void Lookup(ErrorTextRequest *request, const kalvor::ErrorTableRow *table, std::size_t size,
            const char *invalidName, const char *invalidText) {
    // A null request is refused silently rather than dereferenced.
    if (request == nullptr) return;
    request->pcErrorName = invalidName;
    request->pcErrorDescription = invalidText;
    if (request->i16ErrorNumber > 0) return;  // an OS error number, never in a table
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].number == request->i16ErrorNumber) {
            request->pcErrorName = table[i].name;
            request->pcErrorDescription = table[i].description;
            return;
        }
    }
}

}  // namespace

KALVOR_EXPORT void KalvorErrorCodeString(ErrorTextRequest *psErrorCodeDes) {
    Lookup(psErrorCodeDes, kalvor::ErrorCodeTable, kalvor::ErrorCodeTableSize, "INVALID_ERRORCODE",
           "Invalid, os related errorcode");
}

KALVOR_EXPORT void KalvorErrorValueString(ErrorTextRequest *psErrorValueDes) {
    Lookup(psErrorValueDes, kalvor::ErrorValueTable, kalvor::ErrorValueTableSize, "INVALID_ERRORVALUE",
           "Invalid, os related errorvalue");
}
