// A request head found and split as received.
#include <gtest/gtest.h>

#include "request_head.h"

TEST(ScanHead, StatesOfTheBytesReadSoFar) {
  using State = HeadScan::State;
  struct Case {
    std::string bytes;
    State state;
    bool lineComplete;
  };
  const std::string longLine = "GET /" + std::string(requestLineLimitBytes, 'a');
  const std::string manyFields = "GET / HTTP/1.1\r\n" + std::string(headLimitBytes, 'x');
  const Case cases[] = {
      {"", State::incomplete, false},
      {"GET / HTTP/1.1", State::incomplete, false},
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::incomplete, true},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::complete, true},
      {"GET / HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n", State::complete, true},
      {"GET / HTTP/1.1\nHost: a\r\n\r\n", State::bareLineFeed, false},
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", State::bareLineFeed, true},
      {"\nGET / HTTP/1.1\r\n\r\n", State::bareLineFeed, false},
      {longLine, State::lineTooLong, false},
      {longLine + "\r\n\r\n", State::lineTooLong, true},
      {manyFields, State::headTooLarge, true},
  };
  for (const auto& c : cases) {
    HeadScan scan = scanHead(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(scan.state, c.state) << c.bytes.substr(0, 60);
    EXPECT_EQ(scan.lineComplete, c.lineComplete) << c.bytes.substr(0, 60);
  }
  std::string two = "GET / HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n\r\n";
  EXPECT_EQ(scanHead(two.data(), two.size()).headBytes, 18u);
}

TEST(SplitHead, FieldsKeptAsReceived) {
  std::string text =
      "POST /api/check?x=%20 HTTP/1.1\r\nHost:  127.0.0.1%3A1 \t\r\nhost: second\r\n"
      "Content-Type: a%0D%0Ab\r\nno colon here\r\n: empty name\r\nX-Empty:\r\n\r\n";
  RequestHead head = splitHead(text.data(), text.size());
  EXPECT_FALSE(head.lineUnreadable);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/api/check?x=%20");
  EXPECT_EQ(head.path, "/api/check");
  EXPECT_EQ(head.version, "HTTP/1.1");
  ASSERT_EQ(head.all("HOST").size(), 2u);
  EXPECT_EQ(head.value("Host"), "127.0.0.1%3A1");
  EXPECT_EQ(*head.all("host")[1], "second");
  EXPECT_EQ(head.value("content-type"), "a%0D%0Ab");
  EXPECT_TRUE(head.has("X-Empty"));
  EXPECT_EQ(head.value("X-Empty"), "");
  EXPECT_EQ(head.fields.size(), 4u);

  for (std::string line : {"GET /  HTTP/1.1", "GET / HTTP/1.1 x", "GET /", " / HTTP/1.1", ""}) {
    std::string bytes = line + "\r\nHost: a\r\n\r\n";
    EXPECT_TRUE(splitHead(bytes.data(), bytes.size()).lineUnreadable) << line;
  }
}
