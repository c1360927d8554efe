// The server's core: the network thread, accepting and admitting clients,
// the queues between it and the loop, and the stop.
#include "sim/live/Server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "sim/live/ServerImpl.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Connections that have not presented a request yet; a new one beyond it
// closes the oldest, so that they cannot use up the descriptors.
constexpr size_t kMaxUnheard = 128;
// Lines from the loop to one client that the network thread has not taken yet.
constexpr size_t kOutboundLines = 4096;

// Adds one to the eventfd counter, which makes the descriptor readable for ppoll or the asio read.
void Signal(int eventFd) {
  const uint64_t one = 1;
  // A full counter still wakes the reader; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof(one));
}

}  // namespace

// A place is a slot of the client table; listed and overflowed hold a client id per place, 0
// meaning none, and each place has its own outbound queue.
Server::Impl::Impl(ServerOptions o)
    : options(std::move(o)),
      inbox(std::max<size_t>(1, options.inboxTotal)),
      inboxEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      outboundEventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      places(std::max<size_t>(1, options.maxClients)),
      listed(new std::atomic<uint64_t>[places]),
      overflowed(new std::atomic<uint64_t>[places]),
      slotTaken(places, false) {
  for (size_t i = 0; i < places; ++i) {
    listed[i].store(0);
    overflowed[i].store(0);
    outbound.push_back(std::make_unique<OutQueue>(kOutboundLines));
  }
}

Server::Impl::~Impl() {
  // The sessions go before the io_context their sockets belong to.
  sessions.clear();
  unheard.clear();
  if (inboxEvent >= 0) ::close(inboxEvent);
  if (outboundEventFd >= 0) ::close(outboundEventFd);
}

void Server::Impl::WakeLoop() { Signal(inboxEvent); }

// Runs on the network thread; each accepted socket re-arms the accept at the end, so exactly one
// accept is pending while not stopping.
void Server::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      acceptRetry.expires_after(50ms);
      acceptRetry.async_wait([this](beast::error_code e) {
        if (!e && !stopping) Accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket));
    // Unheard is in arrival order, so its front is the oldest; it may already be gone, hence the
    // lock.
    if (unheard.size() >= kMaxUnheard) {
      const std::shared_ptr<HttpSession> oldest = unheard.front().lock();
      unheard.pop_front();
      if (oldest) {
        // Cleared before Close so that a later Heard does not erase the iterator just popped.
        oldest->unheard = false;
        oldest->Close();
      }
    }
    // The stored iterator lets Heard erase the session from the list without a search.
    session->where = unheard.insert(unheard.end(), session);
    session->unheard = true;
    session->Start();
    Accept();
  });
}

// Safe to call more than once: only the first call, while still unheard, erases.
void Server::Impl::Heard(HttpSession& session) {
  if (!session.unheard) return;
  session.unheard = false;
  unheard.erase(session.where);
}

// Each wake reads and resets the eventfd counter, drains, and re-arms; once FinishStop closes the
// descriptor the read fails and re-arming stops.
void Server::Impl::WatchOutbound() {
  outboundEvent.async_read_some(asio::buffer(&outboundCount, sizeof(outboundCount)),
                                [this](beast::error_code ec, size_t) {
                                  if (ec) return;
                                  DrainOutbound();
                                  WatchOutbound();
                                });
}

void Server::Impl::DrainOutbound() {
  // Cleared before draining: a line queued from here on signals again.
  outboundSignalled.store(false);
  for (size_t i = 0; i < places; ++i) {
    // A client whose queue overflowed in Send is dropped before its queued lines are handed over.
    if (const uint64_t full = overflowed[i].exchange(0); full != 0) {
      if (const auto it = sessions.find(full); it != sessions.end()) it->second->Drop();
    }
    // Lines for a client that has already left are skipped.
    outbound[i]->consume_all([this](OutSlot& out) {
      if (const auto it = sessions.find(out.client); it != sessions.end()) it->second->Queue(out.line);
    });
  }
  // All of a frame's lines to a client go out in one write.
  std::vector<std::shared_ptr<WsSession>> all;
  all.reserve(sessions.size());
  for (const auto& [id, session] : sessions) all.push_back(session);
  for (const auto& session : all) session->Flush();
}

// Each client may have at most inboxPerClient messages in the shared inbox; the counter rises here
// and falls when Take consumes the message or the push fails.
void Server::Impl::Receive(WsSession& session, std::string text) {
  ++received;
  const char* refusal = nullptr;
  if (!inboxOpen.load()) {
    refusal = "error: the server is stopping";
  } else if (session.waiting()->fetch_add(1) >= options.inboxPerClient) {
    session.waiting()->fetch_sub(1);
    refusal = "busy";
  } else if (!inbox.push(InSlot{Inbound{session.id(), std::move(text), Clock::now()}, session.waiting()})) {
    session.waiting()->fetch_sub(1);
    refusal = "busy";
  }
  if (refusal == nullptr) {
    WakeLoop();
    return;
  }
  // Only the two busy refusals are counted, not the stopping one.
  if (refusal[0] == 'b') ++busy;
  // A refusal is written at once, outside the loop's stream.
  session.Queue(refusal);
  session.Flush();
}

