"""Web client for handling outgoing requests. Mainly used by module_keeper"""
import math
import operator
import os
import urllib.error
import urllib.request
from urllib.parse import urlsplit

from tavori_ts_libs.deps.quelby_core.toolkit import vrek
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import copy_chunks, replacing_file
from tavori_ts_libs.deps.quelby_core.toolkit.deadline import Deadline, deadline_connection
from tqdm.auto import tqdm

log = vrek.use_channel("TLKIT")
error = fault_reporter.get(log)

__all__ = ["DOWNLOAD_DEADLINE", "DownloadDeadlineError", "WebClient"]

#: Seconds a whole download may take (connection, redirects, headers and
#: body) when its caller names no ``deadline``; None lets it run without one.
DOWNLOAD_DEADLINE = 3600

_MISSING_CREDENTIALS = "<COR07530365E>"
_BAD_TIMEOUT = "<COR07530366E>"
_CREDENTIALS_IN_URL = "<COR07530367E>"
_PLAIN_HTTP_AUTH = "<COR07530368W>"
_SHORT_DOWNLOAD = "<COR07530369E>"
_BAD_SCHEME = "<COR07530370E>"
_BAD_ARGUMENT = "<COR07530371E>"
_DEADLINE_PASSED = "<COR07530372E>"

_SCHEMES = ("http", "https")


class _WrongKindError(TypeError, ValueError):
    """An argument of a kind the transfer cannot use: the TypeError (or, for
    an address, the ValueError) urllib or the socket would raise for it."""


class _BytesAddressError(TypeError, AttributeError):
    """An address given as bytes: urllib's credential store fails on it with an AttributeError."""


class _TooLongError(OverflowError, ValueError):
    """A number of seconds too large for the socket (its OverflowError)."""


class _NoWaitError(urllib.error.URLError, ValueError):
    """A time-out of 0: the socket would not wait for its connection, which urlopen reports as
    a URLError."""

    def __init__(self, text):
        super().__init__(text)
        self.args = (text,)


def _is_integer(value):
    """True for ints (bools included) and NumPy integers: what a read or a socket takes as a count."""
    try:
        operator.index(value)
    except TypeError:
        return False
    return True


def _check_seconds(value, name, none_means):
    """None is allowed (``none_means`` says what it does); a number must be positive and finite.

    A value that is no int or float (text, a Decimal) is refused as the socket
    refuses it (a TypeError), an infinite one as the socket's OverflowError,
    both also ValueErrors.
    """
    if value is None:
        return
    text = "`{}` must be a positive number of seconds or None ({}), got {!r}".format(name, none_means, value)
    if not (isinstance(value, float) or _is_integer(value)):
        error(_BAD_TIMEOUT, _WrongKindError(text))
    if value == math.inf:
        error(_BAD_TIMEOUT, _TooLongError(text))
    if value == 0 and name == "timeout":
        error(_BAD_TIMEOUT, _NoWaitError(text))
    error.value_check(_BAD_TIMEOUT, value > 0, "{}", text)


def _check_address(url, what, check_url):
    """Refuse ``url`` (the request's address, or a redirect's target) unless
    ``check_url`` (when given; it is asked first) takes it and it is http or
    https without credentials in it."""
    if check_url is not None:
        check_url(url)
    parts = urlsplit(url)
    if parts.username is not None or parts.password is not None:
        error(
            _CREDENTIALS_IN_URL,
            ValueError("{} must not carry credentials; pass `username` and `password`".format(what)),
        )
    error.value_check(
        _BAD_SCHEME,
        parts.scheme.lower() in _SCHEMES,
        "{} must be an http or https URL, got the scheme {!r}",
        what, parts.scheme.lower(),
    )


class DownloadDeadlineError(TimeoutError):
    """A download did not finish within its overall deadline."""


def _deadline_passed(url, deadline, cause):
    """Raise the error of a download of ``url`` that ran past ``deadline``."""
    error(
        _DEADLINE_PASSED,
        DownloadDeadlineError(
            "the download of `{}` did not finish within its deadline of {} s; pass a larger `deadline`, "
            "or change the default `tavori_ts_libs.deps.quelby_core.toolkit.web.DOWNLOAD_DEADLINE` "
            "(None: no deadline)".format(_without_query(url), deadline.seconds)
        ),
        cause,
    )


class _CheckedRedirectHandler(urllib.request.HTTPRedirectHandler):
    """Follows a redirect only to an address that passes the check of the first one."""

    def __init__(self, check_url):
        self._check_url = check_url

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        try:
            _check_address(newurl, "the redirect target `{}`".format(_without_query(newurl)), self._check_url)
        except BaseException:
            fp.close()
            raise
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def _without_query(url):
    """``url`` up to its path, for messages (a query may hold tokens)."""
    parts = urlsplit(url)
    return "{}://{}{}".format(parts.scheme, parts.hostname or "", parts.path)


