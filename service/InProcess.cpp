#include "service/InProcess.h"

#include <optional>

#include "service/EntryTable.h"

namespace inprocess {
namespace {

std::optional<Quelbor> instance;

Quelbor& Current() { return *instance; }

}  // namespace

void Construct() {
  instance.reset();
  // What a fresh load of the module starts from.
  designIndex = 1;
  instance.emplace();
}

void Destroy() { instance.reset(); }

const OEntry* EntryTable() { return EntryTableOf<Current>::kTable; }

Quelbor* Instance() { return instance ? &*instance : nullptr; }

}  // namespace inprocess
