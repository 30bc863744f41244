"""Web client for handling outgoing requests. Mainly used by module_keeper"""
import math
import os
import urllib.error
import urllib.request
from urllib.parse import urlsplit

from tavori_ts_libs.deps.quelby_core.toolkit import vrek
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import copy_chunks, replacing_file
from tavori_ts_libs.utils.arguments import is_whole_number
from tqdm.auto import tqdm

log = vrek.use_channel("TLKIT")
error = fault_reporter.get(log)

__all__ = ["WebClient"]

_MISSING_CREDENTIALS = "<COR07530365E>"
_BAD_TIMEOUT = "<COR07530366E>"
_CREDENTIALS_IN_URL = "<COR07530367E>"
_PLAIN_HTTP_AUTH = "<COR07530368W>"
_SHORT_DOWNLOAD = "<COR07530369E>"
_BAD_SCHEME = "<COR07530370E>"
_BAD_ARGUMENT = "<COR07530371E>"

_SCHEMES = ("http", "https")


def _check_timeout(timeout):
    """None waits without limit, as ``urlopen`` does; a number must be positive and finite."""
    if timeout is None:
        return
    error.value_check(
        _BAD_TIMEOUT,
        isinstance(timeout, (int, float)) and math.isfinite(timeout) and timeout > 0,
        "`timeout` must be a positive number of seconds or None, got {!r}",
        timeout,
    )


class WebClient:
    """WebClient to make simple REST requests for a given url/username/password."""

    @vrek.logged_function(log.debug2)
    @staticmethod
    def request(url, username=None, password=None, headers=None, filename=None, timeout=900, method="GET"):
        """Send one HTTP request with basic authentication.

        The URL is used as given; the method does not alter it.  The opener
        that carries the credentials is installed process-wide (later plain
        ``urlopen`` calls to ``url`` and the URLs below it use them too), and
        this call sends through that opener itself, so a concurrent call that
        installs another opener cannot swap the credentials of this one.  The
        credentials go with the first request (no extra round trip for the
        server's challenge), so a file body is sent once.  Over plain http
        they travel unencrypted: a warning "<COR07530368W>" is written.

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
        method : str, default "GET"
            HTTP method: GET, POST, PUT...

        Returns
        -------
        (response, file or None)
            The response, NOT CLOSED!, and the opened body file (or None);
            the caller closes both.

        Raises
        ------
        ValueError
            "<COR07530365E>" "Please provide username & password." when
            either is None; "<COR07530367E>" when ``url`` holds credentials;
            "<COR07530366E>" when ``timeout`` is neither None nor a positive number;
            "<COR07530370E>" when ``url`` is not an http or https URL; or
            urllib's error for a URL it cannot parse.
        TypeError
            "<COR07530371E>" when ``url`` or ``method`` is not a str.
        urllib.error.HTTPError, urllib.error.URLError, TimeoutError
            As urllib raises them; their texts hold no credentials.
        """
        error.type_check(_BAD_ARGUMENT, str, url=url, method=method)
        request = urllib.request.Request(url, method=method)
        if username is None or password is None:
            error(_MISSING_CREDENTIALS, ValueError("Please provide username & password."))
        parts = urlsplit(request.full_url)
        if parts.username is not None or parts.password is not None:
            error(
                _CREDENTIALS_IN_URL,
                ValueError("`url` must not carry credentials; pass `username` and `password`"),
            )
        error.value_check(
            _BAD_SCHEME,
            request.type in _SCHEMES,
            "`url` must be an http or https URL, got the scheme {!r}",
            request.type,
        )
        _check_timeout(timeout)
        if request.type == "http":
            log.warning(
                _PLAIN_HTTP_AUTH,
                "basic authentication over plain http sends the credentials for `{}` "
                "unencrypted; use https".format(request.host),
            )

        password_mgr = urllib.request.HTTPPasswordMgrWithPriorAuth()
        password_mgr.add_password(None, uri=url, user=username, passwd=password, is_authenticated=True)
        opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(password_mgr))
        urllib.request.install_opener(opener)
        if isinstance(headers, dict):
            opener.addheaders = list(headers.items())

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
        except BaseException:
            if body_file is not None:
                body_file.close()
            raise
        return response, body_file

    @staticmethod
    def request_chunks(full_url_path, username, password, file_zip, chunk_size=1000000, show_progress_bar=False):
        """Download the body at ``full_url_path`` into the file ``file_zip``.

        The body is written chunk by chunk to a temporary file beside
        ``file_zip``, which replaces ``file_zip`` only once the whole body
        has arrived; a transfer that fails or ends short of the length the
        server announced leaves no partial file and an earlier ``file_zip``
        untouched.

        Parameters
        ----------
        full_url_path : str
            URL of the file to download.
        username, password : str
            Credentials, handed to ``request``.
        file_zip : str or path-like
            Path of the file to write; created, or replaced when it exists.
        chunk_size : int, default 1000000
            Largest number of bytes read and written per step. Defaults to 1MiB
            (1,000,000 bytes).
        show_progress_bar : bool, default False
            Follow the download with a tqdm progress bar; the bar shows on a
            terminal only and stays quiet otherwise.

        Returns
        -------
        file_zip, exactly as given.

        Raises
        ------
        TypeError, ValueError
            "<COR07530371E>": ``file_zip`` is not a path, or ``chunk_size``
            is not a positive int (checked before anything is sent).
        urllib.error.ContentTooShortError
            "<COR07530369E>": the body ended before the announced length.
        OSError
            ``file_zip`` cannot be written.
        Errors of ``request`` pass through.
        """
        error.type_check(_BAD_ARGUMENT, str, os.PathLike, file_zip=file_zip)
        error.value_check(
            _BAD_ARGUMENT,
            is_whole_number(chunk_size) and chunk_size > 0,
            "`chunk_size` must be a positive int (bytes per read), got {!r}",
            chunk_size,
        )
        response, _ = WebClient.request(full_url_path, username, password)
        with response, replacing_file(file_zip) as raw_file:
            announced = response.length
            if show_progress_bar:
                target = tqdm.wrapattr(
                    raw_file, "write", total=announced, disable=None,
                    desc=os.path.basename(os.fspath(file_zip)),
                )
            else:
                target = raw_file
            with target as sink:
                received = copy_chunks(response.read, sink.write, chunk_size)
            if announced is not None and received < announced:
                error(
                    _SHORT_DOWNLOAD,
                    urllib.error.ContentTooShortError(
                        "retrieval incomplete: got only {} out of {} bytes".format(received, announced), None
                    ),
                )
        return file_zip


def _header_value(headers, name):
    """The value ``headers`` gives the header ``name`` (any case), or None."""
    if isinstance(headers, dict):
        for key, value in headers.items():
            if str(key).lower() == name:
                return value
    return None
