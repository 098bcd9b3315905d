"""Holds many files open (and byte ranges locked) on an SMB server, for tests and benchmarks.

A small SMB2 client over plain sockets: anonymous NTLMSSP, one tree connect, then pipelined
creates and locks. Neither smbclient nor Samba's client bindings can hold thousands of opens
or take byte-range locks over SMB2, and this needs nothing but the standard library.

usage: smb_load_client.py HOST PORT SHARE FOLDER COUNT CONNECTIONS LOCKS
Opens FOLDER\\d<i/1000>\\f<i> for i < COUNT (creating them; in a large folder each new name
costs smbd a look through the folder), spread over CONNECTIONS connections, each
with LOCKS exclusive byte-range locks, prints "ready COUNT" and holds everything until its
standard input ends. Errors go to stderr with exit code 1.
"""

import os
import socket
import struct
import sys

NEGOTIATE, SESSION_SETUP, TREE_CONNECT, CREATE, LOCK = 0, 1, 3, 5, 10
STATUS_PENDING = 0x00000103
STATUS_MORE_PROCESSING = 0xC0000016
FLAG_ASYNC = 0x2
WINDOW = 512  # requests in flight per connection


class SmbError(Exception):
    pass


class Connection:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.message_id = 0
        self.credits = 1
        self.session_id = 0
        self.tree_id = 0
        self.buffer = b""

    def frame(self, command, body):
        header = struct.pack("<4sHHIHHIIQIIQ16s", b"\xfeSMB", 64, 0, 0, command, 256, 0, 0,
                             self.message_id, 0, self.tree_id, self.session_id, b"")
        self.message_id += 1
        self.credits -= 1
        packet = header + body
        return struct.pack(">I", len(packet)) + packet

    def receive(self):
        while True:
            while len(self.buffer) < 4 or len(self.buffer) < 4 + struct.unpack(
                    ">I", self.buffer[:4])[0]:
                data = self.sock.recv(1 << 20)
                if not data:
                    raise SmbError("connection closed by the server")
                self.buffer += data
            length = struct.unpack(">I", self.buffer[:4])[0]
            packet, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
            status, command, granted, flags = struct.unpack_from("<IHHI", packet, 8)
            self.credits += granted
            if status == STATUS_PENDING and flags & FLAG_ASYNC:
                continue  # the final answer follows
            return status, packet

    def call(self, command, body, accept=(0,)):
        self.sock.sendall(self.frame(command, body))
        status, packet = self.receive()
        if status not in accept:
            raise SmbError("command %d failed: 0x%08x" % (command, status))
        return status, packet

    def pipeline(self, command, bodies):
        """Sends the requests with up to WINDOW in flight; returns the answers in order."""
        first = self.message_id
        answers = {}
        sent = 0
        while len(answers) < len(bodies):
            batch = []
            while sent < len(bodies) and self.credits > 0 and sent - len(answers) < WINDOW:
                batch.append(self.frame(command, bodies[sent]))
                sent += 1
            if batch:
                self.sock.sendall(b"".join(batch))
            status, packet = self.receive()
            if status != 0:
                raise SmbError("command %d failed: 0x%08x" % (command, status))
            answers[struct.unpack_from("<Q", packet, 24)[0] - first] = packet
        return [answers[i] for i in range(len(bodies))]

    def login(self, host, share):
        dialects = struct.pack("<HH", 0x0202, 0x0210)
        # A client GUID of its own: Samba hands connections with the same GUID to one process.
        self.call(NEGOTIATE, struct.pack("<HHHHI16sQ", 36, 2, 1, 0, 0, os.urandom(16), 0) + dialects)
        # Anonymous NTLMSSP, which Samba accepts without SPNEGO around it.
        flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00080000
        negotiate = b"NTLMSSP\0" + struct.pack("<II", 1, flags) + b"\0" * 16
        status, packet = self.call(SESSION_SETUP, self.session_setup(negotiate),
                                   accept=(STATUS_MORE_PROCESSING,))
        self.session_id = struct.unpack_from("<Q", packet, 40)[0]
        lm = b"\0"
        offset = 64
        fields = struct.pack("<HHI", len(lm), len(lm), offset)  # LM response
        for _ in range(5):  # NT response, domain, user, workstation, session key: empty
            fields += struct.pack("<HHI", 0, 0, offset + len(lm))
        authenticate = b"NTLMSSP\0" + struct.pack("<I", 3) + fields + struct.pack(
            "<I", flags | 0x00000800) + lm
        self.call(SESSION_SETUP, self.session_setup(authenticate))
        path = ("\\\\%s\\%s" % (host, share)).encode("utf-16-le")
        status, packet = self.call(TREE_CONNECT, struct.pack("<HHHH", 9, 0, 72, len(path)) + path)
        self.tree_id = struct.unpack_from("<I", packet, 36)[0]

    @staticmethod
    def session_setup(token):
        return struct.pack("<HBBIIHHQ", 25, 0, 1, 0, 0, 88, len(token), 0) + token

    @staticmethod
    def create(name):
        encoded = name.encode("utf-16-le")
        # Read and write data, shared with everyone, opened or created, not a folder.
        return struct.pack("<HBBIQQIIIIIHHII", 57, 0, 0, 2, 0, 0, 0x00120003, 0x80, 7, 3, 0x40,
                           120, len(encoded), 0, 0) + encoded

    @staticmethod
    def lock(file_id, index):
        # Exclusive, failing at once instead of waiting.
        return struct.pack("<HHI16sQQII", 48, 1, 0, file_id, index * 16, 8, 0x12, 0)


def main():
    host, port, share, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    count, connections, locks = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
    held = []
    try:
        for c in range(connections):
            names = ["%s\\d%d\\f%d" % (folder, i // 1000, i)
                     for i in range(c, count, connections)]
            conn = Connection(host, port)
            conn.login(host, share)
            opened = conn.pipeline(CREATE, [Connection.create(n) for n in names])
            file_ids = [packet[128:144] for packet in opened]
            conn.pipeline(LOCK, [Connection.lock(f, k) for f in file_ids for k in range(locks)])
            held.append(conn)
    except (OSError, SmbError) as e:
        print("smb_load_client: %s" % e, file=sys.stderr)
        return 1
    print("ready %d" % count, flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
