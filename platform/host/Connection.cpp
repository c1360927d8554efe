// Connection ends. The host owns the connections; an end keeps pointers to
// the ones it took and hands queued data to the backend at NotifyAll. Fixed
// arrays throughout: these calls run on every ready cycle.
#include <platform/Connection.h>

#include <cstring>

#include "HostBackend.h"

using qhost::HostConnection;
using qhost::HostNotification;
using qhost::ServiceEnd;

namespace {

// Per end there are at most four connections and, on a subject, eight queued regions. SetData
// refuses a ninth until NotifyAll or DiscardData empties the queue.
constexpr int kMaxConnections = 4;
constexpr int kMaxQueued = 8;

// Subjects and observers both use this list and keep it in connection order. everConnected stays
// true after removals, which keeps SetReadyEntry and SetNotify locked for good.
struct ConnectionList {
  HostConnection* item[kMaxConnections] = {};
  int count = 0;
  bool everConnected = false;

  int Find(const HostConnection* c) const {
    for (int i = 0; i < count; ++i) {
      if (item[i] == c) return i;
    }
    return -1;
  }
  OStatus Add(HostConnection* c) {
    // Taking the same connection twice succeeds without a second entry.
    if (Find(c) >= 0) return oSUCCESS;
    if (count == kMaxConnections) return oFAIL;
    item[count++] = c;
    everConnected = true;
    return oSUCCESS;
  }
  void Remove(const HostConnection* c) {
    const int i = Find(c);
    if (i < 0) return;
    // Later entries shift down so the order holds, because Deliver pairs the u-th queued use with
    // item[u].
    for (int j = i + 1; j < count; ++j) item[j - 1] = item[j];
    item[--count] = nullptr;
  }
  // Clearing end and ready on each connection means a later qhost::Disconnect finds no pointer to
  // an Impl that is about to be deleted.
  void DetachAll() {
    for (int i = 0; i < count; ++i) {
      item[i]->end = nullptr;
      item[i]->ready = false;
    }
    count = 0;
  }
};

// The message body is the HostConnection itself. A connection meant for the other kind of end
// yields null.
HostConnection* ConnectionOf(const OMessage& msg, ServiceEnd end) {
  auto* c = static_cast<HostConnection*>(const_cast<void*>(msg.body));
  return c != nullptr && c->serviceEnd == end ? c : nullptr;
}

}  // namespace

struct OSubject::Impl {
  struct Queued {
    RCRegion* region;
    int uses;  // references held for it, one per observer connected when queued
  };

  EntryRef readyEntry{};
  ConnectionList connections;
  Queued queued[kMaxQueued] = {};
  int queuedCount = 0;

  // Drops every reference that SetData added and returns how many regions were queued.
  int ReleaseQueued() {
    const int dropped = queuedCount;
    for (int i = 0; i < queuedCount; ++i) {
      for (int u = 0; u < queued[i].uses; ++u) queued[i].region->RemoveReference();
    }
    queuedCount = 0;
    return dropped;
  }
};

OSubject::OSubject() : impl_(new Impl) {}

OSubject::~OSubject() {
  impl_->ReleaseQueued();
  impl_->connections.DetachAll();
  delete impl_;
}

OStatus OSubject::SetReadyEntry(const EntryRef& entry) {
  // A connection copies the entry when it is taken, so the entry cannot change once any connection
  // has been taken.
  if (impl_->connections.everConnected) return oFAIL;
  impl_->readyEntry = entry;
  return oSUCCESS;
}

OStatus OSubject::ControlHandler(const OMessage& msg) {
  HostConnection* c = ConnectionOf(msg, ServiceEnd::kSubject);
  // A connection already held by another end is refused. The same end taking it again passes,
  // because Add ignores duplicates.
  if (c == nullptr || (c->end != nullptr && c->end != impl_)) return oFAIL;
  const OStatus status = impl_->connections.Add(c);
  if (status != oSUCCESS) return status;
  c->end = impl_;
  c->serviceEntry = impl_->readyEntry;
  return oSUCCESS;
}

OStatus OSubject::ReadyHandler(const OMessage& msg) {
  HostConnection* c = ConnectionOf(msg, ServiceEnd::kSubject);
  if (c == nullptr || impl_->connections.Find(c) < 0) return oFAIL;
  const auto command = static_cast<int32_t>(msg.word[1]);
  // Any other command fails and leaves the ready flag as it was.
  if (command != kReadyAssert && command != kReadyDeassert) return oFAIL;
  c->ready = command == kReadyAssert;
  return oSUCCESS;
}

OStatus OSubject::SetData(RCRegion* region) {
  if (region == nullptr) return oFAIL;
  if (impl_->queuedCount == kMaxQueued) return oFAIL;
  // One reference per connection at queue time. For example, with two observers the region gains
  // two references and uses is 2.
  const int uses = impl_->connections.count;
  // With no connections the region is neither queued nor referenced.
  if (uses == 0) return oSUCCESS;  // nobody to send it to
  for (int u = 0; u < uses; ++u) region->AddReference();
  impl_->queued[impl_->queuedCount++] = Impl::Queued{region, uses};
  return oSUCCESS;
}

