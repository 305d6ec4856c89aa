// Hands a plain-text mail over: to the user's own mail program for review
// ("xdg-email" with subject, body and address as arguments), as a mailto: URL
// for the desktop to open, or to the local mail system ("sendmail -t -i" with
// the message on standard input). Programs are started through posix_spawn
// from an argument list, never through a shell.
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

// The two hand-offs for review below take Subject and Body as UTF-8 (the
// caller converts them), since both the mail program and the URL speak it.

// Opens the message in the user's mail program: "xdg-email --utf8 --subject S
// --body B address" (line breaks as LF). Sent when the program took it
// (it exited with status 0, or still runs after 10 s, or the mail time-out when
// that is shorter: then the user is writing and it is left running, also when
// cancel fires); NoMailer
// when there is no xdg-email; Failed when it could not start or exited non-zero.
TMailResult OpenInMailProgram(const TMailMessage& message, const TCancel* cancel = nullptr);

// The message as a mailto: URL (RFC 6068): the address, then subject and body, every byte but the
// unreserved ones percent-encoded, line breaks as CR LF.
std::string MailtoUrl(const TMailMessage& message);

// Whether a sendmail program is there to take a message.
bool HaveSendmail();

// Test seam: the user's mail program ("" = "xdg-email" in the folders of PATH).
void SetMailClientProgram(const std::string& path);
// Test seam: the mail program to run ("" = look for sendmail in the usual places).
void SetMailProgram(const std::string& path);
// Test seam: how long the mail program may take, from start to exit (default 30000 ms).
void SetMailTimeout(int ms);
