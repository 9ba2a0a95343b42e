// Upstream base, failure body and the access guard.
#include <gtest/gtest.h>

#include "relay.h"
#include "guard.h"

TEST(UpstreamBase, OnlyLoopbackOverrides) {
  const std::string service = "https://api.sightengine.com";
  const std::pair<std::string, std::string> cases[] = {
      {"", service},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"http://localhost:9/base/", "http://localhost:9/base"},
      {"http://localhost", "http://localhost"},
      {"https://127.0.0.1/", "https://127.0.0.1"},
      {"http://LOCALHOST:9", service},  // case-sensitive host
      {"http://Localhost:9", service},
      {"http://127.0.0.1.example.com:9", service},
      {"http://127.0.0.1@example.com", service},  // userinfo, real host elsewhere
      {"http://example.com@127.0.0.1:5", "http://example.com@127.0.0.1:5"},
      {"http://[::1]:5", service},
      {"http://127.0.0.2:5", service},
      {"127.0.0.1:8080", service},  // no scheme: not a URL with a host
      {"//127.0.0.1:8080", service},
      {"http://localhost:abc", service},            // bad port: does not parse
      {"http://127.0.0.1\\@example.com", service},  // parsers disagree on backslashes
      {"http://127.0.0.1 /", service},
      {"https://example.com/", service},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(upstreamBaseFrom(value), want) << value;
}

TEST(FailJSON, CompactShapeAndEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"Connexion impossible au service d'analyse. Vérifie ta connexion internet.",
       R"({"status":"failure","error":{"type":"network_error","code":0,"message":"Connexion impossible au service d'analyse. Vérifie ta connexion internet."}})"},
      {"a\"b\\c",
       R"({"status":"failure","error":{"type":"network_error","code":0,"message":"a\"b\\c"}})"},
      {"l1\nl2\r\t\x01\x1f end",
       R"({"status":"failure","error":{"type":"network_error","code":0,"message":"l1\nl2\r\t\u0001\u001f end"}})"},
      {"", R"({"status":"failure","error":{"type":"network_error","code":0,"message":""}})"},
  };
  for (const auto& [message, want] : cases) EXPECT_EQ(failJSON(message), want);
}

TEST(Guard, HostAndOrigin) {
  struct Case {
    std::string host, origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:47831", "", true},
      {"localhost:47831", "", true},
      {"127.0.0.1:47831", "http://127.0.0.1:47831", true},
      {"localhost:47831", "http://localhost:47831", true},
      {"127.0.0.1", "", false},
      {"localhost:47832", "", false},
      {"LOCALHOST:47831", "", false},
      {"127.0.0.1:047831", "", false},
      {"evil.example:47831", "", false},
      {"", "", false},
      {"127.0.0.1:47831", "http://localhost:47831", false},
      {"127.0.0.1:47831", "null", false},
      {"127.0.0.1:47831", "https://127.0.0.1:47831", false},
      {"127.0.0.1:47831", "http://127.0.0.1:47831/", false},
      {"127.0.0.1:47831", "http://evil.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guardAllows(c.host, c.origin, 47831), c.allowed) << c.host << " / " << c.origin;
}
