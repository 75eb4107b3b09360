/* The public headers must compile as plain C: the program and other
   applications may be written in C. */
#include "kalvor/kalvor_types.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_records.h"
#include "kalvor/tgt_core.h"
#include "kalvor/tgt_socket.h"
#include "kalvor/tgt_file.h"
#include "kalvor/tgt_list.h"
#include "kalvor/tgt_misc.h"
#include "kalvor/kalvor_api.h"
#include "kalvor/kalvor.h"

int kalvor_header_c_check(void) { return (int)sizeof(StackConfig); }
