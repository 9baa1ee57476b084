#include "platform/pcblist64.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vf {
namespace {

// Darwin's records as its headers declare them, field by field, packed to 4 bytes as there: the
// compiler lays them out here, independently of the offsets the reader uses.
#pragma pack(push, 4)
struct xinpgen {
  std::uint32_t xig_len;
  std::uint32_t xig_count;
  std::uint64_t xig_gen;
  std::uint64_t xig_sogen;
};
struct xsockbuf {
  std::uint32_t sb_cc, sb_hiwat, sb_mbcnt, sb_mbmax;
  std::int32_t sb_lowat;
  std::int16_t sb_flags, sb_timeo;
};
struct xsocket64 {
  std::uint32_t xso_len;
  std::uint64_t xso_so;
  std::int16_t so_type, so_options, so_linger, so_state;
  std::uint64_t so_pcb;
  std::int32_t xso_protocol, xso_family;
  std::int16_t so_qlen, so_incqlen, so_qlimit, so_timeo;
  std::uint16_t so_error;
  std::int32_t so_pgid;
  std::uint32_t so_oobmark;
  xsockbuf so_rcv, so_snd;
  std::uint32_t so_uid;
};
struct list_entry64 {
  std::uint64_t le_next, le_prev;
};
union address46 {  // struct in6_addr, or struct in_addr_4in6
  std::uint32_t words[4];
  struct {
    std::uint32_t pad[3];
    std::uint32_t addr4;
  } v4;
};
struct xinpcb64 {
  std::uint64_t xi_len;
  std::uint64_t xi_inpp;
  std::uint16_t inp_fport, inp_lport;
  list_entry64 inp_list;
  std::uint64_t inp_ppcb, inp_pcbinfo;
  list_entry64 inp_portlist;
  std::uint64_t inp_phd;
  std::uint64_t inp_gencnt;
  std::int32_t inp_flags;
  std::uint32_t inp_flow;
  std::uint8_t inp_vflag, inp_ip_ttl, inp_ip_p;
  address46 inp_dependfaddr, inp_dependladdr;
  struct {
    std::uint8_t inp4_ip_tos;
  } inp_depend4;
  struct {
    std::uint8_t inp6_hlim;
    std::int32_t inp6_cksum;
    std::uint16_t inp6_ifindex;
    std::int16_t inp6_hops;
  } inp_depend6;
  xsocket64 xi_socket;
  std::uint64_t xi_alignment_hack;
};
struct xtcpcb64_head {  // struct xtcpcb64 up to t_state; Darwin's goes on, and says how far
  std::uint32_t xt_len;
  xinpcb64 xt_inpcb;
  std::uint64_t t_segq;
  std::int32_t t_dupacks;
  std::int32_t t_timer[4];
  std::int32_t t_state;
  std::uint32_t t_flags;
};
#pragma pack(pop)
static_assert(sizeof(xinpgen) == 24);
static_assert(sizeof(xsocket64) == 108);
static_assert(sizeof(xinpcb64) == 260);

// Each record says its own length; Darwin's struct xtcpcb64 goes on past t_flags (300 bytes
// from its start) with 39 more 32-bit fields, six single bytes padded to 8 and its 64-bit
// alignment hack: 472 bytes in all.
static_assert(sizeof(xtcpcb64_head) == 300);
constexpr std::uint32_t xtcpcb64_size = 472;
constexpr std::int16_t ss_nofdref = 0x0001, ss_isconnected = 0x0002;
constexpr std::int32_t established = 4, fin_wait_2 = 9, time_wait = 10;
constexpr uid_t me = 501, someone_else = 502;

sockaddr_storage v4(const char* address, std::uint16_t port) {
  sockaddr_storage s{};
  auto& in = reinterpret_cast<sockaddr_in&>(s);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &in.sin_addr);
  return s;
}

sockaddr_storage v6(const char* address, std::uint16_t port) {
  sockaddr_storage s{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  ::inet_pton(AF_INET6, address, &in6.sin6_addr);
  return s;
}

// One socket of the table: its own end, its far end, owner, socket state and TCP state.
struct socket_row {
  sockaddr_storage own, far;
  uid_t uid = me;
  std::int16_t so_state = ss_isconnected;
  std::int32_t tcp_state = established;
};

void put_end(const sockaddr_storage& a, address46& address, std::uint16_t& port) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(&address.v4.addr4, &in.sin_addr, 4);
    port = in.sin_port;
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::memcpy(address.words, &in6.sin6_addr, 16);
    port = in6.sin6_port;
  }
}

