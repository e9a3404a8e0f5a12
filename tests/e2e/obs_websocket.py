"""A small client for OBS's built-in WebSocket server (protocol v5), standard library only.

Enough of RFC 6455 for one local control connection: client handshake, masked text frames,
ping/pong, close. Authentication follows the obs-websocket v5 scheme:
secret = base64(sha256(password + salt)), auth = base64(sha256(secret + challenge)).
"""

from __future__ import annotations

import base64
import hashlib
import itertools
import json
import os
import socket
import struct
import time


class ObsWebSocketError(RuntimeError):
    pass


class ObsWebSocket:
    def __init__(self, port: int, password: str, *, host: str = "127.0.0.1",
                 timeout: float = 20.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(timeout)
        self._buf = b""
        self._ids = itertools.count(1)
        self._handshake(host, port)
        self._identify(password)

    @classmethod
    def connect(cls, port: int, password: str, *, deadline: float) -> "ObsWebSocket":
        """Retries until OBS has finished loading and its server accepts the connection."""
        last: Exception | None = None
        while time.monotonic() < deadline:
            try:
                return cls(port, password)
            except (OSError, ObsWebSocketError) as e:
                last = e
                time.sleep(0.5)
        raise ObsWebSocketError(f"cannot connect to OBS's WebSocket server: {last}")

    # ----- RFC 6455 ----------------------------------------------------------------------------
    def _handshake(self, host: str, port: int) -> None:
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n")
        self.sock.sendall(request.encode())
        while b"\r\n\r\n" not in self._buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ObsWebSocketError("connection closed during the handshake")
            self._buf += chunk
        head, self._buf = self._buf.split(b"\r\n\r\n", 1)
        lines = head.decode(errors="replace").split("\r\n")
        if " 101 " not in lines[0] + " ":
            raise ObsWebSocketError(f"handshake refused: {lines[0]}")
        expected = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        headers = {k.strip().lower(): v.strip() for k, _, v in
                   (line.partition(":") for line in lines[1:])}
        if headers.get("sec-websocket-accept") != expected:
            raise ObsWebSocketError("handshake: wrong Sec-WebSocket-Accept")

    def _read_exact(self, n: int) -> bytes:
        while len(self._buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ObsWebSocketError("connection closed")
            self._buf += chunk
        out, self._buf = self._buf[:n], self._buf[n:]
        return out

    def _send_frame(self, opcode: int, payload: bytes) -> None:
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _recv_message(self) -> dict:
        parts: list[bytes] = []
        while True:
            b0, b1 = self._read_exact(2)
            opcode, fin = b0 & 0x0F, bool(b0 & 0x80)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read_exact(8))[0]
            mask = self._read_exact(4) if b1 & 0x80 else None
            payload = self._read_exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0
                raise ObsWebSocketError(f"server closed the connection ({code}: "
                                        f"{payload[2:].decode(errors='replace')})")
            parts.append(payload)
            if fin:
                return json.loads(b"".join(parts).decode())

    # ----- obs-websocket v5 ---------------------------------------------------------------------
    def _identify(self, password: str) -> None:
        hello = self._recv_message()
        if hello.get("op") != 0:
            raise ObsWebSocketError(f"expected Hello, got {hello}")
        identify: dict = {"rpcVersion": 1, "eventSubscriptions": 0}
        auth = hello["d"].get("authentication")
        if auth:
            secret = base64.b64encode(
                hashlib.sha256((password + auth["salt"]).encode()).digest()).decode()
            identify["authentication"] = base64.b64encode(
                hashlib.sha256((secret + auth["challenge"]).encode()).digest()).decode()
        self._send_frame(0x1, json.dumps({"op": 1, "d": identify}).encode())
        reply = self._recv_message()
        if reply.get("op") != 2:
            raise ObsWebSocketError(f"identification failed: {reply}")

    def request(self, request_type: str, data: dict | None = None) -> dict:
        """Sends one request and returns its responseData; raises on a failed request."""
        rid = str(next(self._ids))
        msg = {"op": 6, "d": {"requestType": request_type, "requestId": rid,
                              "requestData": data or {}}}
        self._send_frame(0x1, json.dumps(msg).encode())
        while True:
            reply = self._recv_message()
            if reply.get("op") == 7 and reply["d"].get("requestId") == rid:
                status = reply["d"]["requestStatus"]
                if not status.get("result"):
                    raise ObsWebSocketError(f"{request_type} failed: {status}")
                return reply["d"].get("responseData") or {}

    def close(self) -> None:
        try:
            self._send_frame(0x8, struct.pack("!H", 1000))
        except OSError:
            pass
        self.sock.close()

    def __enter__(self) -> "ObsWebSocket":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
