/*
 * Runs a Quelbor inside the test process and plays the host's part: it answers the platform calls
 * the service makes and hands lifecycle, ready and peer messages to the service's entry points as
 * hand-built OMessage words. Construct and Dispose replace the service and the ideal robot
 * together, so one run never sees another's connections, vector memory or angles. Peers connect
 * only once RegisterServiceEntry has seen the last service name, which sets registered_;
 * CleanUpServiceEntriesOf and Dispose clear it again. Boot, Capture and Restore let tests skip a
 * real boot by copying the engine's fields and the robot's angles. EngineFault and MotionPotential
 * are checks that read only the service's state.
 */
#include "ServiceRig.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <platform/CommandVector.h>
#include <platform/Object.h>

namespace rig {
namespace {

// Indexed by Peer, so the order must match that enum; the last entry is the name whose
// registration lets peers connect.
constexpr const char* kServiceName[kNumPeers] = {
    "Quelbor.Joints.OCommandVectorData.S", "Quelbor.CommandedValue.short.S",
    "Quelbor.StartController.byte.S",      "Quelbor.Mover.byte.O",
    "Quelbor.BatchMover.short.O",
};

constexpr const char* kRobotDirectory = "/KD/VEXA/MW/DATA/P/";

// Peer objects are 0x200 to 0x204, apart from kServiceObject (0x100).
ObjectId PeerObject(int i) { return 0x200 + static_cast<ObjectId>(i); }

}  // namespace

ServiceRig::ServiceRig(std::string design, std::string motionDir)
    : design_(std::move(design)), motionDir_(std::move(motionDir)) {
  for (int i = 0; i < kNumPeers; ++i) {
    qhost::HostConnection& c = connection_[static_cast<size_t>(i)];
    c.serviceName = kServiceName[i];
    // Robot, CommandedValue and Start (0 to 2) are connections where the service is the subject;
    // Mover and Batch (3, 4) are ones where it observes.
    c.serviceEnd = i <= static_cast<int>(Peer::kStart) ? qhost::ServiceEnd::kSubject : qhost::ServiceEnd::kObserver;
    c.peer = PeerObject(i);
    c.index = i;
  }
  log_.reserve(64);
  robot_ = sim::MakeIdealRobot();
  qhost::Install(this);
}

ServiceRig::~ServiceRig() {
  // The robot lets go of held regions, then the service's ends detach, and only then are the
  // connections closed and the backend uninstalled.
  robot_->Release();
  service_.reset();  // its ends detach from the connections
  for (qhost::HostConnection& c : connection_) qhost::Disconnect(c);
  qhost::Install(nullptr);
}

Quelbor& ServiceRig::Construct() {
  // The earlier service, its connections and its vector memory go first, so the new service starts
  // from nothing.
  Dispose();
  // A fresh load: detection has not run yet.
  designIndex = 1;
  service_ = std::make_unique<Quelbor>();
  return *service_;
}

void ServiceRig::Dispose() {
  robot_->Release();
  service_.reset();
  vectorMemory_.clear();  // no region over it is left
  for (qhost::HostConnection& c : connection_) qhost::Disconnect(c);
  // Without this, the next Init would connect peers to a service that has not registered.
  registered_ = false;
  robot_ = sim::MakeIdealRobot();
}

void ServiceRig::Lifecycle(SystemEventKind kind) {
  OMessage msg;
  // The event kind travels both in the first word and in the SystemEvent.
  msg.word[0] = static_cast<uint32_t>(kind);
  service_->DispatchLifecycle(SystemEvent(kind, msg));
}

void ServiceRig::Init() {
  Lifecycle(SystemEventKind::Init);
  // If the init did not register the service, for example after a destroy, ConnectPeers does
  // nothing and no peer connects.
  ConnectPeers();
}
void ServiceRig::Start() { Lifecycle(SystemEventKind::Start); }
void ServiceRig::Stop() { Lifecycle(SystemEventKind::Stop); }
void ServiceRig::Destroy() { Lifecycle(SystemEventKind::Destroy); }

void ServiceRig::ConnectPeers() {
  if (!registered_) return;
  for (int i = 0; i < kNumPeers; ++i) {
    qhost::HostConnection& c = connection_[static_cast<size_t>(i)];
    // Connections that are already open are skipped, so a second Init does not connect them twice.
    if (c.end != nullptr) continue;
    OMessage msg;
    msg.word[1] = static_cast<uint32_t>(i);
    msg.word[2] = c.peer;
    msg.body = &c;
    if (c.serviceEnd == qhost::ServiceEnd::kSubject) {
      // Subjects use selectors 4 to 6 and ControlEntry index i. Observers use ConnectEntry index
      // o: Batch (i = 4) gets o = 1 and selector 11.
      msg.word[0] = static_cast<uint32_t>(4 + i);
      service_->ControlEntry(i, &msg);
    } else {
      const int o = i - static_cast<int>(Peer::kMover);
      msg.word[0] = static_cast<uint32_t>(10 + o);
      service_->ConnectEntry(o, &msg);
    }
  }
}

bool ServiceRig::Boot(EngineState* atState) {
  Construct();
  Init();
  Start();
  // A boot is four moves of at most a few hundred frames each.
  for (int cycle = 0; cycle < 10000; ++cycle) {
    const int32_t before = service_->moverState;
    if (!Ready()) return false;
    const int32_t now = service_->moverState;
    // A state is captured only in the cycle where moverState changed into it, after that cycle's
    // Ready. atState is indexed by state number, so it needs room up to QLBR_READY.
    if (now != before && now >= QLBR_GAIN && now <= QLBR_READY && atState != nullptr) {
      atState[now] = Capture();
    }
    if (now == QLBR_READY) return true;
  }
  return false;
}

EngineState ServiceRig::Capture() {
  const Quelbor& q = *service_;
  EngineState s;
  s.moverState = q.moverState;
  s.targetAngle = q.targetAngle;
  s.maxSpeed = q.maxSpeed;
  s.acceleration = q.acceleration;
  s.currentAngle = q.currentAngle;
  s.cruiseSpeed = q.cruiseSpeed;
  s.currentSpeed = q.currentSpeed;
  s.pendingMaxSpeed = q.pendingMaxSpeed;
  s.pendingAcceleration = q.pendingAcceleration;
  s.moveFrames = q.moveFrames;
  s.rampFrames = q.rampFrames;
  s.elapsedFrames = q.elapsedFrames;
  s.accelFrames = q.accelFrames;
  s.decelFrames = q.decelFrames;
  for (const std::string& locator : robot_->Locators()) s.angles.emplace_back(locator, robot_->Angle(locator));
  return s;
}

void ServiceRig::Restore(const EngineState& s) {
  // A real construct, init and start open the primitives and connect the peers; the release then
  // drops whatever start sent the robot before the fields are overwritten.
  Construct();
  Init();
  Start();
  robot_->Release();
  Quelbor& q = *service_;
  q.moverState = s.moverState;
  q.targetAngle = s.targetAngle;
  q.maxSpeed = s.maxSpeed;
  q.acceleration = s.acceleration;
  q.currentAngle = s.currentAngle;
  q.cruiseSpeed = s.cruiseSpeed;
  q.currentSpeed = s.currentSpeed;
  q.pendingMaxSpeed = s.pendingMaxSpeed;
  q.pendingAcceleration = s.pendingAcceleration;
  q.moveFrames = s.moveFrames;
  q.rampFrames = s.rampFrames;
  q.elapsedFrames = s.elapsedFrames;
  q.accelFrames = s.accelFrames;
  q.decelFrames = s.decelFrames;
  for (const auto& [locator, angle] : s.angles) robot_->SetAngle(locator, angle);
  // The robot has signalled ready at least once by now.
  connection_[Index(Peer::kRobot)].ready = true;
}

bool ServiceRig::Ready() {
  qhost::HostConnection& c = connection_[Index(Peer::kRobot)];
  // With no robot connection nothing is applied and no message is sent.
  if (c.end == nullptr) return false;
  // What the robot holds is applied before the service computes its next frames, so it reads the
  // angles those frames produced.
  robot_->Apply();
  OMessage msg;
  msg.word[0] = static_cast<uint32_t>(c.serviceEntry.selector);
  msg.word[1] = static_cast<uint32_t>(kReadyAssert);
  msg.word[2] = c.peer;
  msg.word[3] = static_cast<uint32_t>(c.index);
  msg.body = &c;
  service_->ReadyEntry(0, &msg);
  return true;
}

bool ServiceRig::ReportReady(Peer observer, int32_t command) {
  // Only the two report connections are accepted; their Peer values, 1 and 2, are also their
  // ReadyEntry indices, and the robot uses 0.
  if (observer != Peer::kCommandedValue && observer != Peer::kStart) return false;
  qhost::HostConnection& c = connection_[Index(observer)];
  if (c.end == nullptr) return false;
  OMessage msg;
  msg.word[0] = static_cast<uint32_t>(c.serviceEntry.selector);
  msg.word[1] = static_cast<uint32_t>(command);
  msg.word[2] = c.peer;
  msg.word[3] = static_cast<uint32_t>(c.index);
  msg.body = &c;
  service_->ReadyEntry(static_cast<int>(observer), &msg);
  return true;
}

bool ServiceRig::Send(Peer sender, const void* bytes, size_t size) {
  if (sender != Peer::kMover && sender != Peer::kBatch) return false;
  qhost::HostConnection& c = connection_[Index(sender)];
  if (c.end == nullptr) return false;
  RCRegion* region = qhost::NewPooledRegion(size);
  // An empty message still gets a region; only the copy is skipped.
  if (size != 0) std::memcpy(region->Base(), bytes, size);
  qhost::HostNotification n;
  n.connection = &c;
  n.sender = EntryRef{c.peer, 0};
  n.region[0] = region;
  n.count = 1;
  OMessage msg;
  msg.word[0] = static_cast<uint32_t>(c.serviceEntry.selector);
  msg.word[1] = 1;
  msg.word[2] = c.peer;
  msg.word[3] = static_cast<uint32_t>(c.index);
  msg.body = &n;
  // Mover goes to NotifyEntry 0 and Batch to 1.
  service_->NotifyEntry(static_cast<int>(sender) - static_cast<int>(Peer::kMover), &msg);
  // After this the region lives on only through references the service took during NotifyEntry.
  region->RemoveReference();  // the sender's own reference
  return true;
}

OStatus ServiceRig::RegisterServiceEntry(const EntryRef&, const char* serviceName) {
  // The service registers its five names in order; the last one completes it.
  if (std::strcmp(serviceName, kServiceName[kNumPeers - 1]) == 0) registered_ = true;
  return oSUCCESS;
}

OStatus ServiceRig::CleanUpServiceEntriesOf(ObjectId) {
  // This does what Dispose does to the robot and the connections, but keeps the service object.
  robot_->Release();
  for (qhost::HostConnection& c : connection_) qhost::Disconnect(c);
  registered_ = false;
  return oSUCCESS;
}

OStatus ServiceRig::GetRobotDesign(char* name, size_t size) {
  // The name is cut to fit and always terminated: with size 4, "KTV-3" becomes "KTV".
  const size_t n = design_.size() < size ? design_.size() : size - 1;
  std::memcpy(name, design_.data(), n);
  name[n] = '\0';
  return oSUCCESS;
}

OStatus ServiceRig::NewCommandVectorData(uint32_t count, RegionId* regionId, OCommandVectorData** vector) {
  // At most 4096 entries. The memory stays in vectorMemory_ until Dispose, and region ids count up
  // from 1 without being reused.
  if (count > 4096) return oFAIL;
  const size_t size = OCommandVectorData::SizeFor(count);
  auto memory = std::make_unique<unsigned char[]>(size);
  auto* v = reinterpret_cast<OCommandVectorData*>(memory.get());
  v->regionId = nextRegion_++;
  v->offset = 0;
  v->totalSize = static_cast<uint32_t>(size);
  v->maxNumData = count;
  vectorMemory_.push_back(std::move(memory));
  *regionId = v->regionId;
  *vector = v;
  return oSUCCESS;
}

void ServiceRig::Log(int, const char* text, size_t length) {
  // Every line is counted; its text is kept only when keepLog_ is set.
  ++logCount_;
  if (keepLog_) log_.emplace_back(text, length);
}

void ServiceRig::Notified(qhost::HostConnection& connection, RCRegion* region) {
  switch (static_cast<Peer>(connection.index)) {
    case Peer::kRobot:
      ++vectors_;
      // The return skips the RemoveReference below, because the robot holds this region.
      robot_->Receive(region);  // held until the robot's next ready signal
      return;
    case Peer::kCommandedValue: {
      ++reports_;
      const size_t n = static_cast<size_t>(design::Current().motionJointCount);
      // A report is 4 bytes per motion joint plus 2: with 16 motion joints, 66 bytes.
      if (region->Size() != 4 * n + 2) ++badReports_;
      break;
    }
    case Peer::kStart:
      if (region->Size() != 2 || std::memcmp(region->Base(), "GO", 2) != 0) ++badReports_;
      break;
    default:
      ++badReports_;  // the service has no subject on a sender's connection
      break;
  }
  region->RemoveReference();
}

void ServiceRig::ReadyReply(qhost::HostConnection& connection, int32_t command) {
  // Replies other than kReadyAssert are ignored; the count is per connection index.
  if (command == kReadyAssert) ++readyReplies_[static_cast<size_t>(connection.index)];
}

bool ServiceRig::MapRobotPath(const char* robotPath, std::string* hostPath) {
  const size_t prefix = std::strlen(kRobotDirectory);
  // Only one plain file name directly under the robot directory is mapped.
  // "/KD/VEXA/MW/DATA/P/wave" becomes motionDir_ + "/wave", while "…/P/a/b", "…/P/.." and "…/P/"
  // are refused.
  if (std::strncmp(robotPath, kRobotDirectory, prefix) != 0) return false;
  const char* name = robotPath + prefix;
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      std::strchr(name, '/') != nullptr) {
    return false;
  }
  *hostPath = motionDir_;
  hostPath->push_back('/');
  hostPath->append(name);
  return true;
}

