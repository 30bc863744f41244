"""Language of the package's messages."""


class LocaleMessages:
    """Gives the language code of the package's messages."""

    @staticmethod
    def get_language():
        """Return the language code of the messages, "en"."""
        return "en"
