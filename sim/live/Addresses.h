// The server's addresses as the token and address checks read them; these
// need Asio's address types only, not the rest of the network side.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

namespace sim {

// "[::1]" as ::1; other addresses as they stand.
std::string_view Unbracketed(std::string_view address);
bool IsLoopback(const boost::asio::ip::address& a);
// An address as a URL names it: IPv6 in brackets.
std::string UrlHost(const boost::asio::ip::address& a);

}  // namespace sim
