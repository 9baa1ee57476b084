#include "http/flash.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

request with_cookie(std::string value) {
  request r;
  r.headers.push_back(
      {"Cookie", "other=1; " + std::string(flash_cookie_name) + "=" + value + "; x=y"});
  return r;
}

// The value part of a Set-Cookie header.
std::string cookie_value(const std::string& set_cookie) {
  auto start = set_cookie.find('=') + 1;
  return set_cookie.substr(start, set_cookie.find(';') - start);
}

TEST(FlashQueue, CarriesTwoMessagesInOrderAcrossARequest) {
  flash_queue first("key");
  push_flash(first, "Открываю: a b.pro");
  push_flash(first, "second; with=odd.chars");
  auto header = first.set_cookie();
  ASSERT_TRUE(header);
  EXPECT_NE(header->find("; Path=/"), std::string::npos);
  EXPECT_NE(header->find("; HttpOnly"), std::string::npos);
  EXPECT_NE(header->find("; SameSite=Strict"), std::string::npos);

  flash_queue next("key", with_cookie(cookie_value(*header)));
  EXPECT_EQ(pop_flashes(next),
            (std::vector<std::string>{"Открываю: a b.pro", "second; with=odd.chars"}));
  EXPECT_TRUE(pop_flashes(next).empty());
  auto cleared = next.set_cookie();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cookie_value(*cleared), "");
  EXPECT_NE(cleared->find("Max-Age=0"), std::string::npos);
}

TEST(FlashQueue, PushedAndPoppedInOneRequestClearsTheCookie) {
  flash_queue q("key");
  push_flash(q, "Укажи название песни");
  EXPECT_EQ(pop_flashes(q), std::vector<std::string>{"Укажи название песни"});
  ASSERT_TRUE(q.set_cookie());
  EXPECT_NE(q.set_cookie()->find("Max-Age=0"), std::string::npos);
}

TEST(FlashQueue, UntouchedQueueSetsNoCookie) {
  flash_queue q("key", request{});
  EXPECT_TRUE(pop_flashes(q).empty());
  EXPECT_FALSE(q.set_cookie());
}

TEST(FlashQueue, BadCookiesReadAsEmpty) {
  const std::string good = encode_flash_cookie({"hello"}, "key");
  std::string tampered_sig = good;
  tampered_sig.back() = tampered_sig.back() == 'A' ? 'B' : 'A';
  std::string tampered_payload = encode_flash_cookie({"hellp"}, "key");
  tampered_payload =
      tampered_payload.substr(0, tampered_payload.find('.')) + good.substr(good.find('.'));
  // libsodium reads any byte above 0x7F as '_': a signature with one in place of a '_' verified.
  std::string with_underscore;
  for (int i = 0; with_underscore.find('_', with_underscore.rfind('.')) == std::string::npos; ++i)
    with_underscore = encode_flash_cookie({"hello " + std::to_string(i)}, "key");
  ASSERT_TRUE(decode_flash_cookie(with_underscore, "key"));
  std::string respelled_sig = with_underscore;
  respelled_sig[respelled_sig.find('_', respelled_sig.rfind('.'))] = '\xDF';
  for (const std::string& value : {std::string(""), std::string("garbage"), std::string("...."),
                                   std::string("a.b.c"), tampered_sig, tampered_payload,
                                   encode_flash_cookie({"hello"}, "other key"), respelled_sig}) {
    flash_queue q("key", with_cookie(value));
    EXPECT_TRUE(q.pending().empty()) << value;
  }
  flash_queue ok("key", with_cookie(good));
  EXPECT_EQ(ok.pending(), std::vector<std::string>{"hello"});
}

TEST(FlashQueue, SignatureCoversEveryMessage) {
  // Swapping the order of signed messages must not verify either.
  auto a = encode_flash_cookie({"one", "two"}, "key");
  auto first_dot = a.find('.');
  auto last_dot = a.rfind('.');
  std::string swapped = a.substr(first_dot + 1, last_dot - first_dot - 1) + "." +
                        a.substr(0, first_dot) + a.substr(last_dot);
  EXPECT_FALSE(decode_flash_cookie(swapped, "key"));
  EXPECT_TRUE(decode_flash_cookie(a, "key"));
}

TEST(FlashCookie, EmptyMessagesKeepTheirPlaces) {
  // An empty message first or last once went missing: no dot was written before a message when
  // the payload so far was empty, and a last dot with nothing after it ended the reading.
  for (const std::vector<std::string>& messages : {std::vector<std::string>{""},
                                                   {"", "x"},
                                                   {"x", ""},
                                                   {"", ""},
                                                   {"a", "", "b"},
                                                   {"", "", "c"}}) {
    EXPECT_EQ(decode_flash_cookie(encode_flash_cookie(messages, "key"), "key"), messages)
        << messages.size() << " messages";
  }
}

}  // namespace
}  // namespace vf
