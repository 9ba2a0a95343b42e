// The table of checks a request's head meets, in order: which answer comes first.
#include <gtest/gtest.h>

#include "guard.h"

TEST(FirstRefusal, OrderAndAnswers) {
  struct Case {
    const char* name;
    std::string head;
    bool strictParseFailed;
    int status;  // 0: every check passes
  };
  const std::string host = "Host: 127.0.0.1:47831\r\n";
  const Case cases[] = {
      {"plain ping", "GET /ping HTTP/1.1\r\n" + host, false, 0},
      {"foreign before framing",
       "POST /api/check HTTP/1.1\r\nHost: evil\r\nContent-Length: 4\r\nTransfer-Encoding: "
       "chunked\r\n",
       true, 403},
      {"foreign before a bad line", "GET  / HTTP/9\r\nHost: evil\r\n", true, 403},
      {"two Host fields", "GET / HTTP/1.1\r\n" + host + host, false, 403},
      {"two Origin fields",
       "GET / HTTP/1.1\r\n" + host +
           "Origin: http://127.0.0.1:47831\r\nOrigin: http://127.0.0.1:47831\r\n",
       false, 403},
      {"length beside chunks",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n", true,
       400},
      {"relay: zero length beside chunks",
       "POST /api/check HTTP/1.1\r\n" + host +
           "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n",
       true, 502},
      {"relay: unreadable length",
       "POST /api/check HTTP/1.1\r\n" + host + "Content-Length: 1e3\r\n", true, 502},
      {"relay: over the limit",
       "POST /api/check HTTP/1.1\r\n" + host + "Content-Length: 67108865\r\n", false, 502},
      {"other route: zero length beside chunks",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n", true,
       400},
      {"parser refusal", "GET / HTTP/1.1\r\n" + host, true, 400},
      {"unknown version", "GET / HTTP/2.0\r\n" + host, false, 400},
      {"coding other than chunked last",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n", false, 400},
      {"chunked last", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, Chunked\r\n", false,
       0},
  };
  for (const auto& c : cases) {
    std::string bytes = c.head + "\r\n";
    RequestHead head = splitHead(bytes.data(), bytes.size());
    auto refusal = firstRefusal({head, 47831, c.strictParseFailed});
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
    if (refusal) EXPECT_TRUE(refusal->closing) << c.name;
  }
}
