// The platform's host implementation, called directly with a recording backend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/CommandVector.h>
#include <platform/Connection.h>
#include <platform/File.h>
#include <platform/Region.h>
#include <platform/Robot.h>
#include <platform/SystemLogger.h>

#include "mtnwriter/MotionSet.h"
#include "platform/host/HostBackend.h"

namespace {

// A backend installed for each test. Most calls succeed and do nothing. A few are scripted so the
// tests can check how the platform layer handles them. Logs, notifications, discards and ready
// replies are recorded together with the connection index.
class Recorder final : public qhost::Backend {
 public:
  ObjectId ObjectIdForNewObject() override { return 5; }
  OStatus RegisterServiceEntry(const EntryRef&, const char*) override { return oSUCCESS; }
  OStatus CleanUpServiceEntriesOf(ObjectId) override { return oSUCCESS; }
  void ReturnToSystem() override {}
  void LifecycleStatus(ObjectId, SystemEventKind, OStatus) override {}
  // strncpy fills all `size` bytes and writes no NUL when the source is longer. The test checks
  // that the platform side still returns a 31-character string.
  OStatus GetRobotDesign(char* name, size_t size) override {
    std::strncpy(name, "a-name-much-longer-than-thirty-one-characters", size);
    return oSUCCESS;
  }
  // The caller must pass status 3 back unchanged and still leave kInvalidPrimitiveId in its id.
  OStatus OpenPrimitive(const char*, PrimitiveId* id) override {
    *id = 77;
    return 3;  // fails, yet wrote an id
  }
  OStatus NewCommandVectorData(uint32_t, RegionId*, OCommandVectorData**) override { return oFAIL; }
  OStatus Gain(qhost::GainCall, PrimitiveId, const uint16_t*) override { return oSUCCESS; }
  OStatus ReadJointValue(PrimitiveId, int32_t*) override { return oSUCCESS; }
  void Log(int priority, const char* text, size_t length) override { logs.push_back({priority, {text, length}}); }
  // Copies the region's bytes and its reference count on arrival, then drops the one reference
  // handed to the observer.
  void Notified(qhost::HostConnection& c, RCRegion* region) override {
    notified.push_back({c.index, std::string(static_cast<const char*>(region->Base()), region->Size())});
    counts.push_back(region->NumberOfReference());
    region->RemoveReference();
  }
  void Discarded(qhost::HostConnection& c, int dropped) override { discarded.push_back({c.index, dropped}); }
  void ReadyReply(qhost::HostConnection& c, int32_t command) override { replies.push_back({c.index, command}); }
  // Only paths under /KD/ map, into dir. For example, "/KD/walk.mtn" becomes dir + "/walk.mtn".
  // Any other root returns false.
  bool MapRobotPath(const char* robotPath, std::string* hostPath) override {
    if (std::strncmp(robotPath, "/KD/", 4) != 0) return false;
    *hostPath = dir + "/" + (robotPath + 4);
    return true;
  }
  // Only a request of exactly 13 bytes fails.
  bool NewMemoryFails(size_t size) override { return size == 13; }

