"""The JVM that host-backed observation collections share their memory with.

Nothing here runs at import.  ``start`` starts the JVM once per process, with
JPype's support jar and the engine jar on the class path; ``packages`` gives the
two roots through which the JVM classes are reached, ``java`` (the Java library)
and ``series_prep`` (the engine, Java package ``com.xqv.research.series_prep``).

The engine jar is found at the path in the environment variable
``TAVORI_ZOLT_ENGINE_JAR`` when it is set (``make`` sets it to the jar of its build
folder), else at ``build/java/zolt-engine.jar`` of the source checkout, where
``make build`` puts it.
"""
import os
import threading
from pathlib import Path
from types import SimpleNamespace

__all__ = ["ENGINE_JAR_VARIABLE", "JPYPE_SUPPORT_JAR", "engine_jar", "start", "packages"]

ENGINE_JAR_VARIABLE = "TAVORI_ZOLT_ENGINE_JAR"
JPYPE_SUPPORT_JAR = "/usr/share/java/org.jpype.jar"
ENGINE_ROOT = "com.xqv.research.series_prep"
# A class every engine jar holds; finding it tells that the jar is on the class path.
_PROBE_CLASS = ENGINE_ROOT + ".core.utils.ObservationCollection"

_CHECKOUT_JAR = Path(__file__).resolve().parents[6] / "build" / "java" / "zolt-engine.jar"
_lock = threading.Lock()
_packages = None
# Whether this module started the JVM (with the engine jar on its class path).
_started_here = False


def engine_jar():
    """Path of the engine jar (see the module text); it may not exist."""
    configured = os.environ.get(ENGINE_JAR_VARIABLE)
    return Path(configured) if configured else _CHECKOUT_JAR


def _missing(what, remedy):
    return RuntimeError(f"the JVM engine cannot start: {what}; {remedy}")


def start():
    """Start the JVM with the engine jar on its class path, once per process.

    When another part of the process started the JVM already, it is used as it is,
    provided the engine classes are on its class path.

    Raises
    ------
    RuntimeError
        When JPype, the JPype support jar or the engine jar is missing, when no
        JVM is found or it fails to start, or when the JVM cannot load the
        engine classes.
    """
    global _packages, _started_here
    if _packages is not None:
        return _packages
    with _lock:
        if _packages is not None:
            return _packages
        try:
            import jpype
        except ImportError as exc:
            raise _missing("JPype is not installed", "install the Debian package python3-jpype") from exc
        if not jpype.isJVMStarted():
            jar = engine_jar()
            if not jar.is_file():
                raise _missing(f"no engine jar at {jar}",
                               f"run 'make build' with a JDK installed or set {ENGINE_JAR_VARIABLE}")
            if not Path(JPYPE_SUPPORT_JAR).is_file():
                raise _missing(f"no JPype support jar at {JPYPE_SUPPORT_JAR}",
                               "install the Debian package python3-jpype")
            try:
                jpype.startJVM(classpath=[JPYPE_SUPPORT_JAR, str(jar)], convertStrings=False)
            except Exception as exc:  # no JVM found, or the JVM refused its options
                raise _missing(str(exc).strip() or type(exc).__name__,
                               "check that a JDK is installed (Debian package default-jdk-headless), "
                               "and JAVA_HOME and JAVA_TOOL_OPTIONS") from exc
            _started_here = True
        try:
            jpype.JClass(_PROBE_CLASS)
        except Exception as exc:
            if _started_here:
                raise _missing(f"the engine jar {engine_jar()} does not hold the engine classes",
                               f"rebuild it with 'make build' or set {ENGINE_JAR_VARIABLE}") from exc
            raise _missing("the running JVM was started without the engine jar on its class path",
                           f"start it with {engine_jar()} on the class path") from exc
        _packages = SimpleNamespace(java=jpype.JPackage("java"),
                                    series_prep=jpype.JPackage(ENGINE_ROOT))
        return _packages


def packages():
    """The class roots ``java`` and ``series_prep`` of the running JVM, starting it if needed."""
    return _packages if _packages is not None else start()
