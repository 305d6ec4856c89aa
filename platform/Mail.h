// Hands a plain-text mail to the local mail system: "sendmail -t -i" with the
// message on standard input, started through posix_spawn (never a shell).
#pragma once

#include <string>

struct TMailMessage {
  std::string To;       // one address
  std::string Subject;  // Windows-1252 bytes
  std::string Body;     // Windows-1252 bytes, may be empty
};

enum class TMailResult {
  Sent,      // the mail program took the message and exited with status 0
  NoMailer,  // no mail program found: nothing was sent
  Failed,    // the program failed, exited non-zero, did not read or did not finish in time
};

class TCancel;
// cancel (may be null) stops the hand-off at once: the mail program is
// killed and the result is Failed.
TMailResult SendMail(const TMailMessage& message, const TCancel* cancel = nullptr);

// The message as it goes to the mail program: the headers (line breaks in To
// and Subject folded to blanks, a Subject with bytes above 0x7F as encoded
// words), an empty line and the body unchanged.
std::string ComposeMail(const TMailMessage& message);

// Test seam: the mail program to run ("" = look for sendmail in the usual places).
void SetMailProgram(const std::string& path);
// Test seam: how long the mail program may take, from start to exit (default 30000 ms).
void SetMailTimeout(int ms);
