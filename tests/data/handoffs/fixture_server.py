#!/usr/bin/env python3
"""HTTP answers that a well-behaved server will not give, on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves one connection at a time by path:
  /redirect     302 with a Location
  /nostatus     bytes without a status line
  /cut          200 announcing 1000 bytes, sending 100, then closing
  /nothing      reads the request and closes without a byte
  /exact        200 with exactly 1 MiB, no Content-Length (ends at close)
  /over         200 with 1 MiB + 1 byte, no Content-Length
  /over-length  200 announcing 2 MiB in Content-Length
  /echo         200 whose body is the request head as received
  /count        200 whose body is the number of earlier connections
  /trickle      200, then one short line every 0.5 s until the client goes
"""
import socket
import sys
import time

MIB = 1 << 20


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data and b"\n\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def answer(status, body, length=True):
    head = "HTTP/1.0 %s\r\n" % status
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


def respond(conn, head, connections):
    parts = head.split(b" ")
    path = parts[1].decode("latin-1") if len(parts) > 1 else ""
    if path == "/redirect":
        conn.sendall(b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:9/elsewhere\r\n"
                     b"Content-Length: 0\r\n\r\n")
    elif path == "/nostatus":
        conn.sendall(b"aGVsbG8=\r\nd29ybGQ=\r\n")
    elif path == "/cut":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100)
    elif path == "/nothing":
        pass
    elif path == "/exact":
        conn.sendall(answer("200 OK", b"a" * MIB, length=False))
    elif path == "/over":
        conn.sendall(answer("200 OK", b"a" * (MIB + 1), length=False))
    elif path == "/over-length":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (2 * MIB) + b"a" * 4096)
    elif path == "/echo":
        conn.sendall(answer("200 OK", head))
    elif path == "/count":
        conn.sendall(answer("200 OK", str(connections).encode()))
    elif path == "/trickle":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
        while True:
            conn.sendall(b"dHJpY2tsZQ==\r\n")
            time.sleep(0.5)
    else:
        conn.sendall(answer("404 Not Found", b"no such fixture"))


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print("PORT %d" % server.getsockname()[1], flush=True)
    connections = 0
    while True:
        conn, _ = server.accept()
        conn.settimeout(10)
        try:
            respond(conn, read_head(conn), connections)
        except OSError:
            pass  # the client gave up; that is what some fixtures are for
        finally:
            connections += 1
            conn.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
