/* The least a one-shot SNTP query can be: one socket, one send, one receive,
 * one line out. The yardstick for tidewell-sntp's start-up and exchange.
 * Usage: sntp_minimal_client IPV4-ADDRESS PORT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  unsigned char packet[48] = {0x1B};
  if (fd < 0 || sendto(fd, packet, sizeof packet, 0, (struct sockaddr*)&to, sizeof to) != 48) {
    return 1;
  }
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1 || recv(fd, packet, sizeof packet, 0) != 48) return 1;
  const unsigned long seconds =
      (unsigned long)packet[40] << 24 | packet[41] << 16 | packet[42] << 8 | packet[43];
  printf("%s: transmit %lu s since 1900, stratum %d\n", argv[1], seconds, packet[1]);
  return 0;
}
