// The server's token and addresses: what may be used, and why not.
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/live/Addresses.h"
#include "sim/live/Server.h"

namespace sim {
namespace {

namespace asio = boost::asio;

// These are the characters a URL carries without percent-escaping, so a token made only of them
// goes into the printed address as it stands; the lowercase hex digits of NewToken all pass.
bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '-';
}

}  // namespace

// Strips one pair of brackets only when both ends are there: "[::1]" becomes "::1", while "[::1"
// stays as it is and then fails to parse.
std::string_view Unbracketed(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    return address.substr(1, address.size() - 2);
  return address;
}

bool IsLoopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  const asio::ip::address_v6 v6 = a.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback());
}

// IPv6 hosts go in brackets so that their colons are not read as the port separator.
std::string UrlHost(const asio::ip::address& a) { return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string(); }

std::string NewToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may fill fewer bytes than asked, or return -1 when interrupted; the loop asks again
  // for the rest until all 16 are there, giving 32 digits.
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string TokenError(std::string_view token) {
  if (token.size() < 8 || token.size() > 128) {
    return "a token has 8 to 128 characters (this one has " + std::to_string(token.size()) + ")";
  }
  const auto bad = std::find_if_not(token.begin(), token.end(), IsTokenChar);
  if (bad == token.end()) return "";
  char shown[16];
  // A printable character is shown quoted; any other byte, such as a control character or part of
  // a UTF-8 sequence, is shown as its hex value, so the message stays readable.
  if (std::isprint(static_cast<unsigned char>(*bad)) != 0) {
    std::snprintf(shown, sizeof(shown), "'%c'", *bad);
  } else {
    std::snprintf(shown, sizeof(shown), "byte 0x%02x", static_cast<unsigned char>(*bad));
  }
  return std::string("a token takes letters, digits, '.', '_', '~' and '-' only, not ") + shown;
}

std::string ListenAddressError(std::string_view address) {
  if (address.empty()) return "an address is needed, e.g. 127.0.0.1 or ::1";
  if (address.find_first_of(", \t") != std::string_view::npos) {
    return "one address, not a list: '" + std::string(address) + "'";
  }
  boost::system::error_code ec;
  asio::ip::make_address(Unbracketed(address), ec);
  if (!ec) return "";
  // 127.0.0.1:8125 or [::1]:8125
  const size_t colon = address.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < address.size()) {
    const std::string_view host = address.substr(0, colon);
    asio::ip::make_address(Unbracketed(host), ec);
    // A host with a colon counts only in brackets: unbracketed, "fe80::1:zz" splits into
    // "fe80::1", which parses, yet the text is no address with a port.
    if (!ec && (host.find(':') == std::string_view::npos || host.front() == '[')) {
      return "'" + std::string(address) + "' holds a port: give the address alone and the port with --port";
    }
  }
  return "'" + std::string(address) + "' is not an IPv4 or IPv6 address (e.g. 127.0.0.1, ::1 or 0.0.0.0)";
}

}  // namespace sim
