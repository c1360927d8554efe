// The module's one global service instance and its entry table.
#include "service/EntryTable.h"

namespace {

Quelbor quelbor;

Quelbor& Instance(const OMessage&) { return quelbor; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const OEntry* ObjectEntryTable() {
  return EntryTableOf<Instance>::kTable;
}
