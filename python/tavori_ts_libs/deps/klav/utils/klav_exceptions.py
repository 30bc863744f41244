"""Module contains KLAV specific Exceptions"""


class MissingParameterException(Exception):
    """Exception class for missing parameter exception"""

    def __init__(self, param_name):
        super().__init__("Parameter {0} is missing in the function call".format(param_name))

    def __reduce__(self):
        # The default rebuilds from ``args``, which holds the finished message,
        # so a copied or unpickled exception would wrap it a second time.
        return (_rebuild, (type(self), self.args), self.__dict__ or None)


def _rebuild(cls, args):
    """An exception of ``cls`` holding ``args`` as they are, without its constructor."""
    exception = cls.__new__(cls)
    exception.args = args
    return exception


class InputDataParamMissingException(Exception):
    """Exception class for input data missing parameters"""

    def __init__(self, param_names):
        super().__init__(param_names)


class InputDataParamBlankException(Exception):
    """Exception class for input data blank parameters"""

    def __init__(self, param_names):
        super().__init__(param_names)


class IncorrectValueException(Exception):
    """Exception class for incorrect value"""

    def __init__(self, message):
        super().__init__(message)
