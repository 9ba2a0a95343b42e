// Answers shared by the routes, the guard and the relay.
#pragma once

#include <string>

namespace httplib {
struct Response;
}

extern const char* const textPlain;  // "text/plain; charset=utf-8"
// Marks an answer that must go out without a Content-Type (the server removes both).
extern const char* const untypedMark;

void replyText(httplib::Response& res, int status, const char* text);

// An answer after which the connection ends: what is left of a request's unread body must
// never be read as a request of its own.
void replyClosing(httplib::Response& res, int status, const std::string& text, const char* type);

// Marks an answer written elsewhere (a streamed one) as the connection's last.
void closeAfterReply(httplib::Response& res);
