// Unix-domain stream sockets for the one-line exchange between two starts of
// the program (the later one asks the running one to open Options), in plain
// POSIX so the tray program needs no network library for it. Only a peer that
// runs as the same user is talked to.
#pragma once

#include <optional>
#include <string>

// Listens at path (a file left there by a dead holder is replaced), mode 0600,
// non-blocking and close-on-exec. The descriptor, or -1.
int LocalListen(const std::string& path);
// Takes one waiting connection from a listener (non-blocking, close-on-exec)
// whose peer runs as this user; -1 when none is waiting. Connections of other
// users are closed unheard.
int LocalAccept(int listener);
// Connects to path, sends request and reads the answer up to and including its
// first '\n', all within timeoutMs. nullopt when nobody listens there, the
// listener is another user's, or no whole line came in time.
std::optional<std::string> LocalAsk(const std::string& path, const std::string& request,
                                    int timeoutMs);
