"""The host observation sequence class, for the tests that need a running JVM.

Each test process (each pytest-xdist worker) starts its own JVM the first time a
test asks for ``hos``; the tests skip, saying why, when JPype, a JVM or the engine
jar is missing.
"""
import pytest


@pytest.fixture(scope="session")
def hos():
    """``HostObservationSeq``, with the JVM started in this process."""
    jpype = pytest.importorskip("jpype", reason="JPype is not installed (Debian package python3-jpype)")
    from tavori_ts_libs.deps.zolt.data_structures.cross_language import jvm
    if not jpype.isJVMStarted():
        if not jvm.engine_jar().is_file():
            pytest.skip(f"the engine jar {jvm.engine_jar()} is not built (make build with a JDK)")
        try:
            jpype.getDefaultJVMPath()
        except jpype.JVMNotFoundException:
            pytest.skip("no JVM is installed (Debian package default-jdk-headless)")
    from tavori_ts_libs.deps.zolt.data_structures.cross_language.HostObservationSeq import HostObservationSeq
    return HostObservationSeq


@pytest.fixture(scope="session")
def java(hos):
    """JVM classes the tests use: the JPype module, the probe, the interface and the Java list."""
    import jpype
    root = "com.xqv.research.series_prep."
    return {
        "jpype": jpype,
        "probe": jpype.JClass(root + "tools.SharedBufferProbe"),
        "collection": jpype.JClass(root + "core.utils.ObservationCollection"),
        "trs": jpype.JClass(root + "core.utils.TRS"),
        "ArrayList": jpype.JClass("java.util.ArrayList"),
    }
