// The launcher's own answers, by path.
#include "routes.h"

#include "content.h"
#include "identity.h"
#include "platform.h"
#include "watchdog.h"

namespace {

std::string instanceToken;

// The policy the page's build made from the digests of its one script and one style sheet;
// its own file, so its trailing line end is not part of the value.
const std::string& pagePolicy() {
  static const std::string policy = [] {
    std::string text(reinterpret_cast<const char*>(policyBytes), policySize);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    return text;
  }();
  return policy;
}

Answer pageAnswer(const std::string& page) {
  Answer answer;
  answer.fields = {{"Cache-Control", "no-store"},
                   {"Content-Type", "text/html; charset=utf-8"},
                   {"Content-Security-Policy", pagePolicy()}};
  answer.sharedBody = &page;
  return answer;
}

Answer pingAnswer(const RequestHead& head) {
  lastPing.store(plat::nowMs());
  Answer answer;
  answer.status = 204;
  answer.fields = {{"X-App", "quorvane"}};
  // One challenge exactly, of the agreed shape: anything else gets no proof.
  auto challenges = head.all(identity::challengeHeader);
  if (!instanceToken.empty() && challenges.size() == 1 && identity::validChallenge(*challenges[0]))
    answer.fields.emplace_back(identity::proofHeader,
                               identity::proofFor(instanceToken, *challenges[0]));
  return answer;
}

}  // namespace

void useInstanceToken(const std::string& token) { instanceToken = token; }

Answer answerByPath(const RequestHead& head, const std::string& page) {
  if (head.path == "/") return pageAnswer(page);
  if (head.path == "/ping") return pingAnswer(head);
  // Only POST reaches the relay; every other method on its path is refused here.
  if (head.path == "/api/check") return textAnswer(405, "POST uniquement");
  return textAnswer(404, "404 page not found");
}
