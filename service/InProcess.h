// The service linked into a host program instead of loaded as a module. Each
// Construct does what loading the module does (a fresh instance, design not
// yet detected), each Destroy what unloading does; the host drives the
// instance through the same entry table.
#pragma once

#include <platform/Object.h>

class Quelbor;

namespace inprocess {

void Construct();
void Destroy();
const OEntry* EntryTable();

// The constructed instance, for tests that read or set what never shows on a
// connection (pending values, ramp frames, an engine snapshot); nullptr when
// none is constructed.
Quelbor* Instance();

}  // namespace inprocess
