// Answers shared by the routes, the guard and the relay.
#include "reply.h"

#include <httplib.h>

#include <memory>

const char* const textPlain = "text/plain; charset=utf-8";
const char* const untypedMark = "X-Quorvane-Untyped";

void replyText(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, textPlain);
}

void closeAfterReply(httplib::Response& res) {
  if (res.get_header_value("Connection") != "close") res.set_header("Connection", "close");
}

// The server library keeps a connection unless writing its answer fails, so the body is
// written whole and then reported as failed: the connection ends right after it.
void replyClosing(httplib::Response& res, int status, const std::string& text, const char* type) {
  closeAfterReply(res);
  res.status = status;
  auto body = std::make_shared<std::string>(text);
  res.set_content_provider(body->size(), type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             return false;
                           });
}
