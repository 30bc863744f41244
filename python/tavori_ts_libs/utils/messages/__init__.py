"""Messages (utils)."""