class _DeadlineHandling:
    """Opens every connection of a request (redirects too) through sockets that keep to one deadline."""

    def __init__(self, deadline, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._deadline = deadline

    def do_open(self, http_class, req, **kwargs):
        return super().do_open(deadline_connection(http_class, self._deadline), req, **kwargs)


class _DeadlineHTTPHandler(_DeadlineHandling, urllib.request.HTTPHandler):
    pass


class _DeadlineHTTPSHandler(_DeadlineHandling, urllib.request.HTTPSHandler):
    pass


def _request_object(url, username, password, method="GET"):
    """urllib's request object for ``url``, after the client's first checks in their order:
    the address as urllib reads it, the credentials, then the address's type."""
    request = urllib.request.Request(url, method=method)
    if username is None or password is None:
        error(_MISSING_CREDENTIALS, ValueError("Please provide username & password."))
    if not isinstance(url, str):  # urllib read its text form; the credential store cannot use it
        kind = _BytesAddressError if isinstance(url, bytes) else _WrongKindError
        error(_BAD_ARGUMENT, kind("type check failed: variable `url` has type `{}` not in `('str',)`"
                                  .format(type(url).__name__)))
    return request


class WebClient:
    """WebClient to make simple REST requests for a given url/username/password."""

    @vrek.logged_function(log.debug2)
    @staticmethod
    def request(url, username=None, password=None, headers=None, filename=None, timeout=900, method="GET", *,
                deadline=None, check_url=None):
        """Send one HTTP request with basic authentication.

        The URL is used as given; the method does not alter it.  The opener
        that carries the credentials is installed process-wide (later plain
        ``urlopen`` calls to ``url`` and the URLs below it use them too), and
        this call sends through that opener itself, so a concurrent call that
        installs another opener cannot swap the credentials of this one.  The
        credentials go with the first request (no extra round trip for the
        server's challenge), so a file body is sent once.  Over plain http
        they travel unencrypted: a warning "<COR07530368W>" is written.
        A redirect is followed only to an address that passes the same
        checks as ``url``.

        Parameters
        ----------
        url : str
            Full http or https URL of the request; it must not carry
            credentials itself.
        username, password : str
            Credentials of HTTP basic authentication (the password may be an
            API key); both are required.
        headers : dict, optional
            Header name to value, sent instead of the opener's default
            headers; anything other than a dict is ignored.
        filename : str, optional
            Path of a file whose bytes form the request body (GET, POST or
            PUT alike); anything other than a str is ignored.
        timeout : int or float or None, default 900
            Seconds to wait for the connection and for each read; None
            waits without limit.
        method : str or None, default "GET"
            HTTP method: GET, POST, PUT...; None is GET without a body and
            POST with one, as urllib chooses.
        deadline : int or float or None, optional
            Seconds from this call within which the connection, every
            redirect and every read of the response (also those the caller
            makes later) must be done; None: no overall limit.
        check_url : callable, optional
            Called with ``url`` and with every redirect target before it is
            requested; it raises to refuse the address.

        Returns
        -------
        (response, file or None)
            The response, NOT CLOSED!, and the opened body file (or None);
            the caller closes both.

        Raises
        ------
        ValueError
            "<COR07530365E>" "Please provide username & password." when
            either is None; "<COR07530367E>" when ``url`` or a redirect
            target holds credentials; "<COR07530366E>" when ``timeout`` or
            ``deadline`` is neither None nor a positive number;
            "<COR07530370E>" when ``url`` or a redirect target is not an
            http or https URL; or urllib's error for a URL it cannot parse.
        TypeError
            "<COR07530371E>" when ``url`` is not a str (also a ValueError,
            as urllib gives for it; for bytes an AttributeError) or
            ``method`` neither a str nor None;
            "<COR07530366E>" when ``timeout`` or ``deadline`` is no int or
            float (also a ValueError).
        OverflowError
            "<COR07530366E>" when ``timeout`` or ``deadline`` is infinite
            (also a ValueError).
        TimeoutError
            "<COR07530372E>" when ``deadline`` passed before the response
            arrived.
        urllib.error.HTTPError, urllib.error.URLError, TimeoutError
            As urllib raises them; their texts hold no credentials.
        """
        request = _request_object(url, username, password, method)
        error.type_check(_BAD_ARGUMENT, str, allow_none=True, method=method)
        _check_address(request.full_url, "`url`", check_url)
        _check_seconds(timeout, "timeout", "wait without limit")
        _check_seconds(deadline, "deadline", "no overall limit")
        if request.type == "http":
            log.warning(
                _PLAIN_HTTP_AUTH,
                "basic authentication over plain http sends the credentials for `{}` "
                "unencrypted; use https".format(request.host),
            )

        password_mgr = urllib.request.HTTPPasswordMgrWithPriorAuth()
        password_mgr.add_password(None, uri=url, user=username, passwd=password, is_authenticated=True)
        # the opener installed for the process carries the credentials and
        # headers; the call's own also checks redirects and keeps the deadline
        urllib.request.install_opener(_opener(password_mgr, headers))
        handlers = [_CheckedRedirectHandler(check_url)]
        limit = None
        if deadline is not None:
            limit = Deadline(deadline)
            handlers += [_DeadlineHTTPHandler(limit), _DeadlineHTTPSHandler(limit)]
        opener = _opener(password_mgr, headers, *handlers)

        body_file = None
        if isinstance(filename, str):
            body_file = open(filename, "rb")
            # Attach the body before naming its length: setting a request's
            # data drops any Content-length it holds, and a file body without
            # one goes out chunked, which not every server takes.
            request.data = body_file
            length = _header_value(headers, "content-length")
            if length is None:
                length = os.fstat(body_file.fileno()).st_size
            request.add_unredirected_header("Content-length", str(length))
        try:
            response = opener.open(request, timeout=timeout)
        except BaseException as exc:
            if body_file is not None:
                body_file.close()
            if limit is not None and isinstance(exc, Exception) and not isinstance(exc, DownloadDeadlineError) \
                    and limit.expired():
                _deadline_passed(url, limit, exc)
            raise
        return response, body_file

    @staticmethod
    def request_chunks(full_url_path, username, password, file_zip, chunk_size=1000000, show_progress_bar=False,
                       timeout=900, deadline=None, *, check_url=None):
        """Download the body at ``full_url_path`` into the file ``file_zip``.

        The body is written chunk by chunk to a temporary file beside
        ``file_zip``, which replaces ``file_zip`` only once the whole body
        has arrived; a transfer that fails or ends short of the length the
        server announced leaves no partial file and an earlier ``file_zip``
        untouched.  The whole transfer must be done within ``deadline``.

        Parameters
        ----------
        full_url_path : str
            URL of the file to download.
        username, password : str
            Credentials, handed to ``request``.
        file_zip : str or bytes or path-like
            Path of the file to write; created, or replaced when it exists.
        chunk_size : int or None, default 1000000
            Largest number of bytes read and written per step. Defaults to 1MiB
            (1,000,000 bytes).  -1 or None reads the body in one step.
        show_progress_bar : bool, default False
            Follow the download with a tqdm progress bar.
        timeout : int or float or None, default 900
            Seconds to wait for the connection and for each read, handed to
            ``request``; None waits without limit.
        deadline : int or float, optional
            Seconds the whole download may take, from this call until the
            last byte is written.  Default: the module setting
            ``DOWNLOAD_DEADLINE`` (3600, one hour; None there means no
            deadline).
        check_url : callable, optional
            Handed to ``request``: refuses addresses, redirect targets too.

        Returns
        -------
        file_zip, exactly as given.

        Raises
        ------
        TypeError, ValueError
            "<COR07530371E>": ``file_zip`` is not a path (TypeError), or
            ``chunk_size`` is no int (an error that is both) or an int that
            is neither positive nor -1 (ValueError); checked before anything
            is sent.
        urllib.error.ContentTooShortError
            "<COR07530369E>": the body ended before the announced length.
        TimeoutError
            "<COR07530372E>": the deadline passed; nothing is written.
        OSError
            ``file_zip`` cannot be written.
        Errors of ``request`` pass through.
        """
        _request_object(full_url_path, username, password)  # the request's own checks come first
        error.type_check(_BAD_ARGUMENT, str, bytes, os.PathLike, file_zip=file_zip)
        chunk_text = ("`chunk_size` must be a positive int (bytes per read), or -1 or None (the whole body at "
                      "once), got {!r}".format(chunk_size))
        if chunk_size is not None:
            if not _is_integer(chunk_size):  # a read takes a count only
                error(_BAD_ARGUMENT, _WrongKindError(chunk_text))
            chunk_size = operator.index(chunk_size)
            error.value_check(_BAD_ARGUMENT, chunk_size > 0 or chunk_size == -1, "{}", chunk_text)
        if deadline is None:
            deadline = DOWNLOAD_DEADLINE
        _check_seconds(deadline, "deadline", "no overall limit")
        if chunk_size == -1:
            chunk_size = None  # one read of everything (a chunked body read with -1 would keep its framing)
        limit = Deadline(deadline)  # starts before the one of ``request``, so it has passed when that has
        response, _ = WebClient.request(full_url_path, username, password, timeout=timeout, deadline=deadline,
                                        check_url=check_url)
        try:
            with response, replacing_file(os.fsdecode(file_zip)) as raw_file:
                announced = response.length
                target = tqdm.wrapattr(raw_file, "write", total=announced) if show_progress_bar else raw_file
                with target as sink:
                    received = copy_chunks(response.read, sink.write, chunk_size)
                if announced is not None and received < announced:
                    error(
                        _SHORT_DOWNLOAD,
                        urllib.error.ContentTooShortError(
                            "retrieval incomplete: got only {} out of {} bytes".format(received, announced), None
                        ),
                    )
        except Exception as exc:
            if limit.expired():
                _deadline_passed(full_url_path, limit, exc)
            raise
        return file_zip


def _opener(password_mgr, headers, *handlers):
    """An opener answering with the credentials of ``password_mgr``, sending ``headers`` when a dict."""
    opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(password_mgr), *handlers)
    if isinstance(headers, dict):
        opener.addheaders = list(headers.items())
    return opener


def _header_value(headers, name):
    """The value ``headers`` gives the header ``name`` (any case), or None."""
    if isinstance(headers, dict):
        for key, value in headers.items():
            if str(key).lower() == name:
                return value
    return None
