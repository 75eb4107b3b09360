/* The public headers must compile as plain C: the program and other
   applications may be written in C. */
#include "kalvor/kalvor_types.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_records.h"

int kalvor_header_c_check(void) { return (int)sizeof(StackConfig); }
