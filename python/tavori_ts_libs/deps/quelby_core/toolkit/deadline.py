"""An overall deadline for an HTTP exchange, enforced on every read of its sockets.

A time-out of the HTTP libraries bounds each wait for the network, not the
whole exchange: a server that sends one byte a second never lets it expire.
A `Deadline` is handed to the connection classes that `deadline_connection`
makes; each socket they open waits at most until the deadline on every read,
whatever time-out the library sets on it, and refuses to read once it has
passed::

    deadline = Deadline(3600)
    connection_class = deadline_connection(http.client.HTTPConnection, deadline)

The libraries turn the refusal into errors of their own (a time-out, a broken
connection); the caller asks `Deadline.expired` to tell those apart from other
failures and raises its own error naming its setting.
"""
import io
import math
import socket
import time

__all__ = ["Deadline", "deadline_connection"]


class Deadline:
    """A point in time ``seconds`` from now (None: never).

    Parameters
    ----------
    seconds : int or float or None
        Positive; ``math.inf`` and None never expire.
    """

    def __init__(self, seconds):
        self.seconds = seconds
        self._end = math.inf if seconds is None else time.monotonic() + seconds
        self._passed = False

    def remaining(self):
        """Seconds left (``math.inf`` without a deadline).

        Raises
        ------
        TimeoutError
            The deadline has passed.
        """
        left = self._end - time.monotonic()
        if left <= 0:
            self._passed = True
            raise socket.timeout("the overall deadline of {} s has passed".format(self.seconds))
        return left

    def expired(self):
        """Whether the deadline has passed (or a wait cut short by it ran out)."""
        return self._passed or time.monotonic() >= self._end

    def ran_out(self):
        """Note that a wait cut to what was left of the deadline ran out."""
        self._passed = True

    def wait(self, timeout):
        """The time a single wait may take: ``timeout`` (None: no limit), cut to what is left."""
        left = self.remaining()
        if math.isinf(left):
            return timeout
        return left if timeout is None else min(timeout, left)


class _DeadlineSocket:
    """A socket whose reads wait at most until ``deadline``; everything else is the socket's.

    The time-out a library sets is kept and applied to each read, cut to what
    is left of the deadline.
    """

    def __init__(self, sock, deadline):
        self._sock = sock
        self._deadline = deadline
        self._timeout = sock.gettimeout()

    def __getattr__(self, name):
        return getattr(self._sock, name)

    def settimeout(self, value):
        self._timeout = value
        self._sock.settimeout(self._deadline.wait(value))

    def gettimeout(self):
        return self._timeout

    def _read(self, method, args):
        wait = self._deadline.wait(self._timeout)
        self._sock.settimeout(wait)
        try:
            return method(*args)
        except socket.timeout:
            if wait != self._timeout:
                self._deadline.ran_out()
            raise

    def recv(self, *args):
        return self._read(self._sock.recv, args)

    def recv_into(self, *args):
        return self._read(self._sock.recv_into, args)

    def makefile(self, mode="r", buffering=None, **kwargs):
        if mode != "rb":
            return self._sock.makefile(mode, buffering, **kwargs)
        # what socket.makefile does, reading through this object; the
        # socket closes only once the file is closed too
        raw = socket.SocketIO(self, "rb")
        self._sock._io_refs += 1
        if buffering is None or buffering < 0:
            buffering = io.DEFAULT_BUFFER_SIZE
        return io.BufferedReader(raw, buffering) if buffering else raw


def deadline_connection(base, deadline):
    """A subclass of the connection class ``base`` whose sockets keep to ``deadline``.

    ``base`` is ``http.client.HTTPConnection`` or ``HTTPSConnection`` or a
    subclass of them (those of urllib3 included): the connection is made within
    what is left of the deadline, and its socket, once connected (and wrapped
    for TLS), reads within it.
    """

    class DeadlineConnection(base):
        def connect(self):
            cut = False
            if not math.isinf(deadline.remaining()):
                wait = self.timeout if isinstance(self.timeout, (int, float)) else socket.getdefaulttimeout()
                self.timeout = deadline.wait(wait)
                cut = self.timeout != wait
            try:
                super().connect()
            except socket.timeout:
                if cut:
                    deadline.ran_out()
                raise
            self.sock = _DeadlineSocket(self.sock, deadline)

    DeadlineConnection.__name__ = DeadlineConnection.__qualname__ = "Deadline" + base.__name__
    return DeadlineConnection
