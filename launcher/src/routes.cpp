// The launcher's own answers, by path.
#include "routes.h"

#include "platform.h"
#include "watchdog.h"

namespace {

Answer pageAnswer(const std::string& page) {
  Answer answer;
  answer.fields = {{"Cache-Control", "no-store"}, {"Content-Type", "text/html; charset=utf-8"}};
  answer.sharedBody = &page;
  return answer;
}

Answer pingAnswer() {
  lastPing.store(plat::nowMs());
  Answer answer;
  answer.status = 204;
  answer.fields = {{"X-App", "quorvane"}};
  return answer;
}

}  // namespace

Answer answerByPath(const std::string& path, const std::string& page) {
  if (path == "/") return pageAnswer(page);
  if (path == "/ping") return pingAnswer();
  // Only POST reaches the relay; every other method on its path is refused here.
  if (path == "/api/check") return textAnswer(405, "POST uniquement");
  return textAnswer(404, "404 page not found");
}
