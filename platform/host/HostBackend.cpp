// The installed backend, and the one used when none is: it answers as a robot
// without a system would, so a stray platform call fails instead of crashing.
#include "HostBackend.h"

#include <cstdio>

namespace qhost {
namespace {

class NoSystem final : public Backend {
 public:
  ObjectId ObjectIdForNewObject() override { return 1; }
  OStatus RegisterServiceEntry(const EntryRef&, const char*) override { return oFAIL; }
  OStatus CleanUpServiceEntriesOf(ObjectId) override { return oFAIL; }
  void ReturnToSystem() override {}
  void LifecycleStatus(ObjectId, SystemEventKind, OStatus) override {}
  OStatus GetRobotDesign(char* name, size_t size) override {
    if (size > 0) name[0] = '\0';
    return oFAIL;
  }
  OStatus OpenPrimitive(const char*, PrimitiveId* id) override {
    *id = kInvalidPrimitiveId;
    return oFAIL;
  }
  OStatus NewCommandVectorData(uint32_t, RegionId*, OCommandVectorData** vector) override {
    *vector = nullptr;
    return oFAIL;
  }
  OStatus Gain(GainCall, PrimitiveId, const uint16_t*) override { return oFAIL; }
  OStatus ReadJointValue(PrimitiveId, int32_t word[4]) override {
    for (int i = 0; i < 4; ++i) word[i] = 0;
    return oFAIL;
  }
  void Log(int, const char* text, size_t length) override { std::fwrite(text, 1, length, stderr); }
  void Notified(HostConnection&, RCRegion* region) override { region->RemoveReference(); }
  void Discarded(HostConnection&, int) override {}
  void ReadyReply(HostConnection&, int32_t) override {}
  bool MapRobotPath(const char*, std::string*) override { return false; }
  bool NewMemoryFails(size_t) override { return false; }
};

NoSystem noSystem;

}  // namespace

namespace detail {
Backend* installed = &noSystem;
}  // namespace detail

void Install(Backend* backend) { detail::installed = backend != nullptr ? backend : &noSystem; }

}  // namespace qhost
