"""A small telnet BBS host for the end-to-end tests: it listens on 127.0.0.1,
takes one call, agrees the options most telnet BBS hosts offer (the host
echoes, no go-ahead, BINARY both ways: the caller's Enter then arrives as a
lone CR), writes DOOR32.SYS naming the socket's descriptor in a node
directory and starts the door there with that socket.

    telnet_host = TelnetHost(door, node_dir, env)
    ... a telnet client connects to telnet_host.port ...
    process = telnet_host.door_process(timeout=10)
"""
import socket
import subprocess
import threading

import bbs_host as bbs

IAC, WILL, DO = 0xFF, 0xFB, 0xFD
ECHO, BINARY, SGA = 1, 0, 3
NEGOTIATION = bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY])


class TelnetHost:
    def __init__(self, door, node_dir, env):
        self.door, self.node_dir, self.env = door, node_dir, env
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.process = None
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._answer, daemon=True)
        self._thread.start()

    def _answer(self):
        caller, _ = self.listener.accept()
        with caller:
            caller.sendall(NEGOTIATION)
            fd = caller.fileno()
            (self.node_dir / "door32.sys").write_bytes(bbs.door32_sys(comm_type=2, handle=fd).encode("latin-1"))
            self.process = subprocess.Popen([str(self.door)], cwd=self.node_dir, env=self.env, pass_fds=(fd,),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
        self._started.set()

    def door_process(self, timeout=10):
        """The door started for the call."""
        assert self._started.wait(timeout), "no call came"
        return self.process

    def close(self):
        self.listener.close()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
