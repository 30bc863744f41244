"""Registration of framework modules by id.

`MODULE_REGISTRY` maps a module id to its registered class, in registration
order.  The `block` decorator enters a block class there when its class
statement runs and records its id, display name and class path on it.
"""
MODULE_REGISTRY = {}

__all__ = ["MODULE_REGISTRY", "block"]


def block(module_id, name, version):
    """Class decorator that registers a block class under ``module_id``.

    Sets ``MODULE_ID``, ``MODULE_NAME``, ``MODULE_VERSION`` and ``BLOCK_CLASS``
    (the dotted class path) on the class and enters it in `MODULE_REGISTRY`.
    Registering a second class under an id already taken raises ValueError;
    registering the same class path again (a module reloaded) replaces it.
    """
    def register(cls):
        path = f"{cls.__module__}.{cls.__qualname__}"
        known = MODULE_REGISTRY.get(module_id)
        if known is not None and getattr(known, "BLOCK_CLASS", None) != path:
            raise ValueError(f"module id {module_id!r} is already registered for "
                             f"{known.BLOCK_CLASS}; cannot register {path}")
        cls.MODULE_ID = module_id
        cls.MODULE_NAME = name
        cls.MODULE_VERSION = version
        cls.BLOCK_CLASS = path
        MODULE_REGISTRY[module_id] = cls
        return cls

    return register
