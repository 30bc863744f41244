"""Stand-ins for third-party packages that are not installed here.

Each submodule is used only when importing the real package fails, and none is
importable under the real package's top-level name.
"""