  std::vector<std::pair<int, std::string>> logs;
  std::vector<std::pair<int, std::string>> notified;
  std::vector<int> counts;
  std::vector<std::pair<int, int>> discarded;
  std::vector<std::pair<int, int32_t>> replies;
  std::string dir;
};

class PlatformTest : public testing::Test {
 protected:
  // The backend is installed before each test and removed after it, so no platform call outlives
  // its Recorder.
  void SetUp() override { qhost::Install(&backend); }
  void TearDown() override { qhost::Install(nullptr); }
  Recorder backend;
};

TEST_F(PlatformTest, LogTextIsCutAt243Characters) {
  struct Case {
    size_t length;
    size_t expected;
  };
  // Each pair is a requested length and the length the backend receives. Up to 243 characters pass
  // whole, and longer texts are cut to 243: 244 gives 243, and 1000 gives 243.
  for (const Case c : {Case{0, 0}, Case{242, 242}, Case{243, 243}, Case{244, 243}, Case{1000, 243}}) {
    backend.logs.clear();
    const std::string text(c.length, 'x');
    SystemLog(4, "%s", text.c_str());
    ASSERT_EQ(backend.logs.size(), 1u);
    EXPECT_EQ(backend.logs[0].first, 4);
    EXPECT_EQ(backend.logs[0].second.size(), c.expected) << "length " << c.length;
  }
  // A line that needs the cut loses its newline with the rest.
  backend.logs.clear();
  // 243 'y' plus a newline is 244 characters, so the cut drops the newline and keeps all 243 y's.
  SystemPrint("%s\n", std::string(243, 'y').c_str());
  ASSERT_EQ(backend.logs.size(), 1u);
  EXPECT_EQ(backend.logs[0].first, kSystemPrintPriority);
  EXPECT_EQ(backend.logs[0].second, std::string(243, 'y'));
  backend.logs.clear();
  // A line under the limit keeps its newline.
  SystemPrint("Quelbor::DoInit()\n");
  EXPECT_EQ(backend.logs[0].second, "Quelbor::DoInit()\n");
}

TEST_F(PlatformTest, RobotCallsKeepTheirPromises) {
  // A failed open leaves -1, whatever the system wrote.
  PrimitiveId id = 0;
  EXPECT_EQ(VEXA::OpenPrimitive("PRM:/x", &id), 3);
  EXPECT_EQ(id, kInvalidPrimitiveId);
  // The design name is cut to the 31 characters and NUL of the buffer.
  char name[ODesignedRobotProxy::kDesignNameSize];
  EXPECT_EQ(ODesignedRobotProxy::GetRobotDesign(name), oSUCCESS);
  EXPECT_EQ(std::strlen(name), 31u);
  // vector starts non-null, pointing at rid, so the nullptr check below proves that the failed
  // call cleared it.
  RegionId rid = 0;
  OCommandVectorData* vector = reinterpret_cast<OCommandVectorData*>(&rid);
  EXPECT_NE(VEXA::NewCommandVectorData(18, &rid, &vector), oSUCCESS);
  EXPECT_EQ(vector, nullptr);
}

TEST_F(PlatformTest, SubjectCountsReferencesPerQueuedUse) {
  OSubject subject;
  // Both observers connect through ControlHandler, and each message body names its connection.
  qhost::HostConnection a, b;
  a.index = 1;
  b.index = 2;
  OMessage msg;
  msg.body = &a;
  ASSERT_EQ(subject.ControlHandler(msg), oSUCCESS);
  msg.body = &b;
  ASSERT_EQ(subject.ControlHandler(msg), oSUCCESS);
  EXPECT_EQ(subject.SetReadyEntry(EntryRef{1, 7}), oFAIL) << "only before the first connection";

  alignas(8) unsigned char memory[64] = {};
  // The region starts with the one reference the test owns. SetData adds one per connected
  // observer: 1 + 2 = 3.
  auto* region = new RCRegion(9, 0, memory, sizeof(memory));
  ASSERT_EQ(subject.SetData(region), oSUCCESS);
  EXPECT_EQ(region->NumberOfReference(), 3) << "one reference per connected observer";
  // NotifyAll hands each observer its reference, and the Recorder drops each one, so the count is
  // back to 1.
  ASSERT_EQ(subject.NotifyAll(), oSUCCESS);
  EXPECT_EQ(backend.notified.size(), 2u);
  EXPECT_EQ(region->NumberOfReference(), 1) << "both observers released theirs";

  // Queued, then discarded: the references go, the discard is reported per observer.
  subject.SetData(region);
  subject.SetData("abc", 3);
  ASSERT_EQ(subject.DiscardData(), oSUCCESS);
  EXPECT_EQ(region->NumberOfReference(), 1);
  EXPECT_EQ(backend.discarded, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(qhost::PooledRegionsInUse(), 0u);
  subject.NotifyAll();
  EXPECT_EQ(backend.notified.size(), 2u) << "nothing left to send";
  // The test's own reference goes last.
  region->RemoveReference();
}

TEST_F(PlatformTest, ReadyObserversUntilNotified) {
  OSubject subject;
  qhost::HostConnection robot;
  OMessage msg;
  msg.body = &robot;
  // The ready entry is set before any connection, so ControlHandler writes selector 7 into the
  // connection's serviceEntry.
  subject.SetReadyEntry(EntryRef{5, 7});
  subject.ControlHandler(msg);
  EXPECT_EQ(robot.serviceEntry.selector, 7);
  EXPECT_EQ(subject.ReadyObserverCount(), 0);
  // word[1] carries the ready value. An assert keeps the observer counted as ready until the next
  // notification.
  msg.word[1] = kReadyAssert;
  ASSERT_EQ(subject.ReadyHandler(msg), oSUCCESS);
  EXPECT_EQ(subject.ReadyObserverCount(), 1);
  subject.SetData("GO", 2);
  subject.NotifyAll();
  // NotifyAll uses up the ready state, so the count drops back to 0.
  EXPECT_EQ(subject.ReadyObserverCount(), 0);
  ASSERT_EQ(backend.notified.size(), 1u);
  EXPECT_EQ(backend.notified[0].second, "GO");
  EXPECT_EQ(backend.counts[0], 1) << "the copy's only reference went to the observer";

  // A ready signal on a connection the subject never took is refused.
  qhost::HostConnection stranger;
  msg.body = &stranger;
  EXPECT_EQ(subject.ReadyHandler(msg), oFAIL);
  // A message with no connection body is refused.
  msg.body = nullptr;
  EXPECT_EQ(subject.ControlHandler(msg), oFAIL);
}

TEST_F(PlatformTest, ObserverRepliesToItsSenders) {
  OObserver observer;
  qhost::HostConnection mover, other;
  // Both connections are observer ends with different peer ids. SetNotify runs before either
  // connects, so ConnectHandler writes selector 12 into each.
  mover.serviceEnd = other.serviceEnd = qhost::ServiceEnd::kObserver;
  mover.index = 3;
  mover.peer = 0x203;
  other.index = 4;
  other.peer = 0x204;
  observer.SetNotify(EntryRef{5, 12});
  OMessage msg;
  msg.body = &mover;
  ASSERT_EQ(observer.ConnectHandler(msg), oSUCCESS);
  msg.body = &other;
  ASSERT_EQ(observer.ConnectHandler(msg), oSUCCESS);
  EXPECT_EQ(mover.serviceEntry.selector, 12);

  // One pooled 4-byte region is delivered on `other`. The event reports index 1, because `other`
  // connected second, along with that region and the sender.
  RCRegion* data = qhost::NewPooledRegion(4);
  qhost::HostNotification n;
  n.connection = &other;
  n.sender = EntryRef{0x204, 0};
  n.region[0] = data;
  n.count = 1;
  msg.body = &n;
  NotifyEvent event(1);
  ASSERT_EQ(observer.NotifyHandler(msg, &event), oSUCCESS);
  EXPECT_EQ(event.ObserverIndex(), 1);
  EXPECT_EQ(event.NumOfData(), 1);
  EXPECT_EQ(event.RegionAt(0), data);
  EXPECT_EQ(event.DataAt(0), data->Base());
  EXPECT_EQ(event.Sender().object, 0x204u);

  // An assert given an event replies only on that event's connection, index 4, with command 3. A
  // deassert without an event replies on every connection in connect order, 3 then 4, with command
  // 4. Any other value fails.
  ASSERT_EQ(observer.SendReady(kReadyAssert, event), oSUCCESS);
  EXPECT_EQ(backend.replies, (std::vector<std::pair<int, int32_t>>{{4, 3}}));
  ASSERT_EQ(observer.SendReady(kReadyDeassert), oSUCCESS);
  EXPECT_EQ(backend.replies, (std::vector<std::pair<int, int32_t>>{{4, 3}, {3, 4}, {4, 4}}));
  EXPECT_EQ(observer.SendReady(5), oFAIL);
  // Releases the one reference that NewPooledRegion returned.
  data->RemoveReference();

  // Once detached, the observer no longer answers that connection.
  qhost::Disconnect(other);
  EXPECT_EQ(other.end, nullptr);
  EXPECT_EQ(observer.SendReady(kReadyAssert, event), oFAIL);
}

TEST_F(PlatformTest, PooledRegionsAreReused) {
  // The counts are compared with whatever was alive at the start rather than with zero.
  const size_t alive = qhost::RegionsAlive();
  RCRegion* first = qhost::NewPooledRegion(82);
  void* base = first->Base();
  // Dropping the only reference frees the slot, so the next request of the same size gets the same
  // base address.
  first->RemoveReference();
  EXPECT_EQ(qhost::RegionsAlive(), alive);
  RCRegion* again = qhost::NewPooledRegion(82);
  EXPECT_EQ(again->Base(), base) << "the freed slot is taken again";
  EXPECT_EQ(again->Size(), 82u);
  again->RemoveReference();
  // Larger than a slot: plain memory, still released at zero.
  RCRegion* big = qhost::NewPooledRegion(5000);
  EXPECT_EQ(big->Size(), 5000u);
  big->AddReference();
  big->RemoveReference();
  EXPECT_EQ(big->NumberOfReference(), 1);
  big->RemoveReference();
  EXPECT_EQ(qhost::RegionsAlive(), alive);
  EXPECT_EQ(qhost::PooledRegionsInUse(), 0u);
}

class FileTest : public PlatformTest {
 protected:
  // Builds a temp dir holding a 10-byte file, a subdirectory and a FIFO, and points backend.dir at
  // it so /KD/ paths map there. A failed mkfifo stops the test.
  void SetUp() override {
    PlatformTest::SetUp();
    dir = mtn::MakeTempDir("quelbor-files-");
    backend.dir = dir;
    std::ofstream(dir + "/walk.mtn", std::ios::binary) << "0123456789";
    std::filesystem::create_directory(dir + "/sub");
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  }
  // The tree is removed before the backend is uninstalled.
  void TearDown() override {
    mtn::RemoveTree(dir);
    PlatformTest::TearDown();
  }
  std::string dir;
};

TEST_F(FileTest, StatusTellsRegularFilesFromOthers) {
  struct Case {
    const char* path;
    OStatus status;
    bool regular;
    size_t size;
  };
  // Paths outside /KD/ fail like missing files. size is preset to 99, so an expected 0 shows that
  // the call overwrote it even on failure and for files that are not regular.
  const Case cases[] = {
      {"/KD/walk.mtn", oSUCCESS, true, 10}, {"/KD/sub", oSUCCESS, false, 0},          {"/KD/pipe", oSUCCESS, false, 0},
      {"/KD/missing", oFAIL, false, 0},     {"/elsewhere/walk.mtn", oFAIL, false, 0},
  };
  for (const Case& c : cases) {
    OFileStatus st;
    st.size = 99;
    EXPECT_EQ(FileStatus(c.path, &st), c.status) << c.path;
    EXPECT_EQ(st.regular, c.regular) << c.path;
    EXPECT_EQ(st.size, c.size) << c.path;
  }
}

TEST_F(FileTest, OpensOnlyRegularFilesForReading) {
  // Only mode "rb" is accepted, so "r" is refused even for a regular file.
  EXPECT_EQ(FileOpen("/KD/walk.mtn", "r"), nullptr) << "mode rb only";
  EXPECT_EQ(FileOpen("/KD/sub", "rb"), nullptr);
  EXPECT_EQ(FileOpen("/KD/pipe", "rb"), nullptr) << "a FIFO is refused, not waited on";
  EXPECT_EQ(FileOpen("/KD/missing", "rb"), nullptr);
  OFile* f = FileOpen("/KD/walk.mtn", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8];
  // Reads return byte counts, short at the end of the file: 4 + 6 = 10 bytes, then 0.
  EXPECT_EQ(FileRead(buf, 4, f), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(FileRead(buf, 8, f), 6u) << "short at the end";
  EXPECT_EQ(FileRead(buf, 8, f), 0u);
  FileClose(f);
}

TEST_F(PlatformTest, MemoryFailsForTheInjectedSize) {
  // Size 13 hits the Recorder's injected failure. Size 12 succeeds, and all 12 bytes can be
  // written.
  EXPECT_EQ(NewMemory(13), nullptr);
  void* p = NewMemory(12);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 12);
  DeleteMemory(p);
}

}  // namespace
