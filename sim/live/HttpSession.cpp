// The HTTP side of the server: who may ask (the token, the page's origin),
// and the answer: a file, a refusal, or the way to a WebSocket.
#include <algorithm>
#include <cctype>

#include "sim/live/ServerImpl.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWebSocketPath = "/ws";
// An authorized answer (the panel's script) has this long to go out.
constexpr auto kResponseTimeout = 10s;
constexpr size_t kHeaderLimit = 8 * 1024;

bool SameSecret(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  // Every byte is looked at, so the time taken does not tell how much matched.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `name` in a request target's query, percent-decoded.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    std::string value;
    const std::string_view raw = pair.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      const int hi = raw[i] == '%' && i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
      const int lo = hi >= 0 ? HexDigit(raw[i + 2]) : -1;
      if (lo >= 0) {
        value.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else {
        value.push_back(raw[i]);
      }
    }
    return value;
  }
  return std::nullopt;
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

Server::Impl::HttpSession::HttpSession(Impl& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), buffer_(kHeaderLimit) {}

void Server::Impl::HttpSession::Start() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  stream_.expires_after(kRequestTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
}

void Server::Impl::HttpSession::Close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Server::Impl::HttpSession::OnRequest(beast::error_code ec) {
  server_.Heard(*this);
  if (ec) {
    Close();  // no request in time, or not one we read
    return;
  }
  http::request<http::empty_body> request = parser_->release();
  const std::string_view path = PathOf(request.target());
  if (!server_.Authorized(request)) {
    ++server_.refused;
    Respond(request, http::status::forbidden, "a token is needed: open the address that quelbor-sim --serve printed\n");
    return;
  }
  if (websocket::is_upgrade(request)) {
    if (path != kWebSocketPath) {
      Respond(request, http::status::not_found, "not found\n");
    } else if (!server_.OriginAllowed(request)) {
      ++server_.refused;
      Respond(request, http::status::forbidden, "pages from elsewhere may not drive the robot\n");
    } else if (server_.stopping) {
      Respond(request, http::status::service_unavailable, "the server is stopping\n");
    } else if (server_.sessions.size() >= server_.options.maxClients) {
      // Checked and taken in one step: the places are counted on this thread only.
      Respond(request, http::status::service_unavailable,
              "too many clients: the server takes " + std::to_string(server_.options.maxClients) + "\n");
    } else {
      server_.Admit(std::move(stream_), std::move(request));
    }
    return;
  }
  if (request.method() != http::verb::get) {
    Respond(request, http::status::method_not_allowed, "only GET\n");
    return;
  }
  const auto asset = server_.options.assets.find(path);
  if (asset == server_.options.assets.end()) {
    Respond(request, http::status::not_found, "not found\n");
    return;
  }
  Respond(request, http::status::ok, std::string(asset->second.body), asset->second.type);
}

void Server::Impl::HttpSession::Respond(const http::request<http::empty_body>& request, http::status status,
                                        std::string body, const char* type) {
  auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
  response->set(http::field::content_type, type);
  response->set(http::field::cache_control, "no-store");
  response->set("X-Content-Type-Options", "nosniff");
  // The token is in the page's address: no request of the page passes it on.
  response->set("Referrer-Policy", "no-referrer");
  response->keep_alive(false);
  response->body() = std::move(body);
  response->prepare_payload();
  stream_.expires_after(status == http::status::ok ? kResponseTimeout : kRequestTimeout);
  http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, size_t) {
    beast::error_code ignored;
    self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    self->stream_.close();
  });
}

bool Server::Impl::Authorized(const http::request<http::empty_body>& request) const {
  if (const std::optional<std::string> token = QueryValue(request.target(), "token");
      token && SameSecret(*token, options.token)) {
    return true;
  }
  const std::string_view auth = request[http::field::authorization];
  if (!StartsWithNoCase(auth, "Bearer ")) return false;
  std::string_view given = auth.substr(7);
  while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  return SameSecret(given, options.token);
}

// A browser names the page that opens a WebSocket in Origin: only the panel's
// own pages may. Clients that are not browsers send none.
bool Server::Impl::OriginAllowed(const http::request<http::empty_body>& request) const {
  const auto field = request.find(http::field::origin);
  if (field == request.end()) return true;
  const std::string_view origin = field->value();
  const std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> own;
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), urlHost}) {
    own.push_back("http://" + host + suffix);
  }
  // Listening on every address: the page was opened by one of them, as its Host says.
  if (bound.is_unspecified()) {
    const std::string_view host = request[http::field::host];
    if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix) {
      beast::error_code ec;
      asio::ip::make_address(Unbracketed(host.substr(0, host.size() - suffix.size())), ec);
      if (!ec) own.push_back("http://" + std::string(host));
    }
  }
  return std::find(own.begin(), own.end(), origin) != own.end();
}

}  // namespace sim