void Server::Impl::Admit(beast::tcp_stream&& stream, http::request<http::empty_body>&& request) {
  const uint64_t id = nextClient++;
  auto session = std::make_shared<WsSession>(*this, id, std::move(stream), std::move(request));
  sessions[id] = session;
  session->Accept();
}

// Takes the first free place and publishes the id with release order for the loop's acquire loads
// in Send and Clients; with every place taken the session gets no slot and Send finds nothing for
// it.
void Server::Impl::List(WsSession& session) {
  for (size_t i = 0; i < slotTaken.size(); ++i) {
    if (slotTaken[i]) continue;
    slotTaken[i] = true;
    session.slot = i;
    listed[i].store(session.id(), std::memory_order_release);
    // The wake flag makes Take return false so the loop sees the change in its clients.
    wake.store(true);
    WakeLoop();
    return;
  }
}

void Server::Impl::Leave(WsSession& session) {
  const auto it = sessions.find(session.id());
  if (it == sessions.end()) return;
  // Holds the session alive for the rest of this call after the map drops it.
  const std::shared_ptr<WsSession> keep = it->second;
  sessions.erase(it);
  if (session.slot != SIZE_MAX) {
    listed[session.slot].store(0, std::memory_order_release);
    slotTaken[session.slot] = false;
    session.slot = SIZE_MAX;
    wake.store(true);
    WakeLoop();
  }
  // During a stop, the last session to leave ends the network thread's run.
  if (stopping && sessions.empty()) FinishStop();
}

// Runs on the network thread, posted by Stop: new connections end first, then the last lines go
// out, then every session is closed, and any still open after the grace are finished by force.
void Server::Impl::Shutdown(std::chrono::milliseconds grace) {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  for (const std::weak_ptr<HttpSession>& waiting : unheard) {
    if (const std::shared_ptr<HttpSession> session = waiting.lock()) session->Close();
  }
  // The loop's last lines ("bye") first.
  DrainOutbound();
  if (sessions.empty()) {
    FinishStop();
    return;
  }
  std::vector<std::shared_ptr<WsSession>> all;
  for (const auto& [id, session] : sessions) all.push_back(session);
  // Close may reach Leave and erase from the map, hence the copy.
  for (const auto& session : all) session->Close();
  if (sessions.empty()) return;  // FinishStop ran as the last one left
  stopDeadline.expires_after(grace);
  stopDeadline.async_wait([this](beast::error_code ec) {
    // A cancel from FinishStop arrives here as an error, and nothing more is done.
    if (ec) return;
    std::vector<std::shared_ptr<WsSession>> left;
    for (const auto& [id, session] : sessions) left.push_back(session);
    for (const auto& session : left) session->Finish();
    FinishStop();
  });
}

// Nothing is left to wait for: the network thread's run ends.
void Server::Impl::FinishStop() {
  // With the deadline cancelled and the outbound watch closed, io.run has nothing left to wait on.
  stopDeadline.cancel();
  beast::error_code ignored;
  outboundEvent.close(ignored);
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stop returns at once when the thread never started, so this is also safe after an earlier Stop.
Server::~Server() { Stop(std::chrono::milliseconds(0)); }

void Server::SetAssets(std::map<std::string, Asset, std::less<>> assets) { impl_->options.assets = std::move(assets); }

bool Server::Listen(std::string* error) {
  Impl& s = *impl_;
  // A second call after a successful one does nothing more.
  if (s.acceptor.is_open()) return true;
  if (s.inboxEvent < 0 || s.outboundEventFd < 0) {
    *error = "cannot make the server's event descriptors";
    return false;
  }
  if (const std::string why = ListenAddressError(s.options.listen); !why.empty()) {
    *error = "--listen: " + why;
    return false;
  }
  const asio::ip::address address = asio::ip::make_address(Unbracketed(s.options.listen));
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.options.port));
  beast::error_code ec;
  s.acceptor.open(endpoint.protocol(), ec);
  // Reuse lets the port be bound again while old connections linger in TIME_WAIT.
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + UrlHost(address) + ":" + std::to_string(s.options.port) + ": " + ec.message();
    if (ec == boost::system::errc::address_not_available) *error += " (the address is not this machine's)";
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return false;
  }
  // Read back from the socket, so a requested port 0 becomes the port the system chose.
  s.port = s.acceptor.local_endpoint().port();
  s.bound = address;
  // An unspecified address cannot be dialled, so the URL uses the loopback of the same family.
  s.urlHost = address.is_unspecified() ? (address.is_v4() ? "127.0.0.1" : "[::1]") : UrlHost(address);
  if (!IsLoopback(address)) {
    std::fprintf(stderr,
                 "quelbor-sim: warning: listening on %s, beyond this machine: whoever reaches port %d and holds "
                 "the token drives the robot, and the token and every line cross the network unencrypted\n",
                 address.is_unspecified() ? (address.to_string() + " (every address of this machine)").c_str()
                                          : address.to_string().c_str(),
                 s.port);
  }
  return true;
}