const char* EngineFault(const Quelbor& q) {
  // The state must lie in QLBR_IDLE…QLBR_MTN_PLAY; then every joint in the design's list must have
  // a finite angle and speed.
  if (q.moverState < QLBR_IDLE || q.moverState > QLBR_MTN_PLAY) return "moverState outside 0 ... 9";
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    if (!std::isfinite(q.currentAngle[key]) || !std::isfinite(q.currentSpeed[key])) {
      return "a joint's angle or speed is not finite";
    }
  }
  return nullptr;
}

uint64_t MotionPotential(const Quelbor& q) {
  if (q.moverState == QLBR_MTN_PLAY && q.motion) {
    const auto n = static_cast<uint64_t>(q.motion->numKeyFrames);
    // Steps left in play: passes still to repeat times key frames, plus what is left of this pass.
    // With 5 key frames, keyFrame 1 and repeatCount 2, that is 2·5 + 3 = 13.
    return uint64_t{q.repeatCount} * n + (n - 1 - static_cast<uint64_t>(q.motion->keyFrame));
  }
  uint64_t left = 0;
  const design::Tables& t = design::Current();
  for (int i = 0; i < t.jointCount; ++i) {
    const JointKey key = design::JointKeyAt(t, i);
    // Outside play, the measure is the most frames any listed joint has left in its move.
    left = std::max<uint64_t>(left, q.moveFrames[key] - q.elapsedFrames[key]);
  }
  return left;
}

}  // namespace rig
