#include "platform/pcblist64.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace vf {

namespace {

// The layout Darwin writes, from xnu's headers (all packed to 4 bytes, #pragma pack(4); host
// byte order, ports and addresses in network byte order). The table is a struct xinpgen, one
// struct xtcpcb64 per socket, and a closing struct xinpgen; each record begins with its own
// length (a 32-bit unsigned number).
//
// struct xinpgen (in_pcb.h): u32 xig_len, u_int xig_count, u64 xig_gen, u64 xig_sogen: 24 bytes.
constexpr std::size_t xinpgen_size = 24;
// struct xtcpcb64 (tcp_var.h): u32 xt_len, then struct xinpcb64 xt_inpcb (260 bytes, from 4),
// u64 t_segq (264), int t_dupacks (272), int t_timer[TCPT_NTIMERS_EXT = 4] (276), int t_state.
constexpr std::size_t inpcb = 4;
constexpr std::size_t t_state = 292;
constexpr std::size_t least_record_size = t_state + 4;
// struct xinpcb64 (in_pcb.h), from its start: u64 xi_len, u64 xi_inpp, u_short inp_fport (16),
// u_short inp_lport (18), the list entries, pointers, u64 inp_gencnt, int inp_flags, u32
// inp_flow, u_char inp_vflag (92), inp_ip_ttl, inp_ip_p, then the foreign address (96) and the
// local address (112), each a union of struct in6_addr and struct in_addr_4in6 (three u32 of
// padding, then the IPv4 address), inp_depend4 and inp_depend6 (to 144), struct xsocket64
// xi_socket (144).
constexpr std::size_t inp_fport = 16;
constexpr std::size_t inp_lport = 18;
constexpr std::size_t inp_vflag = 92;
constexpr std::size_t inp_faddr = 96;
constexpr std::size_t inp_laddr = 112;
constexpr std::size_t ipv4_in_4in6 = 12;
constexpr std::size_t xi_socket = 144;
// struct xsocket64 (sys/socketvar.h): u32 xso_len, u64 xso_so, short so_type, so_options,
// so_linger, so_state (18), u64 so_pcb, ..., two struct xsockbuf, uid_t so_uid (104).
constexpr std::size_t so_state = 18;
constexpr std::size_t so_uid = 104;

constexpr unsigned inp_ipv4 = 0x1;        // INP_IPV4
constexpr unsigned inp_ipv6 = 0x2;        // INP_IPV6
constexpr unsigned ss_nofdref = 0x0001;   // SS_NOFDREF: no file refers to the socket any more
constexpr std::int32_t tcps_time_wait = 10;  // TCPS_TIME_WAIT (tcp_fsm.h)

template <class T>
T read_at(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One end of a connection as the table writes it: the address's bytes and the port.
struct end_bytes {
  const unsigned char* address = nullptr;
  std::size_t size = 0;
  std::uint16_t port = 0;  // network byte order
};

bool end_of(const sockaddr_storage& a, end_bytes& e) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    e = {reinterpret_cast<const unsigned char*>(&in.sin_addr), sizeof in.sin_addr, in.sin_port};
    return true;
  }
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    e = {reinterpret_cast<const unsigned char*>(&in6.sin6_addr), sizeof in6.sin6_addr,
         in6.sin6_port};
    return true;
  }
  return false;
}

// Whether the record's socket has `own` as its own end and `far` as its far end.
bool joins(const unsigned char* record, const end_bytes& own, const end_bytes& far, bool ipv4) {
  const unsigned char* pcb = record + inpcb;
  if (!(pcb[inp_vflag] & (ipv4 ? inp_ipv4 : inp_ipv6))) return false;
  if (read_at<std::uint16_t>(pcb + inp_lport) != own.port ||
      read_at<std::uint16_t>(pcb + inp_fport) != far.port)
    return false;
  const std::size_t skip = ipv4 ? ipv4_in_4in6 : 0;
  return std::memcmp(pcb + inp_laddr + skip, own.address, own.size) == 0 &&
         std::memcmp(pcb + inp_faddr + skip, far.address, far.size) == 0;
}

}  // namespace

peer_account account_in_pcblist64(std::span<const unsigned char> table,
                                  const sockaddr_storage& peer, const sockaddr_storage& local,
                                  uid_t own_uid) {
  end_bytes client, server;
  if (peer.ss_family != local.ss_family || !end_of(peer, client) || !end_of(local, server))
    return peer_account::unknown;
  const bool ipv4 = peer.ss_family == AF_INET;
  if (table.size() < xinpgen_size ||
      read_at<std::uint32_t>(table.data()) != static_cast<std::uint32_t>(xinpgen_size))
    return peer_account::unknown;

  bool own_live = false, other_live = false, leftover = false;
  std::size_t at = xinpgen_size;
  for (;;) {
    if (table.size() - at < 4) return peer_account::unknown;  // no closing record
    const unsigned char* record = table.data() + at;
    const std::uint32_t length = read_at<std::uint32_t>(record);
    if (length == xinpgen_size) {
      if (table.size() - at < xinpgen_size) return peer_account::unknown;
      break;  // the closing record: the table is whole
    }
    if (length < least_record_size || table.size() - at < length) return peer_account::unknown;
    at += length;
    if (!joins(record, client, server, ipv4)) continue;
    const unsigned char* socket = record + inpcb + xi_socket;
    if ((read_at<std::uint16_t>(socket + so_state) & ss_nofdref) != 0 ||
        read_at<std::int32_t>(record + t_state) == tcps_time_wait) {
      leftover = true;
      continue;
    }
    (read_at<std::uint32_t>(socket + so_uid) == static_cast<std::uint32_t>(own_uid) ? own_live
                                                                                    : other_live) =
        true;
  }
  if (other_live) return peer_account::other;
  if (own_live) return peer_account::own;
  return leftover ? peer_account::other : peer_account::unknown;
}

}  // namespace vf
