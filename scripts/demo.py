"""Shows the tunnel at work: random bytes go to an echo server and back, through two tunnels and encrypted between them.

    client --TCP-- near tunnel ==Zyt== far tunnel --TCP-- echo server

Usage: demo.py PATH_OF_ZYT_TUNNEL
"""

import contextlib
import os
import secrets
import socket
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"
MEGABYTES = 16
PATIENCE_SECONDS = 60


def free_port(kind):
    with socket.socket(type=kind) as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def tunnel(program, listen_uri, call_uri):
    """Runs a tunnel, and enters the block once it listens."""
    with subprocess.Popen([program, "-v", listen_uri, call_uri], stdout=subprocess.PIPE, text=True) as process:
        try:
            if not any(line.startswith("Waiting for connection") for line in process.stdout):
                raise OSError("a tunnel did not start")
            yield
        finally:
            process.terminate()
            process.communicate()


def in_background(function, *arguments):
    """A connection that fails there shows as missing bytes."""

    def run():
        with contextlib.suppress(OSError):
            function(*arguments)

    threading.Thread(target=run, daemon=True).start()


def echo(listener):
    with listener.accept()[0] as connection:
        while block := connection.recv(65536):
            connection.sendall(block)


def round_trip(port, data):
    with socket.create_connection((HOST, port), PATIENCE_SECONDS) as client, client.makefile("rb") as replies:
        in_background(client.sendall, data)
        return replies.read(len(data))


def main(program):
    sent = os.urandom(MEGABYTES * 1_000_000)
    entry = free_port(socket.SOCK_STREAM)
    link = f"zyt://{HOST}:{free_port(socket.SOCK_DGRAM)}?passphrase={secrets.token_hex(24)}"
    with tunnel(program, f"tcp://{HOST}:{entry}", link), socket.create_server((HOST, 0)) as server:
        with tunnel(program, link, f"tcp://{HOST}:{server.getsockname()[1]}"):
            in_background(echo, server)
            start = time.monotonic()
            received = round_trip(entry, sent)
            seconds = time.monotonic() - start

    if received != sent:
        sys.exit(f"FAILED: {len(sent)} bytes were sent, and the {len(received)} that came back are not the same")
    print(f"OK: {MEGABYTES} MB went through two encrypted tunnels and came back unchanged in {seconds:.2f} s")


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except OSError as error:
        sys.exit(f"FAILED: {error}")
