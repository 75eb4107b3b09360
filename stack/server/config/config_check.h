// The server configuration check, shared by the check before a load and the
// load's own check of its copies.
#pragma once

#include "kalvor/kalvor_records.h"

// What a point-list entry of a type is, for the check's rules; None for a
// type the server does not serve.
enum class ServerPointKind : u8 { None, Monitor, Counter, Protection, Command, Parameter };
ServerPointKind ServerPointKindOf(u32 u32TypeId);

// Checks the server part field by field; the first failure ends the check
// with its code and value. Reads the records only.
i16 ServerCheckConfig(const ServerConfig &sConfig, i16 *pi16ErrorValue);