bool Server::Start(std::string* error) {
  Impl& s = *impl_;
  if (!Listen(error)) return false;
  // Asio owns and later closes the duplicate, while Send keeps signalling the original, which the
  // destructor closes.
  const int watched = ::dup(s.outboundEventFd);
  if (watched < 0) {
    *error = "cannot make the server's event descriptors";
    return false;
  }
  s.outboundEvent.assign(watched);
  s.Accept();
  s.WatchOutbound();
  s.thread = std::thread([&s] {
    // Ctrl-C reaches the loop's thread, whose wait it ends at once.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    s.io.run();
    std::lock_guard lock(s.doneMutex);
    s.ioDone = true;
    s.doneChanged.notify_all();
  });
  return true;
}

void Server::Stop(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  // Impl's state belongs to the network thread, so the stop runs there through the io_context.
  asio::post(s.io, [&s, grace] { s.Shutdown(grace); });
  {
    std::unique_lock lock(s.doneMutex);
    // Waits at most the grace plus a margin for the run to end by itself.
    s.doneChanged.wait_for(lock, grace + 100ms, [&s] { return s.ioDone; });
  }
  // An answer still going out (the panel's script) is cut short.
  s.io.stop();
  s.thread.join();
}

int Server::port() const { return impl_->port; }

std::string Server::Url() const {
  return "http://" + impl_->urlHost + ":" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}

// Called by the loop: returns true with a message, or false on timeout, on a wake, or when a
// signal interrupts the wait.
bool Server::Take(std::chrono::steady_clock::time_point until, Inbound* out) {
  Impl& s = *impl_;
  for (;;) {
    if (s.inbox.consume_one([out](Impl::InSlot& slot) {
          *out = std::move(slot.message);
          // Frees one of the client's inboxPerClient places.
          slot.waiting->fetch_sub(1);
        })) {
      return true;
    }
    // Checked only when the inbox is empty, so pending messages are taken before a wake is
    // reported.
    if (s.wake.exchange(false)) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    // Example: 1.5 s left gives a timespec of 1 s and 500000000 ns.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd event{s.inboxEvent, POLLIN, 0};
    const int ready = ::ppoll(&event, 1, &wait, nullptr);
    if (ready < 0) return false;  // a signal: the loop looks at it now
    if (ready > 0) {
      uint64_t count = 0;
      // Resets the counter so the next ppoll blocks until a new signal, then the loop tries the
      // inbox again.
      [[maybe_unused]] const ssize_t n = ::read(s.inboxEvent, &count, sizeof(count));
    }
  }
}

void Server::Wake() {
  impl_->wake.store(true);
  impl_->WakeLoop();
}

void Server::CloseInbox() { impl_->inboxOpen.store(false); }

// Called by the loop; the linear search over places finds the client's queue, and a client without
// one gets nothing.
void Server::Send(uint64_t client, std::string_view line) {
  Impl& s = *impl_;
  for (size_t i = 0; i < s.places; ++i) {
    if (s.listed[i].load(std::memory_order_acquire) != client) continue;
    // A line lost would put the client's stream out of step: it is let go.
    if (!s.outbound[i]->push(Impl::OutSlot{client, std::string(line)})) s.overflowed[i].store(client);
    // Only the first line since the last drain signals, since DrainOutbound clears the flag before
    // it consumes.
    if (!s.outboundSignalled.exchange(true)) Signal(s.outboundEventFd);
    return;
  }
  // A client that left, or one not listed yet: nothing to send to.
}

std::vector<uint64_t> Server::Clients() const {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < impl_->places; ++i) {
    const uint64_t id = impl_->listed[i].load(std::memory_order_acquire);
    if (id != 0) out.push_back(id);
  }
  // Numbered as they came.
  std::sort(out.begin(), out.end());
  return out;
}

ServerStats Server::Stats() const {
  const Impl& s = *impl_;
  // Each counter is loaded on its own, so the four need not come from one instant.
  return ServerStats{s.received.load(), s.busy.load(), s.refused.load(), s.dropped.load()};
}

}  // namespace sim
