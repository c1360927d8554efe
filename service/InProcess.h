// The service linked into a host program instead of loaded as a module. Each
// Construct does what loading the module does (a fresh instance, its design
// detected), Destroy what unloading does; a process may hold any number of
// instances. The host drives one through the entry table, handing the
// instance over as every message's context.
#pragma once

#include <platform/Object.h>

#include "service/Design.h"

class Quelbor;

namespace inprocess {

Quelbor* Construct(const design::Detection& detection = design::BuiltInDetection());
void Destroy(Quelbor* instance);
const OEntry* EntryTable();

}  // namespace inprocess