// The bytes Darwin would give for these sockets.
std::vector<unsigned char> table_of(const std::vector<socket_row>& rows) {
  std::vector<unsigned char> t;
  const auto append = [&t](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    t.insert(t.end(), b, b + n);
  };
  xinpgen head{sizeof(xinpgen), static_cast<std::uint32_t>(rows.size()), 7, 9};
  append(&head, sizeof head);
  for (const socket_row& row : rows) {
    std::vector<unsigned char> record(xtcpcb64_size, 0);
    xtcpcb64_head r{};
    r.xt_len = xtcpcb64_size;
    r.xt_inpcb.xi_len = sizeof(xinpcb64);
    r.xt_inpcb.inp_vflag = row.own.ss_family == AF_INET ? 0x1 : 0x2;
    put_end(row.own, r.xt_inpcb.inp_dependladdr, r.xt_inpcb.inp_lport);
    put_end(row.far, r.xt_inpcb.inp_dependfaddr, r.xt_inpcb.inp_fport);
    r.xt_inpcb.xi_socket.xso_len = sizeof(xsocket64);
    r.xt_inpcb.xi_socket.so_state = row.so_state;
    r.xt_inpcb.xi_socket.so_uid = static_cast<std::uint32_t>(row.uid);
    r.xt_inpcb.xi_socket.xso_family = row.own.ss_family;
    r.t_state = row.tcp_state;
    std::memcpy(record.data(), &r, sizeof r);
    append(record.data(), record.size());
  }
  xinpgen tail{sizeof(xinpgen), static_cast<std::uint32_t>(rows.size()), 8, 9};
  append(&tail, sizeof tail);
  return t;
}

const sockaddr_storage server = v4("127.0.0.1", 5050);
const sockaddr_storage client = v4("127.0.0.1", 51000);
const sockaddr_storage listening = v4("127.0.0.1", 5050);
const sockaddr_storage nowhere = v4("0.0.0.0", 0);

// The sockets every such table holds besides the client's: the listener, and the server's own
// end of the connection (owned by the program: it must not be taken for the client's).
std::vector<socket_row> with_server_sockets(std::vector<socket_row> rows, uid_t server_uid) {
  rows.insert(rows.begin(), socket_row{listening, nowhere, server_uid, 0, 1});
  rows.push_back(socket_row{server, client, server_uid});
  return rows;
}

TEST(Pcblist64, JudgesTheClientsLiveSocket) {
  struct row_case {
    const char* what;
    std::vector<socket_row> rows;
    peer_account expected;
  };
  const std::vector<row_case> cases = {
      {"the client is this account's", {{client, server, me}}, peer_account::own},
      {"the client is another account's", {{client, server, someone_else}}, peer_account::other},
      {"an earlier connection of another account lingers in TIME_WAIT on the same ends",
       {{client, server, someone_else, ss_isconnected, time_wait}, {client, server, me}},
       peer_account::own},
      {"a closed socket of this account beside another account's live one",
       {{client, server, me, ss_nofdref, fin_wait_2}, {client, server, someone_else}},
       peer_account::other},
      {"only a socket no process holds (sent its request and closed)",
       {{client, server, me, ss_nofdref, fin_wait_2}},
       peer_account::other},
      {"only a connection in TIME_WAIT", {{client, server, me, 0, time_wait}}, peer_account::other},
      {"no entry for the client: only other connections and ports",
       {{v4("127.0.0.1", 51001), server, me}, {client, v4("127.0.0.1", 5051), me},
        {v4("127.0.0.2", 51000), server, me}},
       peer_account::unknown},
      {"the client's ends, not swapped (the server's own socket alone)", {}, peer_account::unknown},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The program's own sockets are its account's; a table whose server sockets another
    // account held would change nothing either.
    for (uid_t server_uid : {me, someone_else}) {
      const auto table = table_of(with_server_sockets(c.rows, server_uid));
      EXPECT_EQ(account_in_pcblist64(table, client, server, me), c.expected);
    }
  }
}

TEST(Pcblist64, MatchesIPv6ConnectionsByTheirWholeAddress) {
  const sockaddr_storage server6 = v6("::1", 5050), client6 = v6("::1", 51000);
  const auto table = table_of({{client6, server6, someone_else}, {server6, client6, me}});
  EXPECT_EQ(account_in_pcblist64(table, client6, server6, me), peer_account::other);
  EXPECT_EQ(account_in_pcblist64(table_of({{client6, server6, me}}), client6, server6, me),
            peer_account::own);
  // An IPv4 connection with the same ports is another connection.
  EXPECT_EQ(account_in_pcblist64(table_of({{client, server, me}}), client6, server6, me),
            peer_account::unknown);
}

TEST(Pcblist64, AnIncompleteOrForeignTableIsUnknown) {
  const auto whole = table_of(with_server_sockets({{client, server, me}}, me));
  ASSERT_EQ(account_in_pcblist64(whole, client, server, me), peer_account::own);
  // Cut anywhere, even right after the client's record: without the closing record the table
  // may lack the live socket.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const std::span<const unsigned char> cut(whole.data(), size);
    ASSERT_EQ(account_in_pcblist64(cut, client, server, me), peer_account::unknown);
  }
  struct damage_case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const std::size_t first_record = sizeof(xinpgen);
  for (const damage_case& d : std::vector<damage_case>{
           {"a header of another length", 0, 28},
           {"a record too short to hold a socket", first_record, 100},
           {"a record longer than the table", first_record, 1u << 30},
       }) {
    SCOPED_TRACE(d.what);
    auto damaged = whole;
    std::memcpy(damaged.data() + d.at, &d.value, sizeof d.value);
    EXPECT_EQ(account_in_pcblist64(damaged, client, server, me), peer_account::unknown);
  }
  // Ends of two families, or of none, are no connection of this table's.
  sockaddr_storage unset{};
  EXPECT_EQ(account_in_pcblist64(whole, client, v6("::1", 5050), me), peer_account::unknown);
  EXPECT_EQ(account_in_pcblist64(whole, unset, unset, me), peer_account::unknown);
}

}  // namespace
}  // namespace vf
