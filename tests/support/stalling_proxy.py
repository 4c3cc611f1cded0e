"""An HTTPS proxy on 127.0.0.1 that takes every CONNECT and then never answers: a request made
through it stays open, as one to a slow or silent server does, for as long as the test wants."""

import socket
import threading


class StallingProxy:
    """Use as `with StallingProxy() as proxy:`; proxy.url is the address for https_proxy, and
    proxy.targets() the hosts asked for so far ("host:port", in order)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.lock = threading.Lock()
        self.held = []
        self.asked = []
        self.stopped = False

    def __enter__(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.stopped = True
        self.listener.close()
        with self.lock:
            for connection in self.held:
                connection.close()
        return False

    def targets(self):
        with self.lock:
            return list(self.asked)

    def _accept(self):
        while not self.stopped:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.held.append(connection)
            threading.Thread(target=self._read_request, args=(connection,), daemon=True).start()

    def _read_request(self, connection):
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < 8192:
                chunk = connection.recv(1024)
                if not chunk:
                    return
                head += chunk
        except OSError:
            return
        words = head.split(b"\r\n", 1)[0].split()
        if len(words) >= 2 and words[0] == b"CONNECT":
            with self.lock:
                self.asked.append(words[1].decode("ascii", "replace"))
        # No answer: the client waits on this connection until it gives up or goes away.