OStatus OSubject::SetData(const void* bytes, size_t size) {
  if (bytes == nullptr && size != 0) return oFAIL;
  // The new region starts at count 1. SetData raises it by one per connection, and the release
  // below leaves only those; with no connections that release returns it to the pool.
  RCRegion* region = qhost::NewPooledRegion(size);
  if (size != 0) std::memcpy(region->Base(), bytes, size);
  const OStatus status = SetData(region);
  region->RemoveReference();  // the queued uses keep it
  return status;
}

namespace {

// Hands one queued region to each observer it was queued for.
void Deliver(ConnectionList& connections, RCRegion* region, int uses) {
  // Uses map to connections by position. Connections added after queuing receive nothing, and uses
  // beyond the current count are released.
  for (int u = 0; u < uses; ++u) {
    if (u < connections.count) {
      HostConnection* c = connections.item[u];
      c->ready = false;  // a notified observer is busy until its next ready signal
      qhost::Current().Notified(*c, region);
    } else {
      region->RemoveReference();  // its observer went away
    }
  }
}

}  // namespace

OStatus OSubject::NotifyAll() {
  const int n = impl_->queuedCount;
  if (n == 0) return oSUCCESS;
  // Taken out first: delivery may queue new data on this subject.
  impl_->queuedCount = 0;
  if (n == 1) {  // the usual case: one vector or report per notification
    const Impl::Queued one = impl_->queued[0];
    Deliver(impl_->connections, one.region, one.uses);
    return oSUCCESS;
  }
  // A local copy, because a Deliver call may refill impl_->queued through SetData.
  Impl::Queued sending[kMaxQueued];
  for (int i = 0; i < n; ++i) sending[i] = impl_->queued[i];
  for (int i = 0; i < n; ++i) Deliver(impl_->connections, sending[i].region, sending[i].uses);
  return oSUCCESS;
}

OStatus OSubject::DiscardData() {
  const int dropped = impl_->ReleaseQueued();
  // Each connection's backend learns how many regions were dropped, even when that number is 0.
  for (int i = 0; i < impl_->connections.count; ++i) qhost::Current().Discarded(*impl_->connections.item[i], dropped);
  return oSUCCESS;
}

// Counts the subject's connections whose observer last asserted ready; Deliver clears the flag on
// each notify.
int OSubject::ReadyObserverCount() const {
  int ready = 0;
  for (int i = 0; i < impl_->connections.count; ++i) ready += impl_->connections.item[i]->ready ? 1 : 0;
  return ready;
}

struct OObserver::Impl {
  EntryRef notify{};
  ConnectionList connections;
};

OObserver::OObserver() : impl_(new Impl) {}

OObserver::~OObserver() {
  impl_->connections.DetachAll();
  delete impl_;
}

OStatus OObserver::SetNotify(const EntryRef& entry) {
  if (impl_->connections.everConnected) return oFAIL;
  impl_->notify = entry;
  return oSUCCESS;
}

OStatus OObserver::ConnectHandler(const OMessage& msg) {
  HostConnection* c = ConnectionOf(msg, ServiceEnd::kObserver);
  if (c == nullptr || (c->end != nullptr && c->end != impl_)) return oFAIL;
  const OStatus status = impl_->connections.Add(c);
  if (status != oSUCCESS) return status;
  c->end = impl_;
  c->serviceEntry = impl_->notify;
  return oSUCCESS;
}

OStatus OObserver::NotifyHandler(const OMessage& msg, NotifyEvent* event) {
  if (event == nullptr) return oFAIL;
  const auto* n = static_cast<const HostNotification*>(msg.body);
  // A notification on a connection this observer does not hold fills an empty event so that the
  // caller never reads stale data.
  if (n == nullptr || impl_->connections.Find(n->connection) < 0) {
    event->Fill(EntryRef{}, nullptr, 0);
    return oFAIL;
  }
  event->Fill(n->sender, n->region, n->count);
  return oSUCCESS;
}

// Broadcasts the command to every connection of this observer and records it locally on each.
OStatus OObserver::SendReady(int32_t command) {
  if (command != kReadyAssert && command != kReadyDeassert) return oFAIL;
  for (int i = 0; i < impl_->connections.count; ++i) {
    HostConnection* c = impl_->connections.item[i];
    c->ready = command == kReadyAssert;
    qhost::Current().ReadyReply(*c, command);
  }
  return oSUCCESS;
}

OStatus OObserver::SendReady(int32_t command, const NotifyEvent& event) {
  if (command != kReadyAssert && command != kReadyDeassert) return oFAIL;
  for (int i = 0; i < impl_->connections.count; ++i) {
    HostConnection* c = impl_->connections.item[i];
    // Only the first connection whose peer is the event's sender is answered. The call fails if no
    // connection matches.
    if (c->peer != event.Sender().object) continue;
    c->ready = command == kReadyAssert;
    qhost::Current().ReadyReply(*c, command);
    return oSUCCESS;
  }
  return oFAIL;
}

namespace qhost {

void Disconnect(HostConnection& connection) {
  if (connection.end != nullptr) {
    // serviceEnd tells which Impl type `end` points to.
    if (connection.serviceEnd == ServiceEnd::kSubject) {
      static_cast<OSubject::Impl*>(connection.end)->connections.Remove(&connection);
    } else {
      static_cast<OObserver::Impl*>(connection.end)->connections.Remove(&connection);
    }
  }
  connection.end = nullptr;
  connection.ready = false;
}

}  // namespace qhost
