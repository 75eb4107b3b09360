/* Everything an application of Kalvor includes: the stack interface with
 * its records and error codes, and the platform layer. */
#ifndef KALVOR_H
#define KALVOR_H

#include "kalvor/kalvor_types.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_records.h"
#include "kalvor/kalvor_api.h"
#include "kalvor/tgt_core.h"
#include "kalvor/tgt_file.h"
#include "kalvor/tgt_list.h"
#include "kalvor/tgt_misc.h"
#include "kalvor/tgt_socket.h"

#endif
