/*
 * Each instance the host constructs travels as the message context, and Context casts it back, so
 * one entry table serves every instance in the process.
 */
#include "service/InProcess.h"

#include "service/EntryTable.h"

namespace inprocess {
namespace {

Quelbor& Context(const OMessage& msg) { return *static_cast<Quelbor*>(msg.context); }

}  // namespace

Quelbor* Construct(const design::Detection& detection) { return new Quelbor(detection); }

void Destroy(Quelbor* instance) { delete instance; }

const OEntry* EntryTable() { return EntryTableOf<Context>::kTable; }

}  // namespace inprocess
